/*
 * Keeps groups by id in one process-wide map that is touched only on a serial queue. An insert is
 * queued without waiting. A read or clear blocks until the queue reaches it, so it sees every
 * insert queued earlier.
 */
#include "KovoIMKit/Utility/KVGroupCache.h"

#include "KovoIMKit/KVGroupInfo.h"

KVGroupCache& KVGroupCache::shareInstace() {
  static auto* cache = new KVGroupCache();  // lives for the process
  return *cache;
}

KVGroupCache::KVGroupCache() : queue_("com.kovocloud.groupInfoQueue") {}

void KVGroupCache::insertOrUpdateGroup(const std::shared_ptr<KVGroupInfo>& group,
                                       const std::string& groupId) {
  if (!group || groupId.empty()) return;
  // The stored copy keeps later edits to the caller's group out of the cache.
  auto copy = std::make_shared<const KVGroupInfo>(*group);
  queue_.async([this, copy, groupId] { groups_[groupId] = copy; });
}

std::shared_ptr<KVGroupInfo> KVGroupCache::getGroupByGroupId(const std::string& groupId) {
  std::shared_ptr<const KVGroupInfo> cached;
  queue_.sync([&] {
    auto found = groups_.find(groupId);
    if (found != groups_.end()) cached = found->second;
  });
  // The caller gets a fresh copy, so the cached entry can't be altered.
  return cached ? std::make_shared<KVGroupInfo>(*cached) : nullptr;
}

void KVGroupCache::clearCache() {
  queue_.sync([this] { groups_.clear(); });
}
