#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/DispatchQueue.h"

class KVGroupInfo;

// The kit's in-memory cache of groups, filled only by the application.
//
// Thread contract: every member may be called from any thread except a
// block running on the cache's own queue. The dictionary is touched only on
// the serial queue "com.kovocloud.groupInfoQueue": inserts are queued,
// reads and clears wait for the queue. Groups go in and come out as copies.
class KVGroupCache {
 public:
  static KVGroupCache& shareInstace();

  // A missing group or an empty id stores nothing.
  void insertOrUpdateGroup(const std::shared_ptr<KVGroupInfo>& group, const std::string& groupId);
  std::shared_ptr<KVGroupInfo> getGroupByGroupId(const std::string& groupId);
  void clearCache();

  KVGroupCache(const KVGroupCache&) = delete;
  KVGroupCache& operator=(const KVGroupCache&) = delete;

 private:
  KVGroupCache();

  const kovo::DispatchQueue queue_;
  // State below is touched only on queue_.
  std::map<std::string, std::shared_ptr<const KVGroupInfo>> groups_;
};
