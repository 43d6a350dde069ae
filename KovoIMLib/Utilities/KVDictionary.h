#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"

// Typed reads over one JSON object, with the rules every decoder uses: a
// text member reads as itself and a nested object as its compact JSON text;
// a number member reads when it is a number or a boolean; everything else
// reads as absent. A plain value, used by one thread at a time.
class KVDictionary {
 public:
  // A reader over the value when it is an object; none otherwise (an
  // absent value included).
  static std::optional<KVDictionary> initWithDictionary(const kovo::Json* value);
  static std::optional<KVDictionary> initWithDictionary(kovo::Json&& value);
  // A reader over the JSON object that the bytes hold; none when they do
  // not parse or hold another kind of value.
  static std::optional<KVDictionary> withJSONData(const std::vector<uint8_t>& bytes);

  std::optional<std::string> stringObjectForKey(const std::string& key) const;
  std::optional<kovo::Json> numberObjectForKey(const std::string& key) const;
  // The raw value, whatever its type; nullptr when missing. Lives as long as
  // this reader.
  const kovo::Json* objectForKey(const std::string& key) const;

  const kovo::Json& dictionary() const { return dictionary_; }
  void setDictionary(kovo::Json dictionary) { dictionary_ = std::move(dictionary); }

 private:
  explicit KVDictionary(kovo::Json dictionary) : dictionary_(std::move(dictionary)) {}
  kovo::Json dictionary_;
};
