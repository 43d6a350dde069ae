#pragma once

#include <optional>
#include <string>

#include "platform/Json.h"

namespace kovo {

// Property-list files (XML or binary) read into and written from JSON-like
// values: dictionary -> object, array -> array, string -> text, integer ->
// integer, real -> number, boolean -> boolean, data -> binary, date ->
// seconds since 2001 as a number. Safe from any thread.
class PropertyList {
 public:
  // Deepest nesting read; deeper parts are left out.
  static constexpr int kMaxDepth = 64;

  // The file's root value; none when the file is missing, too large or not
  // a property list.
  static std::optional<Json> readFile(const std::string& path);
  static std::optional<Json> parse(const std::string& bytes);

  // Writes the value as an XML property list, atomically and private. Null
  // values are left out. False on failure.
  static bool writeFile(const std::string& path, const Json& value);
};

}  // namespace kovo
