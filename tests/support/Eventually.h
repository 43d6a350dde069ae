#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace KovoTest {

// Polls (bounded) until `done` holds, turning nothing itself: whatever a
// test's main loop would run stays queued meanwhile.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace KovoTest
