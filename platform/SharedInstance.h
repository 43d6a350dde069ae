#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace kovo {

// The process-wide instance of a platform interface: the headless default
// until the desktop host or a test installs another. Safe from any thread.
// Keep one in a function-local static that is never destroyed, so that
// threads still running at exit find it.
template <typename T>
class SharedInstance {
 public:
  using Factory = std::shared_ptr<T> (*)();
  explicit SharedInstance(Factory makeDefault) : makeDefault_(makeDefault) {}

  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!instance_) instance_ = makeDefault_();
    return instance_;
  }

  // Null returns to a fresh default at the next `get`.
  void set(std::shared_ptr<T> instance) {
    std::shared_ptr<T> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = std::exchange(instance_, std::move(instance));
    }
    // The previous instance may die here, outside the lock.
  }

 private:
  const Factory makeDefault_;
  std::mutex mutex_;
  std::shared_ptr<T> instance_;  // protected by mutex_
};

}  // namespace kovo
