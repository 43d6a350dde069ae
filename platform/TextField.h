#pragma once

#include <memory>
#include <string>

#include "platform/Control.h"

namespace kovo {

enum class TextBorderStyle { kNone, kLine, kBezel, kRoundedRect };

// A one-line editable text. At most one field in the process is the first
// responder (the one the keyboard types into); becoming it posts
// kKeyboardWillShowNotification on the default notification centre first.
// Main thread only.
class TextField : public Control {
 public:
  static constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShowNotification";
  static constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHideNotification";

  using Control::Control;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  TextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(TextBorderStyle style);

  // The keyboard shows (the notification is posted), then the field
  // becomes the first responder unless an observer made it resign or
  // ended editing around it meanwhile. False when disabled or hidden.
  bool becomeFirstResponder();
  // Posts kKeyboardWillHideNotification when the field was the responder.
  bool resignFirstResponder();
  bool isFirstResponder() const;
  // Typing by a person: replaces the text when the field is the first
  // responder (false otherwise).
  bool typeText(std::string text);

  // A person's tap: the touch actions, then the field asks for the
  // keyboard.
  void tap() override;

  static std::shared_ptr<TextField> currentFirstResponder();
  // The application's "resign first responder" sent to whoever holds it.
  static void resignCurrentFirstResponder();

  std::string displayText() const override { return text_.empty() ? placeholder_ : text_; }

 private:
  std::string text_;
  std::string placeholder_;
  TextBorderStyle borderStyle_ = TextBorderStyle::kNone;
};

}  // namespace kovo
