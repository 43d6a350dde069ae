/*
 * Boxes a weak reference behind a mutex, so any thread can set it or turn it into a strong one.
 */
#include "KovoIMKit/Utility/KVWeakRef.h"

std::shared_ptr<KVWeakRef> KVWeakRef::refWithObject(const std::shared_ptr<void>& object) {
  auto box = std::make_shared<KVWeakRef>();
  box->setWeakRef(object);
  return box;
}

// Null once the object is gone or when none was set.
std::shared_ptr<void> KVWeakRef::weakRef() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ref_.lock();
}

void KVWeakRef::setWeakRef(const std::shared_ptr<void>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  ref_ = object;
}
