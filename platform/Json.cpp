/*
 * Wraps the Json library type with bounded parsing, non-throwing dumping and lenient conversions
 * of any value to numbers, booleans and text. Parsing first scans the raw text for bracket depth,
 * so over-nested input is refused before the library sees it, and only an object or array is
 * accepted at the top. The text readers take the longest numeric prefix and clamp instead of
 * failing. The Json overloads switch on the value's type and use those readers for strings.
 */
#include "platform/Json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kovo {
namespace {

// Nesting depth of brackets outside strings; stops counting past the limit.
bool DepthWithinLimit(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    // Brackets inside strings do not count. A backslash skips the next character, so an escaped
    // quote does not end the string.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Only openers are checked, so extra closers just lower depth and are left for the parser to
      // reject. With limit 2, "[[[" fails at the third bracket.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

template <typename Int>
Int SaturatingFromDouble(double d) {
  // NaN gives 0, values at or beyond either end clamp to that end (1e300 gives the maximum), and
  // anything else truncates toward zero.
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (d <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return static_cast<Int>(d);
}

}  // namespace

std::optional<Json> JsonText::parse(std::string_view text) {
  if (!DepthWithinLimit(text, kMaxDepth)) return std::nullopt;
  try {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    // A top-level scalar such as 42 or "x" is refused.
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Json> JsonText::parse(const std::vector<uint8_t>& bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> JsonText::dump(const Json& value) {
  try {
    // Indent -1 gives the compact form. Strict error handling throws on invalid UTF-8 in strings,
    // which is returned as none.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> JsonText::dumpBytes(const Json& value) {
  std::optional<std::string> text = dump(value);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

int64_t JsonValue::longLongValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate negatively so that the minimum fits.
  int64_t value = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  // Reading stops at the first non-digit, so "12abc" gives 12, and "" or "abc" gives 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // This needs value*10 - digit >= min, i.e. value >= (min+digit)/10. Division truncates toward
    // zero, which rounds this negative bound up to the right integer.
    if (value < (min + digit) / 10) {
      return negative ? min : std::numeric_limits<int64_t>::max();
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // "9223372036854775808" accumulates exactly to min, whose negation would overflow, so it gives
  // max.
  return value == min ? std::numeric_limits<int64_t>::max() : -value;
}

double JsonValue::doubleValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // An exponent without digits is not part of the number: "2e" and "2e+" read as 2.
    size_t mark = i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    } else {
      i = mark;
    }
  }
  std::string_view number = text.substr(start, i - start);
  // from_chars does not accept a leading '+', so it is dropped here.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    return (!number.empty() && number.front() == '-') ? -HUGE_VAL : HUGE_VAL;
  }
  // Text with no digits, such as "", "." or "-", gives 0.
  return result.ec == std::errc() ? value : 0.0;
}

bool JsonValue::boolValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t JsonValue::longLongValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    // Unsigned values above the int64 maximum clamp to it.
    case Json::value_t::number_unsigned: {
      uint64_t u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(u);
    }
    case Json::value_t::number_float:
      return SaturatingFromDouble<int64_t>(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      return longLongValue(std::string_view(value.get_ref<const std::string&>()));
    default:
      return 0;
  }
}

int32_t JsonValue::intValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Integers wrap rather than clamp: a negative value is read as its unsigned form and cut to
      // 32 bits, so -1 stays -1 and 4294967297 becomes 1.
      return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
    case Json::value_t::number_float:
      return SaturatingFromDouble<int32_t>(value.get<double>());
    case Json::value_t::string: {
      // Strings are read as 64-bit and then clamped: "3000000000" gives 2147483647.
      int64_t v = longLongValue(value);
      if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
      if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
      return static_cast<int32_t>(v);
    }
    default:
      // Booleans give 1 or 0 here; null, objects and arrays give 0.
      return static_cast<int32_t>(longLongValue(value));
  }
}

double JsonValue::doubleValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string:
      return doubleValue(std::string_view(value.get_ref<const std::string&>()));
    default:
      return 0.0;
  }
}

float JsonValue::floatValue(const Json& value) {
  double d = doubleValue(value);
  // Converting an out-of-range double to float is undefined, so finite values beyond float's range
  // become signed infinity; 1e39 gives +inf.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

bool JsonValue::boolValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      // NaN compares unequal to 0.0, so it counts as true.
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return boolValue(std::string_view(value.get_ref<const std::string&>()));
    default:
      return false;
  }
}

std::optional<std::string> JsonValue::text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> JsonValue::scalarText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Numbers and booleans come back in their JSON spelling, such as true or 1.5; null, objects and
  // arrays give none.
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

const Json* JsonValue::member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  // The returned pointer points into `object` and is valid only while that member exists.
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> JsonValue::textMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value ? text(*value) : std::nullopt;
}

std::optional<std::string> JsonValue::scalarTextMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value ? scalarText(*value) : std::nullopt;
}

}  // namespace kovo
