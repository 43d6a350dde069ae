/*
 * Gives wall-clock seconds from the system clock, or from the function a test installed, which
 * answers every call while it is non-empty.
 */
#include "platform/Clock.h"

#include <chrono>

namespace kovo {
namespace {
std::function<double()> g_now;
}

double Clock::nowSeconds() {
  if (g_now) return g_now();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

void Clock::setForTesting(std::function<double()> now) { g_now = std::move(now); }

}  // namespace kovo
