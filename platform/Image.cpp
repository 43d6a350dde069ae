/*
 * Decodes JPEG and PNG bytes into RGBA images, encodes them back, and resamples one image onto
 * another with alpha blending. decode picks a decoder from the leading bytes, and both decoders
 * check the dimensions with SizeAllowed before allocating pixels. scaled makes a canvas and calls
 * drawInto. drawInto averages by area when shrinking on both axes and samples bilinearly
 * otherwise, then composites the result over the canvas pixel.
 */
#include "platform/Image.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Files.h"

namespace kovo {
namespace {

// The product is taken in 64 bits so that two large sides cannot overflow int before the
// comparison with kMaxPixels.
bool SizeAllowed(int width, int height) {
  return width > 0 && height > 0 && width <= Image::kMaxSide && height <= Image::kMaxSide &&
         static_cast<int64_t>(width) * height <= Image::kMaxPixels;
}

// The header is read first, so the size limit is checked before any pixel memory is allocated; the
// handle is destroyed on every path.
std::optional<Image> DecodeJpeg(const std::vector<uint8_t>& bytes) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::optional<Image> result;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsampling, &colorspace) == 0 &&
      SizeAllowed(width, height)) {
    // The pitch of 0 means rows of width * 4 bytes, matching Image's packed RGBA buffer.
    Image image(width, height);
    // LIMITSCANS refuses progressive files built to take endless time.
    if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                      image.pixels().data(), width, 0, height, TJPF_RGBA,
                      TJFLAG_LIMITSCANS) == 0) {
      result = std::move(image);
    }
  }
  tjDestroy(handle);
  return result;
}

std::optional<Image> DecodePng(const std::vector<uint8_t>& bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    png_image_free(&png);
    return std::nullopt;
  }
  // The sides are unsigned 32-bit values; comparing them with kMaxSide before the int cast keeps a
  // huge value from turning negative.
  if (png.width > static_cast<png_uint_32>(Image::kMaxSide) ||
      png.height > static_cast<png_uint_32>(Image::kMaxSide) ||
      !SizeAllowed(static_cast<int>(png.width), static_cast<int>(png.height))) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGBA;
  Image image(static_cast<int>(png.width), static_cast<int>(png.height));
  // A row stride of 0 lets libpng derive a packed stride from the width and the RGBA format.
  if (!png_image_finish_read(&png, nullptr, image.pixels().data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

// One output coordinate's source span [begin, end) along one axis.
struct Span {
  double begin;
  double end;
};

}  // namespace

// A disallowed size leaves the members at their defaults, giving an empty image instead of a
// failure.
Image::Image(int width, int height) {
  if (!SizeAllowed(width, height)) return;
  width_ = width;
  height_ = height;
  // Four bytes per pixel, all zero: fully transparent black.
  pixels_.assign(static_cast<size_t>(width) * height * 4, 0);
}

std::optional<Image> Image::decode(const std::vector<uint8_t>& bytes) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return DecodeJpeg(bytes);
  }
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return DecodePng(bytes);
  return std::nullopt;
}

