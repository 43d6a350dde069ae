#pragma once

#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// The customer-service hand-shake, "KV:HsMsg", flag 0: no body. It encodes
// to nothing and ignores (does not keep) the bytes it is asked to decode.
class KVHandShakeMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:HsMsg"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVHandShakeMessage)

  std::optional<std::vector<uint8_t>> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::vector<uint8_t>>&) override {}
};
