#pragma once

#include <string>

namespace kovo {

// The code symbologies the scanner reads.
enum class CodeType { kQR, kEAN13, kEAN8, kCode128 };

inline const char* CodeTypeName(CodeType type) {
  switch (type) {
    case CodeType::kQR:
      return "QR";
    case CodeType::kEAN13:
      return "EAN-13";
    case CodeType::kEAN8:
      return "EAN-8";
    case CodeType::kCode128:
      return "Code 128";
  }
  return "?";
}

// A rectangle in fractions of a picture's width and height (0 to 1, origin
// at the top left).
struct NormalizedRect {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;

  bool contains(double px, double py) const {
    return px >= x && px <= x + width && py >= y && py <= y + height;
  }
  bool operator==(const NormalizedRect&) const = default;
};

// One code read from a picture. A plain value.
struct ScannedCode {
  CodeType type = CodeType::kQR;
  std::string text;  // valid UTF-8
  // Where the code lies in the upright picture.
  NormalizedRect bounds;
};

}  // namespace kovo
