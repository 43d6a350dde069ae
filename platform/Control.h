#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/View.h"

namespace kovo {

// Touch and value events of controls, as bit masks.
enum ControlEvents : uint32_t {
  kControlEventTouchDown = 1u << 0,
  kControlEventTouchDownRepeat = 1u << 1,
  kControlEventTouchDragInside = 1u << 2,
  kControlEventTouchDragOutside = 1u << 3,
  kControlEventTouchDragEnter = 1u << 4,
  kControlEventTouchDragExit = 1u << 5,
  kControlEventTouchUpInside = 1u << 6,
  kControlEventTouchUpOutside = 1u << 7,
  kControlEventTouchCancel = 1u << 8,
  kControlEventValueChanged = 1u << 12,
  kControlEventAllTouchEvents = 0x0FFFu,
};

// A view that calls actions for events (target and action in one block).
// Main thread only.
class Control : public View {
 public:
  using Action = std::function<void(Control&)>;

  using View::View;

  // Calls `action` for every event in `events`.
  void addTarget(Action action, uint32_t events);
  void removeAllTargets() { targets_.clear(); }

  // Calls, in the order added, each action registered for any of the
  // events; nothing when the control is disabled.
  void sendActionsForControlEvents(uint32_t events);

  // A person's tap: touch down, then touch up inside, each with its
  // actions; nothing when the control is disabled or hidden.
  virtual void tap();

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

 private:
  struct Target {
    Action action;
    uint32_t events;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
};

}  // namespace kovo
