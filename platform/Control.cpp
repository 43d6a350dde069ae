#include "platform/Control.h"

namespace kovo {

void Control::addTarget(Action action, uint32_t events) {
  if (action && events != 0) targets_.push_back({std::move(action), events});
}

void Control::sendActionsForControlEvents(uint32_t events) {
  if (!enabled_) return;
  // An action may change the targets or drop the last reference to the
  // control: work on a copy and keep the control alive.
  std::shared_ptr<View> keep = shared_from_this();
  std::vector<Target> targets = targets_;
  for (const Target& target : targets) {
    if ((target.events & events) != 0) target.action(*this);
  }
}

void Control::tap() {
  if (!enabled_ || isHidden()) return;
  std::shared_ptr<View> keep = shared_from_this();
  sendActionsForControlEvents(kControlEventTouchDown);
  sendActionsForControlEvents(kControlEventTouchUpInside);
}

void Control::setEnabled(bool enabled) {
  enabled_ = enabled;
  setNeedsDisplay();
}

}  // namespace kovo
