/*
 * Delivers named notifications to registered blocks, filtered by name and sender. Records live in
 * one mutex-guarded list. post copies the matching records under the lock and runs their blocks
 * after releasing it, so blocks may add, remove or post. Weak records end once their owner expires
 * and keep the owner alive during each call. The atomic removed flag lets a post already in
 * progress skip records removed meanwhile.
 */
#include "platform/NotificationCenter.h"

#include <atomic>

namespace kovo {

struct NotificationCenter::Record {
  std::string name;
  const void* sender = nullptr;
  Block block;
  bool weak = false;
  // Only set for weak records; post prunes the record once this expires.
  std::weak_ptr<void> owner;
  // The owner's address at registration, used only by removeObserver(owner) calls. Plain records
  // keep null here, so those calls never match them.
  const void* ownerKey = nullptr;
  std::atomic<bool> removed{false};

  // An empty name matches every notification, and a null sender matches every object. Example:
  // name "" with a null sender receives everything.
  bool matches(const Notification& n) const {
    return (name.empty() || name == n.name) && (!sender || sender == n.object.get());
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static std::once_flag once;
  static NotificationCenter* center = nullptr;
  // Created once, thread-safely, and never deleted.
  std::call_once(once, [] { center = new NotificationCenter; });
  return *center;
}

NotificationCenter::Token NotificationCenter::add(std::shared_ptr<Record> record) {
  // A record with an empty block is not stored, and the caller gets a null token.
  if (!record->block) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
  // The record itself serves as the token, and removal by token compares by address.
  return record;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          const void* sender, Block block) {
  auto record = std::make_shared<Record>();
  record->name = name;
  record->sender = sender;
  record->block = std::move(block);
  return add(std::move(record));
}

NotificationCenter::Token NotificationCenter::addObserver(const std::weak_ptr<void>& owner,
                                                          const std::string& name,
                                                          const void* sender, Block block) {
  std::shared_ptr<void> alive = owner.lock();
  // An owner that has already expired registers nothing and returns a null token.
  if (!alive) return nullptr;
  auto record = std::make_shared<Record>();
  record->name = name;
  record->sender = sender;
  record->block = std::move(block);
  record->weak = true;
  record->owner = owner;
  record->ownerKey = alive.get();
  return add(std::move(record));
}

void NotificationCenter::removeWhere(const std::function<bool(const Record&)>& match) {
  // Declared before the lock, so the removed records, and the blocks they hold, are destroyed
  // after the mutex is released. Any destructor they trigger may then call back into the center.
  std::vector<std::shared_ptr<Record>> gone;  // blocks die outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = records_.begin(); it != records_.end();) {
    if (match(**it)) {
      (*it)->removed = true;
      gone.push_back(std::move(*it));
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
}

void NotificationCenter::removeObserver(const Token& token) {
  if (!token) return;
  removeWhere([&](const Record& r) { return &r == token.get(); });
}

void NotificationCenter::removeObserver(const void* owner) {
  if (!owner) return;
  removeWhere([&](const Record& r) { return r.ownerKey == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name,
                                        const void* sender) {
  if (!owner) return;
  removeWhere([&](const Record& r) {
    // The name must match exactly, so an empty name here only matches records registered with an
    // empty name. A null sender matches every sender.
    return r.ownerKey == owner && r.name == name && (!sender || r.sender == sender);
  });
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object,
                              Json userInfo) {
  post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Record>> matching;
  std::vector<std::shared_ptr<Record>> dead;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = records_.begin(); it != records_.end();) {
      // Records whose owners have expired are pruned here, during a post, even if they do not
      // match it.
      if ((*it)->weak && (*it)->owner.expired()) {
        (*it)->removed = true;
        dead.push_back(std::move(*it));
        it = records_.erase(it);
        continue;
      }
      // The copies keep matching records alive even if they are removed before their call.
      if ((*it)->matches(notification)) matching.push_back(*it);
      ++it;
    }
  }
  for (const auto& record : matching) {
    // Skips records removed after collection, including by an earlier block in this same post.
    // Observers added during the post are not called for it.
    if (record->removed) continue;
    if (record->weak) {
      // Keeps the owner alive for the length of its call.
      std::shared_ptr<void> owner = record->owner.lock();
      // The owner may expire between the prune above and this call.
      if (!owner) continue;
      record->block(notification);
    } else {
      record->block(notification);
    }
  }
}

void NotificationCenter::resetForTesting() {
  // Declared before the lock, as in removeWhere, so the blocks are destroyed after the lock is
  // released.
  std::vector<std::shared_ptr<Record>> gone;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& record : records_) record->removed = true;
  gone.swap(records_);
}

}  // namespace kovo
