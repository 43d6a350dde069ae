#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/DispatchQueue.h"

class KVUserInfo;

// The kit's in-memory cache of users, and of group members per group, as
// the application describes them. On a miss a fetch asks the application's
// data source (of KVIM) and keeps its answer for the next fetch.
//
// Thread contract: every member may be called from any thread except a
// block running on the cache's own queue. The dictionaries are touched only
// on the serial queue "com.kovocloud.userInfoQueue": inserts are queued,
// fetches and clears wait for the queue, so a fetch after an insert from
// the same thread sees it. Data sources are called on the fetching thread,
// outside the queue. Users go in and come out as copies, so no caller
// shares a user object with another thread.
class KVUserInfoCache {
 public:
  static KVUserInfoCache& sharedCache();

  // Stores the user under the id (replacing an earlier entry). A missing
  // user or an empty id stores nothing.
  void insertOrUpdateUserInfo(const std::shared_ptr<KVUserInfo>& user, const std::string& userId);
  void insertOrUpdateGroupUserInfo(const std::shared_ptr<KVUserInfo>& user,
                                   const std::string& userId, const std::string& groupId);

  // The cached user, or none. A miss asks the data source, whose answer
  // (when it names a user with an id) is stored under the requested id for
  // the next fetch; this fetch still answers none.
  std::shared_ptr<KVUserInfo> fetchUserInfo(const std::string& userId);
  std::shared_ptr<KVUserInfo> fetchGroupUserInfo(const std::string& userId,
                                                 const std::string& groupId);

  // Forgets every user and every group member; an answer of the data
  // source to a fetch made before fills nothing.
  void clearCache();

  KVUserInfoCache(const KVUserInfoCache&) = delete;
  KVUserInfoCache& operator=(const KVUserInfoCache&) = delete;

 private:
  KVUserInfoCache();

  // Stores a data source's answer to a fetch made in `generation`, unless
  // the cache was cleared since.
  void insertAnswer(uint64_t generation, const std::shared_ptr<KVUserInfo>& user,
                    const std::string& userId, const std::optional<std::string>& groupId);

  const kovo::DispatchQueue queue_;
  // State below is touched only on queue_.
  std::map<std::string, std::shared_ptr<const KVUserInfo>> users_;
  std::map<std::string, std::map<std::string, std::shared_ptr<const KVUserInfo>>> groupUsers_;
  uint64_t generation_ = 0;  // one more at every clear
};
