#include "KovoIMKit/Utility/KVUserInfoCache.h"

#include "KovoIMKit/KVIM.h"
#include "KovoIMKit/KVIMGroupUserInfoDataSource.h"
#include "KovoIMKit/KVIMUserInfoDataSource.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"

namespace {

std::shared_ptr<KVUserInfo> CopyOf(const std::shared_ptr<const KVUserInfo>& user) {
  return user ? std::make_shared<KVUserInfo>(*user) : nullptr;
}

}  // namespace

KVUserInfoCache& KVUserInfoCache::sharedCache() {
  static auto* cache = new KVUserInfoCache();  // lives for the process
  return *cache;
}

KVUserInfoCache::KVUserInfoCache() : queue_("com.kovocloud.userInfoQueue") {}

void KVUserInfoCache::insertOrUpdateUserInfo(const std::shared_ptr<KVUserInfo>& user,
                                             const std::string& userId) {
  if (!user || userId.empty()) return;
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
  queue_.sync([&] {
    auto found = users_.find(userId);
    if (found != users_.end()) cached = found->second;
  });
  if (!cached) {
    if (auto source = KVIM::sharedKVIM().userInfoDataSource()) {
      source->getUserInfoWithUserId(userId, [userId](const std::shared_ptr<KVUserInfo>& user) {
        // Kept under the id that was asked for, whatever the user's own.
        if (user && user->userId) sharedCache().insertOrUpdateUserInfo(user, userId);
      });
    }
  }
  return CopyOf(cached);
}

std::shared_ptr<KVUserInfo> KVUserInfoCache::fetchGroupUserInfo(const std::string& userId,
                                                                const std::string& groupId) {
  std::shared_ptr<const KVUserInfo> cached;
  queue_.sync([&] {
    auto group = groupUsers_.find(groupId);
    if (group == groupUsers_.end()) return;
    auto found = group->second.find(userId);
    if (found != group->second.end()) cached = found->second;
  });
  if (!cached) {
    if (auto source = KVIM::sharedKVIM().groupUserInfoDataSource()) {
      source->getUserInfoWithUserId(
          userId, groupId, [userId, groupId](const std::shared_ptr<KVUserInfo>& user) {
            if (user && user->userId) {
              sharedCache().insertOrUpdateGroupUserInfo(user, userId, groupId);
            }
          });
    }
  }
  return CopyOf(cached);
}

void KVUserInfoCache::clearCache() {
  queue_.sync([this] {
    users_.clear();
    groupUsers_.clear();
  });
}
