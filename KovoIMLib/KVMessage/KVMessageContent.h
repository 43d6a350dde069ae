#pragma once

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "KovoIMLib/KVMessage/KVMessageCoding.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/Utilities/KVDictionary.h"
#include "platform/Json.h"

class KVCoder;
class KVContentClass;

// The base of every message content. A plain new instance has every field
// empty. The base itself answers "KV:UdfMsg" and flag 3, encodes to nothing
// and keeps the bytes it is asked to decode in rawJSONData. Contents are
// plain values, used by one thread at a time.
class KVMessageContent : public KVMessageCoding {
 public:
  static std::string getObjectName() { return "KV:UdfMsg"; }
  static unsigned long persistentFlag() { return 3; }

  ~KVMessageContent() override = default;

  std::optional<std::vector<uint8_t>> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  // Sets senderUserInfo from the value found under "user" when it is an
  // object ("id", "name", "icon" read as texts); any other value, or none,
  // leaves senderUserInfo as it was.
  void decodeUserInfo(const kovo::Json* value);

  // The class of this instance (object name, flag, factory).
  virtual const KVContentClass& contentClass() const;

  // A short summary text; none for the contents that offer no digest.
  virtual std::optional<std::string> conversationDigest() const { return std::nullopt; }

  // The archived form. Classes without one answer nullptr here and are
  // archived as nothing inside a message or conversation.
  virtual const char* archiveClassName() const { return nullptr; }
  virtual void encodeWithCoder(KVCoder& /*coder*/) const {}

  std::shared_ptr<KVUserInfo> senderUserInfo;
  std::optional<std::vector<uint8_t>> rawJSONData;

 protected:
  // Adds "user" to `object` when senderUserInfo is set: "name" always (the
  // display name), "icon" and "id" when present.
  void writeUserInfo(kovo::Json& object) const;
  // Adds the member when the text is set.
  static void writeText(kovo::Json& object, const char* key, const std::optional<std::string>& text);
  // A reader over the JSON object in `data`; none for absent data or
  // anything but an object, in which case the bytes are kept in
  // rawJSONData when `keepRawOnFailure` says so.
  std::optional<KVDictionary> readObject(const std::optional<std::vector<uint8_t>>& data,
                                         bool keepRawOnFailure);
  // The reader's user-info fields read directly (texts only), for the
  // contents that do not use the typed rules.
  void decodeUserInfoDirect(const kovo::Json* value);
};

// Whether `content` is exactly of class T, not a subclass.
template <typename T>
bool KVIsExactly(const KVMessageContent& content) {
  return typeid(content) == typeid(T);
}

// Shorthand for content classes: the class facts of T for contentClass().
#define KV_CONTENT_CLASS_OF(T) \
  const KVContentClass& contentClass() const override { return KVContentClass::of<T>(); }
