#pragma once

#include <string>

#include "KovoIMLib/KVMessage/KVRealTimeLocationNoticeContent.h"

// A participant joins location sharing, "KV:RLJoin", flag 0; no digest.
class KVRealTimeLocationJoinMessage : public KVRealTimeLocationNotice<KVRealTimeLocationJoinMessage> {
 public:
  static std::string getObjectName() { return "KV:RLJoin"; }
  static unsigned long persistentFlag() { return 0; }
};
