/*
 * Keeps the selected index inside the items or at -1, and turns a tap on an enabled, visible
 * control into a selection followed by the value-changed actions.
 */
#include "platform/SegmentedControl.h"

namespace kovo {

void SegmentedControl::setSelectedSegmentIndex(int index) {
  selected_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
  setNeedsDisplay();
}

bool SegmentedControl::tapSegment(int index) {
  if (!isEnabled() || isHidden() || index < 0 || index >= static_cast<int>(items_.size())) {
    return false;
  }
  setSelectedSegmentIndex(index);
  sendActionsForControlEvents(kControlEventValueChanged);
  return true;
}

}  // namespace kovo
