#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVPublicServiceMenuItem.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// A tap on a public-service menu sent back to the account, "KV:PSCmd",
// flag 0. Write only: decoding ignores its bytes. JSON: "cmd", "data",
// "extra", "user".
class KVPublicServiceCommandMessage : public KVMessageContent {
 public:
  static std::string getObjectName() { return "KV:PSCmd"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVPublicServiceCommandMessage)

  static std::shared_ptr<KVPublicServiceCommandMessage> messageWithCommand(
      std::optional<std::string> command, std::optional<std::string> data);
  // "CLICK" with the item's id for a click item (type 2), "VIEW" with its
  // url for a view item (type 1); none for any other type (logged).
  static std::shared_ptr<KVPublicServiceCommandMessage> messageFromMenuItem(
      const KVPublicServiceMenuItem& item);

  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>&) override {}

  std::optional<std::string> command;
  std::optional<std::string> data;
  std::optional<std::string> extra;
};
