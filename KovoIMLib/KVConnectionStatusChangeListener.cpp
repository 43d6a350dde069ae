/*
 * Passes the core's connection exceptions to the facade while it still lives. Keeps a weak
 * reference to the status delegate behind a mutex, which the facade's exception step reads.
 */
#include "KovoIMLib/KVConnectionStatusChangeListener.h"

#include "KovoIMLib/KVIMClient.h"

void KVConnectionStatusChangeListener::OnConnectException(int32_t code, const char* /*text*/) {
  // Once the facade is gone, the exception is dropped.
  if (auto facade = client_.lock()) facade->hearConnectionException(code);
}

void KVConnectionStatusChangeListener::setDelegate(
    std::weak_ptr<KVConnectionStatusChangeDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Records whether a live delegate was given, so hasDelegate is false both after an empty pointer
  // is set and once a set delegate has expired.
  delegateSet_ = !delegate.expired();
  delegate_ = std::move(delegate);
}

std::shared_ptr<KVConnectionStatusChangeDelegate> KVConnectionStatusChangeListener::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

bool KVConnectionStatusChangeListener::hasDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegateSet_ && !delegate_.expired();
}
