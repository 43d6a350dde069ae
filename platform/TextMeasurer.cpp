/*
 * Holds the process-wide measurer in a never-freed SharedInstance and supplies a headless
 * measurer. That measurer decodes UTF-8 into code points, gives each one a fixed advance and wraps
 * greedily. Line widths are collected, cut to the lines that fit the height (at least one), and
 * reported as the widest line by the line count.
 */
#include "platform/TextMeasurer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/SharedInstance.h"

namespace kovo {
namespace {

SharedInstance<TextMeasurer>& Instance() {
  static auto* instance = new SharedInstance<TextMeasurer>(
      [] { return std::shared_ptr<TextMeasurer>(std::make_shared<FixedAdvanceTextMeasurer>()); });
  return *instance;
}

// Code points of UTF-8 text; a byte that starts no valid sequence counts
// as one narrow character.
std::vector<uint32_t> CodePoints(const std::string& text) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length; 0 marks a byte that starts no
    // sequence, such as a stray continuation byte.
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    uint32_t point = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // An invalid or truncated sequence becomes one '?', and only its first byte is skipped, so
    // decoding resumes at the next byte.
    if (!valid) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.push_back(point);
    i += length;
  }
  return out;
}

bool IsWide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::shared_ptr<TextMeasurer> TextMeasurer::shared() { return Instance().get(); }

void TextMeasurer::setShared(std::shared_ptr<TextMeasurer> measurer) { Instance().set(std::move(measurer)); }

Size FixedAdvanceTextMeasurer::boundingSize(const std::string& text, Font font, Size maxSize) {
  const double narrow = font.size / 2;
  const double lineHeight = std::ceil(font.size * 1.2);
  const double limit = std::max(maxSize.width, font.size);  // at least one character a line
  std::vector<double> lines;
  double width = 0;       // of the line being filled
  size_t lineStart = 0;   // index of its first character
  size_t breakAt = 0;     // last place the line may break (0: none yet)
  double widthAtBreak = 0;
  std::vector<uint32_t> points = CodePoints(text);
  std::vector<double> advances;
  for (uint32_t c : points) advances.push_back(c == '\n' ? 0 : IsWide(c) ? font.size : narrow);
  for (size_t i = 0; i < points.size(); ++i) {
    uint32_t c = points[i];
    if (c == '\n') {
      lines.push_back(width);
      width = 0;
      lineStart = i + 1;
      breakAt = 0;
      continue;
    }
    if (IsWide(c) && i > lineStart) {
      breakAt = i;
      widthAtBreak = width;
    }
    // Example: a font size of 20 gives narrow 10 and a line height of 24. At width 40, "ab cd"
    // overflows at 'd' and breaks after the space, keeping 30 minus the space's 10. The lines are
    // 20 and 20, so the size is 20 by 48 when the height allows two lines.
    if (width + advances[i] > limit && i > lineStart) {
      // The line breaks at its last break point when it has one; otherwise the overflowing
      // character starts the next line, which splits a long word.
      size_t next = breakAt > lineStart ? breakAt : i;
      double kept = breakAt > lineStart ? widthAtBreak : width;
      // A space at the break belongs to neither line.
      if (next > lineStart && points[next - 1] == ' ') kept -= narrow;
      lines.push_back(kept);
      width = 0;
      // The characters carried from the break point up to i are counted again into the new line
      // before i itself is added.
      for (size_t k = next; k < i; ++k) width += advances[k];
      lineStart = next;
      breakAt = 0;
    }
    width += advances[i];
    if (c == ' ' || IsWide(c)) {
      breakAt = i + 1;
      widthAtBreak = width;
    }
  }
  lines.push_back(width);
  // At least one line is kept, even when maxSize.height is smaller than one line height.
  size_t fitting = static_cast<size_t>(std::max(1.0, std::floor(maxSize.height / lineHeight)));
  if (lines.size() > fitting) lines.resize(fitting);
  double widest = *std::max_element(lines.begin(), lines.end());
  return {std::ceil(std::min(widest, limit)), lineHeight * static_cast<double>(lines.size())};
}

}  // namespace kovo
