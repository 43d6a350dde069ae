#pragma once

#include "platform/View.h"

namespace kovo {

// A thin bar that fills from the left as a task advances. Main thread only.
class ProgressView : public View {
 public:
  using View::View;

  // From 0 (empty) to 1 (full).
  float progress() const { return progress_; }
  // Values outside 0 to 1 are clamped. `animated` is a hint to the host.
  void setProgress(float progress, bool animated);

 private:
  float progress_ = 0;
};

}  // namespace kovo
