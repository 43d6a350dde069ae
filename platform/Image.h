#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovo {

// An RGBA image, 8 bits a channel, rows top to bottom, not premultiplied;
// one pixel a point (scale 1). A plain value: copy it freely.
class Image {
 public:
  // Largest side and pixel count that decoding and drawing accept, so that
  // a hostile header cannot ask for a huge buffer.
  static constexpr int kMaxSide = 16384;
  static constexpr int64_t kMaxPixels = 40'000'000;

  Image() = default;
  // A transparent image; an empty one when a side is not positive or the
  // size exceeds the limits.
  Image(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  std::vector<uint8_t>& pixels() { return pixels_; }
  uint8_t* pixel(int x, int y) { return &pixels_[(static_cast<size_t>(y) * width_ + x) * 4]; }
  const uint8_t* pixel(int x, int y) const {
    return &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  }

  // JPEG or PNG bytes, told apart by their signature; none for anything else
  // or for damaged data.
  static std::optional<Image> decode(const std::vector<uint8_t>& bytes);
  static std::optional<Image> loadFile(const std::string& path);

  // JPEG at a quality of 0 to 1 (alpha is dropped); none for an empty image.
  std::optional<std::vector<uint8_t>> encodeJpeg(double quality) const;
  std::optional<std::vector<uint8_t>> encodePng() const;

  // The whole image resampled to width x height (area average when
  // shrinking, bilinear when enlarging); empty when a side is not positive.
  Image scaled(int width, int height) const;

  // Draws this image resampled to width x height with its top left corner
  // at (x, y) of `canvas`, over what is there; parts outside are clipped.
  void drawInto(Image& canvas, int x, int y, int width, int height) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace kovo
