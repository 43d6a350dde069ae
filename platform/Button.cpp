/*
 * Setters store the title in the label, or the image name in the button, and then mark the button
 * for redraw.
 */
#include "platform/Button.h"

namespace kovo {

void Button::setTitle(std::string title) {
  titleLabel_->setText(std::move(title));
  setNeedsDisplay();
}

void Button::setImageName(std::string name) {
  imageName_ = std::move(name);
  setNeedsDisplay();
}

}  // namespace kovo