std::optional<Image> Image::loadFile(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = Files::read(path);
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

// quality runs from 0 to 1 and maps to 1..100: 0.85 gives 85, 0 and NaN give 1, and 2.0 gives 100.
// Alpha is not stored, and chroma is subsampled 4:2:0.
std::optional<std::vector<uint8_t>> Image::encodeJpeg(double quality) const {
  if (empty()) return std::nullopt;
  if (!(quality >= 0.0)) quality = 0.0;  // NaN too
  int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
  tjhandle handle = tjInitCompress();
  if (!handle) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::optional<std::vector<uint8_t>> result;
  if (tjCompress2(handle, pixels_.data(), width_, 0, height_, TJPF_RGBA, &out, &size, TJSAMP_420,
                  q, 0) == 0) {
    result = std::vector<uint8_t>(out, out + size);
  }
  tjFree(out);
  tjDestroy(handle);
  return result;
}

std::optional<std::vector<uint8_t>> Image::encodePng() const {
  if (empty()) return std::nullopt;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width_);
  png.height = static_cast<png_uint_32>(height_);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only measures the size; the second writes into a buffer of
  // that size, and resize trims it to what was written.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels_.data(), 0, nullptr)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels_.data(), 0, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

Image Image::scaled(int width, int height) const {
  Image out(width, height);
  // An invalid target size makes out empty, and so does an empty source; either way an empty Image
  // is returned.
  if (out.empty() || empty()) return Image();
  drawInto(out, 0, 0, width, height);
  return out;
}

void Image::drawInto(Image& canvas, int x, int y, int width, int height) const {
  if (empty() || canvas.empty() || width <= 0 || height <= 0) return;
  // Source pixels per output pixel: drawing a 100-pixel-wide source at width 40 gives sx = 2.5, so
  // output column 1 covers source [2.5, 5.0).
  const double sx = static_cast<double>(width_) / width;
  const double sy = static_cast<double>(height_) / height;
  auto spanOf = [](int i, double scale) { return Span{i * scale, (i + 1) * scale}; };

  // Output rows and columns that fall off the canvas are skipped, so a negative x or y draws only
  // the visible part.
  for (int oy = std::max(0, -y); oy < height && y + oy < canvas.height(); ++oy) {
    for (int ox = std::max(0, -x); ox < width && x + ox < canvas.width(); ++ox) {
      double acc[4] = {0, 0, 0, 0};
      double total = 0;
      // Colour is accumulated premultiplied by alpha and weight, so acc[3] is the weighted alpha
      // sum; coordinates are clamped to the edge for bilinear samples beyond the border.
      auto add = [&](int px, int py, double weight) {
        const uint8_t* p = pixel(std::clamp(px, 0, width_ - 1), std::clamp(py, 0, height_ - 1));
        double a = p[3] * weight;
        for (int c = 0; c < 3; ++c) acc[c] += p[c] * a;
        acc[3] += a;
        total += weight;
      };
      if (sx >= 1.0 && sy >= 1.0) {
        // Shrinking: average every source pixel under the output pixel,
        // weighted by how much of it is covered.
        Span hx = spanOf(ox, sx), hy = spanOf(oy, sy);
        // Partly covered edge pixels get fractional weight: for sx = 2.5, column 1 takes pixel 2
        // at 0.5 and pixels 3 and 4 at 1.0.
        for (int py = static_cast<int>(hy.begin); py < hy.end && py < height_; ++py) {
          double wy = std::min<double>(py + 1, hy.end) - std::max<double>(py, hy.begin);
          for (int px = static_cast<int>(hx.begin); px < hx.end && px < width_; ++px) {
            double wx = std::min<double>(px + 1, hx.end) - std::max<double>(px, hx.begin);
            if (wx > 0 && wy > 0) add(px, py, wx * wy);
          }
        }
      } else {
        // Enlarging (on either axis): bilinear between the nearest centres.
        double fx = (ox + 0.5) * sx - 0.5, fy = (oy + 0.5) * sy - 0.5;
        // Output centres map to source centres: sx = 0.5 and ox = 0 give fx = -0.25, x0 = -1 and
        // tx = 0.75, and the clamp in add makes both samples pixel 0.
        int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        double tx = fx - x0, ty = fy - y0;
        add(x0, y0, (1 - tx) * (1 - ty));
        add(x0 + 1, y0, tx * (1 - ty));
        add(x0, y0 + 1, (1 - tx) * ty);
        add(x0 + 1, y0 + 1, tx * ty);
      }
      if (total <= 0) continue;
      uint8_t* d = canvas.pixel(x + ox, y + oy);
      // This is the average alpha; a fully transparent source leaves the canvas pixel unchanged.
      double srcA = acc[3] / total;  // 0..255
      if (srcA <= 0) continue;
      // Colour weighted by alpha, so transparent pixels lend no colour.
      double src[3];
      for (int c = 0; c < 3; ++c) src[c] = acc[c] / acc[3];
      // Source-over compositing with straight alpha: outA = sa + da(1 - sa) and is above 0 because
      // sa > 0. For example, sa = 0.5 over an opaque pixel gives outA = 1, and each channel is an
      // even mix.
      double sa = srcA / 255.0, da = d[3] / 255.0;
      double outA = sa + da * (1 - sa);
      for (int c = 0; c < 3; ++c) {
        double v = (src[c] * sa + d[c] * da * (1 - sa)) / outA;
        d[c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
      d[3] = static_cast<uint8_t>(std::clamp(std::lround(outA * 255.0), 0L, 255L));
    }
  }
}

}  // namespace kovo
