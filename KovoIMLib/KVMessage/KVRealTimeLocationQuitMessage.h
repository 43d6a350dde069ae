/*
 * Declares the quit step of location sharing. Encoding and the factory come from the shared notice
 * template; this header adds the object name, flag 0 and the digest.
 */
#pragma once

#include <string>

#include "KovoIMLib/KVMessage/KVRealTimeLocationNoticeContent.h"

// A participant quits location sharing, "KV:RLQuit", flag 0.
class KVRealTimeLocationQuitMessage : public KVRealTimeLocationNotice<KVRealTimeLocationQuitMessage> {
 public:
  static std::string getObjectName() { return "KV:RLQuit"; }
  static unsigned long persistentFlag() { return 0; }
  std::optional<std::string> conversationDigest() const override { return "退出位置共享"; }
};
