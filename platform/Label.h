/*
 * Declares a View subclass that shows fixed text with a font, colour, alignment, line limit and
 * optional shadow. Every setter marks the view for redisplay, and displayText hands back the
 * stored text unchanged.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/View.h"

namespace kovo {

enum class TextAlignment { kLeft, kCenter, kRight };

// A read-only text. Main thread only.
class Label : public View {
 public:
  using View::View;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  Font font() const { return font_; }
  void setFont(Font font);
  Color textColor() const { return textColor_; }
  void setTextColor(Color color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  // 0: as many lines as the text needs.
  int numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int lines);
  std::optional<Color> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<Color> color);
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size offset);

  // The label reports exactly its own text to the View base, with no styling applied.
  std::string displayText() const override { return text_; }

 private:
  std::string text_;
  Font font_;
  // Defaults: black text, left alignment, a single line, no shadow colour and a shadow offset of
  // (0, -1).
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::kLeft;
  int numberOfLines_ = 1;
  // Holding no value means no shadow colour is set; the offset is kept either way.
  std::optional<Color> shadowColor_;
  Size shadowOffset_{0, -1};
};

}  // namespace kovo
