#pragma once

#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// The kit's notice "KV:OldMsgNtf", flag 0 (never stored, counted, sounded
// or notified): no fields and no body. It encodes to nothing and ignores
// the bytes it is asked to decode.
class KVOldMessageNotificationMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:OldMsgNtf"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVOldMessageNotificationMessage)

  std::optional<std::vector<uint8_t>> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::vector<uint8_t>>&) override {}
};
