#pragma once

#include <string>
#include <vector>

#include "platform/Control.h"

namespace kovo {

// A row of segments of which at most one is selected. Main thread only.
class SegmentedControl : public Control {
 public:
  explicit SegmentedControl(std::vector<std::string> items) : items_(std::move(items)) {}

  const std::vector<std::string>& items() const { return items_; }
  // -1: none selected.
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int index);
  // A person's tap on a segment: selects it and sends the value-changed
  // actions. False for an index outside the items.
  bool tapSegment(int index);

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
};

}  // namespace kovo
