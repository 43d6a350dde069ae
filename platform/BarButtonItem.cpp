#include "platform/BarButtonItem.h"

namespace kovo {

void BarButtonItem::tap() {
  if (!enabled_ || !action_) return;
  Action action = action_;  // the action may replace the item's own
  action(*this);
}

}  // namespace kovo
