/*
 * Keeps an alert controller's actions in order and turns a tap into dismissal from the presenter,
 * followed by the action's handler.
 */
#include "platform/AlertController.h"

namespace kovo {

AlertController::AlertController(std::string title, std::string message,
                                 AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
  setTitle(std::move(title));
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  // Null actions are dropped, so every stored entry can be dereferenced.
  if (action) actions_.push_back(std::move(action));
}

bool AlertController::tapActionAtIndex(size_t index) {
  if (index >= actions_.size() || !actions_[index]->isEnabled()) return false;
  // The controller and the action are held here so both outlive the dismissal, which may drop
  // other references to them, until the handler has run.
  std::shared_ptr<ViewController> keep = shared_from_this();
  std::shared_ptr<AlertAction> action = actions_[index];
  if (std::shared_ptr<ViewController> presenter = presentingViewController()) {
    presenter->dismissViewControllerAnimated(true);
  }
  action->perform();
  return true;
}

bool AlertController::tapActionTitled(const std::string& title) {
  for (size_t i = 0; i < actions_.size(); ++i) {
    // With duplicate titles, the first match is the one tapped.
    if (actions_[i]->title() == title) return tapActionAtIndex(i);
  }
  return false;
}

}  // namespace kovo
