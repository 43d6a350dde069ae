/*
 * Small helpers for the model tests: turning text into bytes, turning encoded bytes into JSON
 * values and checking that JSON text has no whitespace outside its strings.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/Json.h"

namespace kovo::test {

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The JSON value of encoded bytes, for comparisons that ignore member order.
inline Json Parsed(const std::optional<std::vector<uint8_t>>& bytes) {
  // Returns marker strings instead of failing, so a missing or broken encoding shows up in the
  // failing comparison's message.
  if (!bytes) return Json("<no bytes>");
  std::optional<Json> value = JsonText::parse(*bytes);
  return value ? *value : Json("<not json>");
}

// Tracks whether the scan is inside a string, and whether the last character was a backslash so
// that \" does not end the string. {"a b":1} is compact, while {"a": 1} is not.
inline bool IsCompact(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') return false;
  }
  return true;
}

}  // namespace kovo::test
