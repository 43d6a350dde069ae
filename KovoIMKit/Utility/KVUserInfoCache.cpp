/*
 * Keeps users and per-group members in dictionaries owned by one serial queue: inserts are queued
 * with async, reads and clears wait with sync, and every user is copied on the way in and again on
 * the way out. A fetch that misses asks the application's data source outside the queue. The
 * answer comes back through insertAnswer, tagged with the generation read at the fetch, so a
 * clearCache in between throws it away.
 */
#include "KovoIMKit/Utility/KVUserInfoCache.h"

#include "KovoIMKit/KVIM.h"
#include "KovoIMKit/KVIMGroupUserInfoDataSource.h"
#include "KovoIMKit/KVIMUserInfoDataSource.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"

namespace {

// Returns a mutable copy so callers can change the user without touching the stored one; null
// stays null.
std::shared_ptr<KVUserInfo> CopyOf(const std::shared_ptr<const KVUserInfo>& user) {
  return user ? std::make_shared<KVUserInfo>(*user) : nullptr;
}

}  // namespace

KVUserInfoCache& KVUserInfoCache::sharedCache() {
  // Never deleted, so data-source answers arriving late in the process still find the cache.
  static auto* cache = new KVUserInfoCache();  // lives for the process
  return *cache;
}

KVUserInfoCache::KVUserInfoCache() : queue_("com.kovocloud.userInfoQueue") {}

void KVUserInfoCache::insertOrUpdateUserInfo(const std::shared_ptr<KVUserInfo>& user,
                                             const std::string& userId) {
  if (!user || userId.empty()) return;
  // Copied here, on the caller's thread, so later changes to the caller's object do not reach the
  // cache.
  auto copy = std::make_shared<const KVUserInfo>(*user);
  queue_.async([this, copy, userId] { users_[userId] = copy; });
}

void KVUserInfoCache::insertOrUpdateGroupUserInfo(const std::shared_ptr<KVUserInfo>& user,
                                                  const std::string& userId,
                                                  const std::string& groupId) {
  if (!user || userId.empty() || groupId.empty()) return;
  auto copy = std::make_shared<const KVUserInfo>(*user);
  queue_.async([this, copy, userId, groupId] { groupUsers_[groupId][userId] = copy; });
}

std::shared_ptr<KVUserInfo> KVUserInfoCache::fetchUserInfo(const std::string& userId) {
  std::shared_ptr<const KVUserInfo> cached;
  uint64_t generation = 0;
  queue_.sync([&] {
    generation = generation_;
    auto found = users_.find(userId);
    if (found != users_.end()) cached = found->second;
  });
  // The data source is called after the sync block has returned: a source that fetched again from
  // inside would otherwise block on the queue it is already running on.
  if (!cached) {
    if (auto source = KVIM::sharedKVIM().userInfoDataSource()) {
      source->getUserInfoWithUserId(userId, [generation, userId](const std::shared_ptr<KVUserInfo>& user) {
        // Kept under the id that was asked for, whatever the user's own.
        sharedCache().insertAnswer(generation, user, userId, std::nullopt);
      });
    }
  }
  return CopyOf(cached);
}

std::shared_ptr<KVUserInfo> KVUserInfoCache::fetchGroupUserInfo(const std::string& userId,
                                                                const std::string& groupId) {
  std::shared_ptr<const KVUserInfo> cached;
  uint64_t generation = 0;
  queue_.sync([&] {
    generation = generation_;
    auto group = groupUsers_.find(groupId);
    if (group == groupUsers_.end()) return;
    auto found = group->second.find(userId);
    if (found != group->second.end()) cached = found->second;
  });
  if (!cached) {
    if (auto source = KVIM::sharedKVIM().groupUserInfoDataSource()) {
      source->getUserInfoWithUserId(
          userId, groupId, [generation, userId, groupId](const std::shared_ptr<KVUserInfo>& user) {
            sharedCache().insertAnswer(generation, user, userId, groupId);
          });
    }
  }
  return CopyOf(cached);
}

void KVUserInfoCache::insertAnswer(uint64_t generation, const std::shared_ptr<KVUserInfo>& user,
                                   const std::string& userId,
                                   const std::optional<std::string>& groupId) {
  // An answer without a user id, or for an empty requested id or group, is dropped.
  if (!user || !user->userId || userId.empty() || (groupId && groupId->empty())) return;
  auto copy = std::make_shared<const KVUserInfo>(*user);
  queue_.async([this, generation, copy, userId, groupId] {
    // A clear (a sign-out, another user) came between the fetch and its
    // answer: the answer is the earlier user's.
    if (generation != generation_) return;
    if (groupId) {
      groupUsers_[*groupId][userId] = copy;
    } else {
      users_[userId] = copy;
    }
  });
}

void KVUserInfoCache::clearCache() {
  // Waits behind every insert queued before it, so those are cleared too; the generation step
  // discards answers to earlier fetches still on their way.
  queue_.sync([this] {
    users_.clear();
    groupUsers_.clear();
    ++generation_;
  });
}
