#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace kovo {

// Observers held weakly: one that dies leaves the list by itself. Callers
// take a `snapshot` and call the observers outside any lock, so an observer
// may add or remove observers while it is being told. Safe from any thread.
template <typename T>
class WeakObserverList {
 public:
  // Adding an observer that is already in the list changes nothing.
  void add(const std::weak_ptr<T>& observer) {
    std::shared_ptr<T> strong = observer.lock();
    if (!strong) return;
    std::lock_guard<std::mutex> lock(mutex_);
    prune();
    for (const std::weak_ptr<T>& entry : entries_) {
      if (entry.lock() == strong) return;
    }
    entries_.push_back(observer);
  }

  void remove(const T* observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [observer](const std::weak_ptr<T>& entry) {
                                    std::shared_ptr<T> strong = entry.lock();
                                    return !strong || strong.get() == observer;
                                  }),
                   entries_.end());
  }

  // The live observers, in the order they were added.
  std::vector<std::shared_ptr<T>> snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    prune();
    std::vector<std::shared_ptr<T>> live;
    live.reserve(entries_.size());
    for (const std::weak_ptr<T>& entry : entries_) {
      if (std::shared_ptr<T> strong = entry.lock()) live.push_back(std::move(strong));
    }
    return live;
  }

 private:
  void prune() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const std::weak_ptr<T>& entry) { return entry.expired(); }),
                   entries_.end());
  }

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::vector<std::weak_ptr<T>> entries_;
};

}  // namespace kovo
