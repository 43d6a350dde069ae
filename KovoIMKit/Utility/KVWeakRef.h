#pragma once

#include <memory>
#include <mutex>

// A box holding a weak reference to any object: it reads as none once the
// object is gone. Safe from any thread.
class KVWeakRef {
 public:
  static std::shared_ptr<KVWeakRef> refWithObject(const std::shared_ptr<void>& object);

  std::shared_ptr<void> weakRef() const;
  void setWeakRef(const std::shared_ptr<void>& object);

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<void> ref_;  // protected by mutex_
};
