/*
 * Declares the start step of location sharing. Encoding and the factory come from the shared
 * notice template; this header adds the object name, flag 3 and the digest.
 */
#pragma once

#include <string>

#include "KovoIMLib/KVMessage/KVRealTimeLocationNoticeContent.h"

// Opens location sharing in a conversation, "KV:RLStart", flag 3.
class KVRealTimeLocationStartMessage : public KVRealTimeLocationNotice<KVRealTimeLocationStartMessage> {
 public:
  static std::string getObjectName() { return "KV:RLStart"; }
  static unsigned long persistentFlag() { return 3; }
  std::optional<std::string> conversationDigest() const override { return "开始位置共享"; }
};
