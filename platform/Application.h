#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kovo {

class Timer;

// The application's phases as the platform tells them: active in the
// foreground or in the background, the two notifications that mark the
// moves, and background tasks that ask for time to finish work after the
// move to the background.
//
// The desktop host drives the phases (its window hidden or shown); tests
// drive them directly. `didEnterBackground` and `willEnterForeground` post
// their notification synchronously on the calling thread, which must be the
// main thread, on the default notification centre with no object. In the
// background the tasks still running get `backgroundTimeAllowed` seconds on
// the dispatch clock; then each one's expiration handler runs on the main
// queue, and a task its handler leaves running is ended by the platform.
// Every member is safe from any thread.
class Application {
 public:
  static constexpr const char* kDidEnterBackgroundNotification =
      "UIApplicationDidEnterBackgroundNotification";
  static constexpr const char* kWillEnterForegroundNotification =
      "UIApplicationWillEnterForegroundNotification";

  using BackgroundTaskIdentifier = uint64_t;
  static constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;
  static constexpr double kDefaultBackgroundTimeAllowed = 180;

  enum class State { kActive, kBackground };

  static Application& shared();

  State applicationState() const;

  // A new task (never kInvalidBackgroundTask). The handler may be empty.
  BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
  // Ends a running task; unknown or ended identifiers are ignored.
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  size_t backgroundTaskCount() const;

  // Phase moves (main thread). A move to the phase already in force posts
  // nothing.
  void didEnterBackground();
  void willEnterForeground();

  // Seconds a task may run in the background (applies from the next move).
  void setBackgroundTimeAllowed(double seconds);

  // Test hook: active, no task, no pending expiry, the default time.
  void resetForTesting();

 private:
  Application() = default;
  void expireTasks(uint64_t backgroundEpisode);

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  State state_ = State::kActive;
  uint64_t episode_ = 0;  // counts moves to the background
  BackgroundTaskIdentifier nextTask_ = 1;
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks_;
  std::shared_ptr<Timer> expiry_;
  double timeAllowed_ = kDefaultBackgroundTimeAllowed;
};

}  // namespace kovo
