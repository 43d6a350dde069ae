#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/AlertAction.h"
#include "platform/ViewController.h"

namespace kovo {

enum class AlertControllerStyle { kActionSheet, kAlert };

// An alert or action sheet shown as a presented screen: a title, a
// message and actions. A person's tap on an action dismisses the
// controller from its presenter first, then runs the action's handler.
// Main thread only.
class AlertController : public ViewController {
 public:
  AlertController(std::string title, std::string message, AlertControllerStyle style);

  const std::string& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }

  void addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }

  // A person's tap. False (nothing happens) for an action that is not
  // there or disabled.
  bool tapActionAtIndex(size_t index);
  bool tapActionTitled(const std::string& title);

 private:
  std::string message_;
  AlertControllerStyle style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
};

}  // namespace kovo
