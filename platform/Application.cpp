/*
 * Tracks the active and background phases under one mutex and keeps background tasks with their
 * expiration handlers. Each move to the background bumps an episode count and schedules one expiry
 * timer for it. When that timer fires in the same episode, the handlers run outside the lock and
 * leftover tasks are ended. Returning to the foreground cancels the timer; timers are invalidated
 * outside the lock.
 */
#include "platform/Application.h"

#include <utility>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"

namespace kovo {

Application& Application::shared() {
  // The instance is never destroyed, so the timer callback's captured this stays valid.
  static Application* application = new Application;  // lives for the process
  return *application;
}

Application::State Application::applicationState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(
    std::function<void()> expirationHandler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Identifiers start at 1 and only grow, so kInvalidBackgroundTask (0) is never issued.
  BackgroundTaskIdentifier identifier = nextTask_++;
  tasks_[identifier] = std::move(expirationHandler);
  return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.erase(identifier);
}

size_t Application::backgroundTaskCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

void Application::didEnterBackground() {
  std::shared_ptr<Timer> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kBackground) return;
    state_ = State::kBackground;
    // The episode captured by the timer lets expireTasks ignore a timer from an earlier stay in
    // the background.
    const uint64_t episode = ++episode_;
    previous = std::exchange(expiry_, Timer::scheduled(timeAllowed_, false, [this, episode](Timer&) {
      expireTasks(episode);
    }));
  }
  // The replaced timer is invalidated after the lock is released.
  if (previous) previous->invalidate();
  NotificationCenter::defaultCenter().post(kDidEnterBackgroundNotification);
}

void Application::willEnterForeground() {
  std::shared_ptr<Timer> expiry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kActive) return;
    state_ = State::kActive;
    expiry = std::exchange(expiry_, nullptr);
  }
  if (expiry) expiry->invalidate();
  NotificationCenter::defaultCenter().post(kWillEnterForegroundNotification);
}

void Application::expireTasks(uint64_t episode) {
  std::vector<std::pair<BackgroundTaskIdentifier, std::function<void()>>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns if the app has come back to the foreground, or has moved to the background again,
    // since this timer was set.
    if (episode != episode_ || state_ != State::kBackground) return;
    expiry_.reset();
    // The handlers are copied out so they run without the lock, letting them call
    // endBackgroundTask on the non-recursive mutex.
    due.assign(tasks_.begin(), tasks_.end());
  }
  for (auto& [identifier, handler] : due) {
    if (handler) handler();
  }
  // A task that its handler left running is ended here, as the system would.
  std::vector<BackgroundTaskIdentifier> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : due) {
      // Only tasks that were due and are still present are ended; tasks begun inside a handler are
      // left running.
      if (tasks_.erase(entry.first) != 0) ended.push_back(entry.first);
    }
  }
  for (BackgroundTaskIdentifier identifier : ended) {
    LogFormat(__FILE__, __LINE__, "background task %llu ended at expiry",
              static_cast<unsigned long long>(identifier));
  }
}

void Application::setBackgroundTimeAllowed(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Negative or zero values become 0, so expiry comes as soon as the timer can fire.
  timeAllowed_ = seconds > 0 ? seconds : 0;
}

void Application::resetForTesting() {
  std::shared_ptr<Timer> expiry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kActive;
    // Bumping the episode makes any timer still pending do nothing.
    ++episode_;
    tasks_.clear();
    expiry = std::exchange(expiry_, nullptr);
    timeAllowed_ = kDefaultBackgroundTimeAllowed;
  }
  if (expiry) expiry->invalidate();
}

}  // namespace kovo
