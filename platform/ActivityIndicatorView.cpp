/*
 * Sets or clears the animating flag and asks for a redraw, even when unchanged.
 */
#include "platform/ActivityIndicatorView.h"

namespace kovo {

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  setNeedsDisplay();
}

}  // namespace kovo
