/*
 * Keeps the bar's translucency, background image and tint. Each setter stores the value and then
 * marks the bar for redraw.
 */
#include "platform/NavigationBar.h"

namespace kovo {

void NavigationBar::setTranslucent(bool translucent) {
  translucent_ = translucent;
  setNeedsDisplay();
}

void NavigationBar::setBackgroundImage(std::shared_ptr<const Image> image) {
  backgroundImage_ = std::move(image);
  setNeedsDisplay();
}

void NavigationBar::setBarTintColor(std::optional<Color> color) {
  barTintColor_ = color;
  setNeedsDisplay();
}

}  // namespace kovo
