#pragma once

#include <memory>

class KVNaviDataInfo;

// Told each refresh of the navigation data, on the thread that delivers it
// (the core's work thread), never under a lock of the cache.
class KVNaviObserver {
 public:
  virtual ~KVNaviObserver() = default;
  virtual void OnNaviDataRefresh(const std::shared_ptr<const KVNaviDataInfo>& info) = 0;
};
