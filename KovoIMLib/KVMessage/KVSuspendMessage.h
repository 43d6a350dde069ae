#pragma once

#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// The signal that ends a customer-service chat, "KV:SpMsg", flag 0: no
// body. It encodes to nothing and ignores (does not keep) the bytes it is
// asked to decode.
class KVSuspendMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:SpMsg"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVSuspendMessage)

  std::optional<std::vector<uint8_t>> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::vector<uint8_t>>&) override {}
};
