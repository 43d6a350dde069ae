/*
 * Decodes UTF-8 one code point at a time and uses that to strip white space and line ends from
 * both ends of a string. The trimming walks the text through codePointAt and tests each value with
 * isWhitespaceOrNewline, so it moves in whole code points and never splits a multibyte sequence.
 */
#include "platform/UnicodeText.h"

namespace kovo {

UnicodeText::CodePoint UnicodeText::codePointAt(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  const size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || at + extra >= text.size()) return {0xFFFD, 1};
  // The lead byte keeps 6 - extra payload bits: for "é" (bytes C3 A9), extra is 1, 0xC3 & 0x1F
  // gives 3, and (3 << 6) | 0x29 gives 0xE9.
  uint32_t code = lead & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) code = (code << 6) | (text[at + k] & 0x3F);
  return {code, extra + 1};
}

bool UnicodeText::isWhitespaceOrNewline(uint32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
         code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

std::string UnicodeText::trimmingWhitespaceAndNewlines(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint point = codePointAt(text, begin);
    if (!isWhitespaceOrNewline(point.value)) break;
    begin += point.length;
  }
  size_t end = begin;  // one past the last code point that is not white space
  for (size_t at = begin; at < text.size();) {
    const CodePoint point = codePointAt(text, at);
    at += point.length;
    if (!isWhitespaceOrNewline(point.value)) end = at;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kovo
