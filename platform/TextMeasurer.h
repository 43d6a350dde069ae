#pragma once

#include <memory>
#include <string>

#include "platform/Geometry.h"

namespace kovo {

// Measures the room a text takes in a font when it is wrapped into lines no
// wider than a given width, as labels and alerts lay themselves out. The
// process-wide measurer is the headless FixedAdvanceTextMeasurer until the
// desktop host installs one over its text engine. Safe from any thread.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;

  // The size of `text` (UTF-8; a line feed starts a new line) wrapped at
  // word boundaries within `maxSize.width` (a word wider than that is
  // broken where it must). Lines that would pass `maxSize.height` are left
  // out, except the first. Width and height are whole points.
  virtual Size boundingSize(const std::string& text, Font font, Size maxSize) = 0;

  static std::shared_ptr<TextMeasurer> shared();
  // Null returns to the headless measurer.
  static void setShared(std::shared_ptr<TextMeasurer> measurer);
};

// Metrics without a text engine, the same on every machine: a character of
// the wide East Asian ranges advances by the font's size, any other by half
// of it; a line is 1.2 times the font's size high (rounded up). A line may
// break after a space and before or after a wide character.
class FixedAdvanceTextMeasurer : public TextMeasurer {
 public:
  Size boundingSize(const std::string& text, Font font, Size maxSize) override;
};

}  // namespace kovo
