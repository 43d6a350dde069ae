#pragma once

#include <string>

#include "platform/Image.h"

namespace kovo {

// Draws codes for the scanner's tests: black modules on white, with the
// symbology's quiet zone, `module` pixels a module. QR comes from
// libqrencode; the 1D codes are drawn here from their symbologies' tables.
// Each returns an empty image for input the symbology cannot carry.
class CodeImages {
 public:
  static Image qr(const std::string& text, int module = 4);
  // Twelve digits (the check digit is added) or thirteen (taken as given).
  static Image ean13(const std::string& digits, int module = 2, int barHeight = 80);
  // Seven digits (the check digit is added) or eight.
  static Image ean8(const std::string& digits, int module = 2, int barHeight = 80);
  // Printable ASCII in code set B.
  static Image code128(const std::string& text, int module = 2, int barHeight = 80);

  // A white canvas, and `code` copied onto it with its top left at (x, y).
  static Image canvas(int width, int height);
  static void place(Image& canvas, const Image& code, int x, int y);
};

}  // namespace kovo
