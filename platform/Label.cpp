/*
 * Setters for a label's content and styling. Each one stores the new value and then calls
 * setNeedsDisplay, so the label is redrawn on the view's next display pass instead of right away.
 */
#include "platform/Label.h"

namespace kovo {

void Label::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void Label::setFont(Font font) {
  font_ = font;
  setNeedsDisplay();
}

void Label::setTextColor(Color color) {
  textColor_ = color;
  setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

// The value is stored as given; 0 means as many lines as the text needs.
void Label::setNumberOfLines(int lines) {
  numberOfLines_ = lines;
  setNeedsDisplay();
}

void Label::setShadowColor(std::optional<Color> color) {
  shadowColor_ = color;
  setNeedsDisplay();
}

void Label::setShadowOffset(Size offset) {
  shadowOffset_ = offset;
  setNeedsDisplay();
}

}  // namespace kovo
