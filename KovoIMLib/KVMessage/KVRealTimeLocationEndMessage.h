#pragma once

#include <string>

#include "KovoIMLib/KVMessage/KVRealTimeLocationNoticeContent.h"

// Location sharing has ended on this device, "KV:RLEnd", flag 3; made
// locally, never sent.
class KVRealTimeLocationEndMessage : public KVRealTimeLocationNotice<KVRealTimeLocationEndMessage> {
 public:
  static std::string getObjectName() { return "KV:RLEnd"; }
  static unsigned long persistentFlag() { return 3; }
  std::optional<std::string> conversationDigest() const override { return "位置共享已结束"; }
};
