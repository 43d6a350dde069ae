#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// The shared form of the location-sharing step contents (start, join,
// quit, end): an optional extra text and the sender. JSON: "extra" and
// "user", read directly: "extra" only when it is a text, "user" only when
// it is an object (its "id", "name", "icon" taken when texts). Bytes that
// are not a JSON object change nothing. Not a content class of its own.
class KVRealTimeLocationNoticeContent : public KVMessageContent {
 public:
  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<std::string> extra;

 protected:
  // Writes "extra" and "user" into `object` and answers its bytes.
  std::optional<std::vector<uint8_t>> finishEncode(kovo::Json& object) const;
  // Reads "extra" and "user" from a parsed object.
  void decodeCommon(const KVDictionary& dictionary);
};

// The step contents (start, join, quit, end) derive from this with their
// own object name, flag and digest.
template <typename Derived>
class KVRealTimeLocationNotice : public KVRealTimeLocationNoticeContent {
 public:
  const KVContentClass& contentClass() const override { return KVContentClass::of<Derived>(); }
  // The extra text is stored only when given.
  static std::shared_ptr<Derived> messageWithExtra(std::optional<std::string> extra) {
    auto message = std::make_shared<Derived>();
    message->extra = std::move(extra);
    return message;
  }
};
