#pragma once

#include <functional>

namespace kovo {

// Wall-clock time for the app-facing layers, behind a seam for tests.
class Clock {
 public:
  // Seconds since 1970 with their fraction.
  static double nowSeconds();

  // Test seam: an empty function returns to the real clock. Call before
  // other threads read the clock.
  static void setForTesting(std::function<double()> now);
};

}  // namespace kovo
