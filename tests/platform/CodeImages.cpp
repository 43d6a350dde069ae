/*
 * Renders barcode images for scanner tests on a white canvas. QR symbols are encoded by
 * libqrencode. EAN-13, EAN-8 and Code 128 are built here as a vector of bar/space modules from the
 * pattern tables and drawn by DrawModules. Each 1D encoder checks its input and returns an empty
 * Image on rejection. It then appends the start guard or start symbol, the data patterns, the
 * middle guard (EAN) or the checksum symbol (Code 128), and the end pattern, and draws them with
 * its own quiet-zone width. Dark modules set a pixel's first three bytes to 0 on a canvas filled
 * with 255.
 */
#include "tests/platform/CodeImages.h"

#include <qrencode.h>

#include <cctype>
#include <vector>

namespace kovo {
namespace {

// Modules of a 1D code, true for a bar.
using Modules = std::vector<bool>;

// Each '1' becomes a bar and any other character a space; the pattern must be NUL-terminated.
void Append(Modules& modules, const char* pattern) {
  for (const char* p = pattern; *p; ++p) modules.push_back(*p == '1');
}

// The quiet zone is counted in modules on every side. For example, EAN-13 has 95 modules with
// quiet 11 and module 2, giving (95 + 22) * 2 = 234 pixels wide and barHeight + 44 high.
Image DrawModules(const Modules& modules, int quiet, int module, int barHeight) {
  int total = static_cast<int>(modules.size()) + 2 * quiet;
  Image image = CodeImages::canvas(total * module, barHeight + 2 * quiet * module);
  for (size_t i = 0; i < modules.size(); ++i) {
    if (!modules[i]) continue;
    // Bars span only barHeight rows, starting below the top quiet zone.
    for (int y = quiet * module; y < quiet * module + barHeight; ++y) {
      for (int dx = 0; dx < module; ++dx) {
        uint8_t* p = image.pixel((quiet + static_cast<int>(i)) * module + dx, y);
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return image;
}

// Returns true for an empty string; callers reject that case through their length checks.
bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// EAN check digit: weights 3 and 1 alternating from the rightmost data digit.
char EanCheckDigit(const std::string& data) {
  // Example for "1234567": 7*3 + 6*1 + 5*3 + 4*1 + 3*3 + 2*1 + 1*3 = 60, so the check digit is
  // '0'.
  int sum = 0;
  int weight = 3;
  for (auto it = data.rbegin(); it != data.rend(); ++it) {
    sum += (*it - '0') * weight;
    // 4 - weight toggles the weight between 3 and 1.
    weight = 4 - weight;
  }
  // The outer % 10 turns a sum already divisible by ten into 0 rather than 10.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Seven-module patterns indexed by digit value. The L and G tables serve the left half and the R
// table the right half.
const char* const kEanL[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                               "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const kEanG[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                               "0111001", "0000101", "0010001", "0001001", "0010111"};
const char* const kEanR[10] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                               "1001110", "1010000", "1000100", "1001000", "1110100"};
// Which of the left half's digits use the G set, by the first digit.
const char* const kEan13Parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                      "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// Bar and space widths of Code 128's symbols 0 to 106 (106 is the stop).
const char* const kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
constexpr int kCode128StartB = 104;
constexpr int kCode128Stop = 106;

// Each character is a run length in modules; runs alternate, starting with a bar.
void AppendWidths(Modules& modules, const char* widths) {
  bool bar = true;
  for (const char* w = widths; *w; ++w) {
    for (int i = 0; i < *w - '0'; ++i) modules.push_back(bar);
    bar = !bar;
  }
}

}  // namespace

Image CodeImages::canvas(int width, int height) {
  Image image(width, height);
  for (size_t i = 0; i < image.pixels().size(); ++i) image.pixels()[i] = 255;
  return image;
}

void CodeImages::place(Image& canvas, const Image& code, int x, int y) {
  // Copies at the code's own size, so no scaling takes place.
  code.drawInto(canvas, x, y, code.width(), code.height());
}

Image CodeImages::qr(const std::string& text, int module) {
  // Version 0 lets libqrencode pick the smallest version that fits; a null result becomes an empty
  // image.
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return Image();
  constexpr int kQuiet = 4;
  int side = (code->width + 2 * kQuiet) * module;
  Image image = canvas(side, side);
  for (int row = 0; row < code->width; ++row) {
    for (int col = 0; col < code->width; ++col) {
      // Bit 0 of each libqrencode data byte marks a dark module.
      if (!(code->data[row * code->width + col] & 1)) continue;
      for (int dy = 0; dy < module; ++dy) {
        for (int dx = 0; dx < module; ++dx) {
          uint8_t* p = image.pixel((kQuiet + col) * module + dx, (kQuiet + row) * module + dy);
          p[0] = p[1] = p[2] = 0;
        }
      }
    }
  }
  QRcode_free(code);
  return image;
}

Image CodeImages::ean13(const std::string& digits, int module, int barHeight) {
  // A thirteen-digit input is drawn as given; its check digit is not verified.
  if (!AllDigits(digits) || (digits.size() != 12 && digits.size() != 13)) return Image();
  std::string all = digits.size() == 12 ? digits + EanCheckDigit(digits) : digits;
  Modules modules;
  Append(modules, "101");
  // The first digit is not drawn as bars itself; it selects the L/G pattern for the next six
  // digits.
  const char* parity = kEan13Parity[all[0] - '0'];
  for (int i = 1; i <= 6; ++i) {
    int d = all[i] - '0';
    Append(modules, parity[i - 1] == 'L' ? kEanL[d] : kEanG[d]);
  }
  Append(modules, "01010");
  for (int i = 7; i <= 12; ++i) Append(modules, kEanR[all[i] - '0']);
  Append(modules, "101");
  return DrawModules(modules, 11, module, barHeight);
}

Image CodeImages::ean8(const std::string& digits, int module, int barHeight) {
  if (!AllDigits(digits) || (digits.size() != 7 && digits.size() != 8)) return Image();
  // As with EAN-13, an eight-digit input keeps its given check digit.
  std::string all = digits.size() == 7 ? digits + EanCheckDigit(digits) : digits;
  Modules modules;
  Append(modules, "101");
  for (int i = 0; i < 4; ++i) Append(modules, kEanL[all[i] - '0']);
  Append(modules, "01010");
  for (int i = 4; i < 8; ++i) Append(modules, kEanR[all[i] - '0']);
  Append(modules, "101");
  return DrawModules(modules, 7, module, barHeight);
}

Image CodeImages::code128(const std::string& text, int module, int barHeight) {
  if (text.empty()) return Image();
  Modules modules;
  AppendWidths(modules, kCode128[kCode128StartB]);
  int checksum = kCode128StartB;
  int position = 1;
  for (char c : text) {
    // Only printable ASCII 32 to 126 is accepted; value = c - 32, so a space is symbol 0.
    if (c < 32 || c > 126) return Image();
    int value = c - 32;
    AppendWidths(modules, kCode128[value]);
    // Positions start at 1. For "A": 104 + 33 * 1 = 137, and 137 % 103 = 34 is the checksum
    // symbol.
    checksum += value * position++;
  }
  AppendWidths(modules, kCode128[checksum % 103]);
  AppendWidths(modules, kCode128[kCode128Stop]);
  return DrawModules(modules, 10, module, barHeight);
}

}  // namespace kovo
