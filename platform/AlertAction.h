#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kovo {

enum class AlertActionStyle { kDefault, kCancel, kDestructive };

// One button of an AlertController with the block it runs. Main thread only.
class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;

  AlertAction(std::string title, AlertActionStyle style, Handler handler = {})
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

  const std::string& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // Runs the handler (nothing without one).
  void perform() {
    if (handler_) {
      Handler handler = handler_;
      handler(*this);
    }
  }

 private:
  std::string title_;
  AlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
};

}  // namespace kovo
