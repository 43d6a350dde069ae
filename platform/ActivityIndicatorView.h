/*
 * A busy indicator whose style is fixed at construction and whose animating flag starts false.
 */
#pragma once

#include "platform/View.h"

namespace kovo {

enum class ActivityIndicatorStyle { kWhiteLarge, kWhite, kGray };

// A spinning "busy" sign. Main thread only.
class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::kWhite)
      : style_(style) {}

  ActivityIndicatorStyle style() const { return style_; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }

 private:
  ActivityIndicatorStyle style_;
  // The flag is changed only by startAnimating and stopAnimating.
  bool animating_ = false;
};

}  // namespace kovo
