#pragma once

#include <memory>
#include <string>

#include "platform/Control.h"
#include "platform/Label.h"

namespace kovo {

// A push button with a title. Its title label belongs to the button (it is
// not one of the subviews); setting the label's text sets the title. Main
// thread only.
class Button : public Control {
 public:
  Button() : titleLabel_(std::make_shared<Label>()) {}
  explicit Button(Rect frame) : Control(frame), titleLabel_(std::make_shared<Label>()) {}

  std::string title() const { return titleLabel_->text(); }
  void setTitle(std::string title);
  const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
  // The bundle image the button shows; empty for none.
  const std::string& imageName() const { return imageName_; }
  void setImageName(std::string name);

  std::string displayText() const override { return title(); }

 private:
  std::shared_ptr<Label> titleLabel_;
  std::string imageName_;
};

}  // namespace kovo
