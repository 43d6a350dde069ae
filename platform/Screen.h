#pragma once

#include "platform/Geometry.h"

namespace kovo {

// The device's main screen. Its bounds are 320 x 568 points until the
// desktop host (or a test) sets the window's size. Main thread only.
class Screen {
 public:
  static Rect mainBounds();
  static void setMainBounds(Rect bounds);
};

}  // namespace kovo
