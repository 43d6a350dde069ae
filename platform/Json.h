#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovo {

using Json = nlohmann::json;

// Reading and writing JSON text without exceptions: every failure is an
// empty result. Safe from any thread.
class JsonText {
 public:
  // Deepest nesting of arrays and objects that parse accepts; deeper input
  // is refused before it is parsed, so nothing recurses without bound.
  static constexpr int kMaxDepth = 256;

  // Strict parse of UTF-8 text whose top level is an object or an array.
  static std::optional<Json> parse(std::string_view text);
  static std::optional<Json> parse(const std::vector<uint8_t>& bytes);

  // Compact UTF-8 text (no white space between tokens). None when a text
  // inside is not valid UTF-8.
  static std::optional<std::string> dump(const Json& value);
  static std::optional<std::vector<uint8_t>> dumpBytes(const Json& value);
};

// Number and truth readings of JSON values with the platform's rules: a
// number converts (truncated toward zero, saturated at the type's limits), a
// boolean is 1 or 0, a text is read from its leading number (leading white
// space and a sign allowed; anything else reads 0), every other value is 0.
class JsonValue {
 public:
  static int64_t longLongValue(const Json& value);
  // A 64-bit integer number keeps its low 32 bits; a text saturates.
  static int32_t intValue(const Json& value);
  static double doubleValue(const Json& value);
  static float floatValue(const Json& value);
  // A text is true when its first character after white space, a sign and
  // leading zeros is one of "YyTt" or a digit 1 to 9.
  static bool boolValue(const Json& value);

  // The same readings of a bare text.
  static int64_t longLongValue(std::string_view text);
  static double doubleValue(std::string_view text);
  static bool boolValue(std::string_view text);

  // The text when the value is one, else none.
  static std::optional<std::string> text(const Json& value);
  // A text as it is, a number or boolean as its JSON text; none for any
  // other value. For fields that keep whatever scalar arrives.
  static std::optional<std::string> scalarText(const Json& value);

  // Members of an object: the value under the key (nullptr when missing or
  // when `object` is no object), and the same read as a text.
  static const Json* member(const Json& object, const char* key);
  static std::optional<std::string> textMember(const Json& object, const char* key);
  static std::optional<std::string> scalarTextMember(const Json& object, const char* key);
};

}  // namespace kovo
