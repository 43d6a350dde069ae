#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace kovo {

// One posted notification: its name, the object that sent it (held for the
// post; observers may filter on its identity) and its user information
// (null when none).
struct Notification {
  std::string name;
  std::shared_ptr<void> object;
  Json userInfo;
};

// An in-process notification centre. `post` calls the matching observers
// synchronously on the posting thread, in the order they were added, never
// while holding the centre's lock, so observers may add, remove and post.
// An observer removed (or whose owner has died) before its turn in a post
// that is under way is not called. Safe from any thread.
class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;
  // Identifies one observation for `removeObserver`.
  using Token = std::shared_ptr<const void>;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes notifications named `name` (every name when empty) from
  // `sender` (any sender when null). The block stays until removed. An
  // empty block is not added (the token is null).
  Token addObserver(const std::string& name, const void* sender, Block block);

  // The same, held weakly: the observation ends by itself when `owner`
  // dies; `removeObserver(owner)` ends all of the owner's observations.
  Token addObserver(const std::weak_ptr<void>& owner, const std::string& name,
                    const void* sender, Block block);

  void removeObserver(const Token& token);
  // Every observation added with this owner.
  void removeObserver(const void* owner);
  // The owner's observations of one name (and sender, when not null).
  void removeObserver(const void* owner, const std::string& name, const void* sender);

  void post(const std::string& name, std::shared_ptr<void> object = nullptr,
            Json userInfo = nullptr);
  void post(const Notification& notification);

  // Test hook: removes every observer.
  void resetForTesting();

 private:
  struct Record;
  Token add(std::shared_ptr<Record> record);
  void removeWhere(const std::function<bool(const Record&)>& match);

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::vector<std::shared_ptr<Record>> records_;
};

}  // namespace kovo
