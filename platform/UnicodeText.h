#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovo {

// Reading UTF-8 text by code point, and white space as the platform's
// character set names it (the set trimmed from tokens and member lists).
// Stateless; safe from any thread.
class UnicodeText {
 public:
  struct CodePoint {
    uint32_t value = 0;
    size_t length = 0;  // in bytes
  };

  // The code point that starts at byte `at` (< text.size()); a broken or
  // cut-off sequence reads as U+FFFD, one byte long.
  static CodePoint codePointAt(const std::string& text, size_t at);

  // White space and line ends: U+0009..U+000D, U+0020, U+0085, U+00A0,
  // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  static bool isWhitespaceOrNewline(uint32_t code);

  // The text without white space and line ends at either end.
  static std::string trimmingWhitespaceAndNewlines(const std::string& text);
};

}  // namespace kovo
