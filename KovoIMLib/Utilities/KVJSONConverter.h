#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"

// JSON helpers of the client side. Nothing here throws: text that does not
// parse, or a value that cannot be written, gives none.

// The parsed value of a text whose top level is an object or an array.
std::optional<kovo::Json> jsonObject(const std::string& text);
// The value written as compact UTF-8 JSON bytes.
std::optional<std::vector<uint8_t>> jsonString(const kovo::Json& value);

class KVJSONConverter {
 public:
  // Compact JSON text; none for none.
  static std::optional<std::string> jsonStringWithDictionary(const std::optional<kovo::Json>& dictionary);
  static std::optional<std::string> jsonStringWithArray(const std::optional<kovo::Json>& array);
  static std::optional<std::string> createJSONStringFromData(const kovo::Json& value);
  // The parsed value (an array included); none for none or bad text.
  static std::optional<kovo::Json> dictionaryWithJSONString(const std::optional<std::string>& text);
};
