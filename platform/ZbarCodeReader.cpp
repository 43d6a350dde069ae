#include "platform/ZbarCodeReader.h"

#include <zbar.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/Json.h"

namespace kovo {
namespace {

zbar::zbar_symbol_type_t ZbarType(CodeType type) {
  switch (type) {
    case CodeType::kQR:
      return zbar::ZBAR_QRCODE;
    case CodeType::kEAN13:
      return zbar::ZBAR_EAN13;
    case CodeType::kEAN8:
      return zbar::ZBAR_EAN8;
    case CodeType::kCode128:
      return zbar::ZBAR_CODE128;
  }
  return zbar::ZBAR_NONE;
}

std::optional<CodeType> OurType(zbar::zbar_symbol_type_t type) {
  switch (type) {
    case zbar::ZBAR_QRCODE:
      return CodeType::kQR;
    case zbar::ZBAR_EAN13:
      return CodeType::kEAN13;
    case zbar::ZBAR_EAN8:
      return CodeType::kEAN8;
    case zbar::ZBAR_CODE128:
      return CodeType::kCode128;
    default:
      return std::nullopt;
  }
}

// The pixel columns or rows [begin, end) that a normalised span covers.
struct PixelSpan {
  int begin;
  int end;
};

PixelSpan ToPixels(double start, double length, int size) {
  if (!std::isfinite(start) || !std::isfinite(length)) return {0, 0};
  double from = std::clamp(start, 0.0, 1.0);
  double to = std::clamp(start + length, 0.0, 1.0);
  return {static_cast<int>(std::floor(from * size)), static_cast<int>(std::ceil(to * size))};
}

// 8-bit luminance of the cut, alpha composed over white.
std::vector<uint8_t> Luminance(const Image& picture, PixelSpan xs, PixelSpan ys) {
  std::vector<uint8_t> gray;
  gray.reserve(static_cast<size_t>(xs.end - xs.begin) * (ys.end - ys.begin));
  for (int y = ys.begin; y < ys.end; ++y) {
    for (int x = xs.begin; x < xs.end; ++x) {
      const uint8_t* p = picture.pixel(x, y);
      int luma = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
      gray.push_back(static_cast<uint8_t>((luma * p[3] + 255 * (255 - p[3])) / 255));
    }
  }
  return gray;
}

struct ScannerDeleter {
  void operator()(zbar::zbar_image_scanner_t* scanner) const {
    zbar::zbar_image_scanner_destroy(scanner);
  }
};
struct ImageDeleter {
  void operator()(zbar::zbar_image_t* image) const { zbar::zbar_image_destroy(image); }
};

// A symbol as zbar found it in the cut, with its pixel bounds there.
struct Found {
  CodeType type;
  std::string data;
  int left = 0, top = 0, right = -1, bottom = -1;
};

// One zbar pass over the cut. With `rawQr`, QR codes give their bytes as
// stored instead of zbar's guess at their character set.
std::vector<Found> Scan(const std::vector<uint8_t>& gray, int width, int height,
                        const std::vector<CodeType>& types, bool rawQr) {
  std::unique_ptr<zbar::zbar_image_scanner_t, ScannerDeleter> scanner(
      zbar::zbar_image_scanner_create());
  std::unique_ptr<zbar::zbar_image_t, ImageDeleter> image(zbar::zbar_image_create());
  if (!scanner || !image) return {};
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  for (CodeType type : types) {
    zbar::zbar_image_scanner_set_config(scanner.get(), ZbarType(type), zbar::ZBAR_CFG_ENABLE, 1);
  }
  if (rawQr) {
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  }
  zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(width),
                            static_cast<unsigned>(height));
  // No cleanup handler: the buffer stays ours and outlives the image.
  zbar::zbar_image_set_data(image.get(), gray.data(), gray.size(), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return {};

  std::vector<Found> found;
  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol;
       symbol = zbar::zbar_symbol_next(symbol)) {
    std::optional<CodeType> type = OurType(zbar::zbar_symbol_get_type(symbol));
    if (!type || std::find(types.begin(), types.end(), *type) == types.end()) continue;
    Found one{*type, std::string(zbar::zbar_symbol_get_data(symbol),
                                 zbar::zbar_symbol_get_data_length(symbol))};
    const unsigned points = zbar::zbar_symbol_get_loc_size(symbol);
    if (points > 0) {
      one.left = one.top = INT_MAX;
      one.right = one.bottom = INT_MIN;
    }
    for (unsigned i = 0; i < points; ++i) {
      int x = zbar::zbar_symbol_get_loc_x(symbol, i), y = zbar::zbar_symbol_get_loc_y(symbol, i);
      one.left = std::min(one.left, x);
      one.right = std::max(one.right, x);
      one.top = std::min(one.top, y);
      one.bottom = std::max(one.bottom, y);
    }
    found.push_back(std::move(one));
  }
  return found;
}

bool IsUtf8(const std::string& text) { return JsonText::dump(Json(text)).has_value(); }

}  // namespace

std::vector<ScannedCode> ZbarCodeReader::read(const Image& picture, const NormalizedRect& region,
                                              const std::vector<CodeType>& types) {
  if (picture.empty() || types.empty()) return {};
  const PixelSpan xs = ToPixels(region.x, region.width, picture.width());
  const PixelSpan ys = ToPixels(region.y, region.height, picture.height());
  const int width = xs.end - xs.begin;
  const int height = ys.end - ys.begin;
  if (width <= 0 || height <= 0) return {};
  std::vector<uint8_t> gray = Luminance(picture, xs, ys);

  // QR codes rarely say which character set they use, and zbar's guess
  // takes UTF-8 text (what phones and web pages write) for Shift JIS. Take
  // the stored bytes when they are UTF-8; only otherwise ask zbar again for
  // its converted text.
  std::vector<Found> found = Scan(gray, width, height, types, true);
  std::vector<Found*> unconverted;
  for (Found& one : found) {
    if (one.type == CodeType::kQR && !IsUtf8(one.data)) unconverted.push_back(&one);
  }
  if (!unconverted.empty()) {
    std::vector<Found> converted = Scan(gray, width, height, {CodeType::kQR}, false);
    // The same picture gives the same symbols in the same order.
    if (converted.size() == unconverted.size()) {
      for (size_t i = 0; i < converted.size(); ++i) unconverted[i]->data = converted[i].data;
    }
  }

  std::vector<ScannedCode> codes;
  for (Found& one : found) {
    if (!IsUtf8(one.data)) continue;
    ScannedCode code;
    code.type = one.type;
    code.text = std::move(one.data);
    if (one.right >= one.left) {
      code.bounds = {static_cast<double>(xs.begin + one.left) / picture.width(),
                     static_cast<double>(ys.begin + one.top) / picture.height(),
                     static_cast<double>(one.right - one.left + 1) / picture.width(),
                     static_cast<double>(one.bottom - one.top + 1) / picture.height()};
    } else {
      code.bounds = region;
    }
    codes.push_back(std::move(code));
  }
  return codes;
}

}  // namespace kovo
