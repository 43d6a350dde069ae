/*
 * Stores progress clamped to 0 to 1 (NaN as 0, 1.5 as 1) and marks the view for redrawing.
 */
#include "platform/ProgressView.h"

#include <algorithm>
#include <cmath>

namespace kovo {

void ProgressView::setProgress(float progress, bool /*animated*/) {
  progress_ = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  setNeedsDisplay();
}

}  // namespace kovo
