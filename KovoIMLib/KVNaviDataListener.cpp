/*
 * Hands the core's navigation reply text to the delegate; the delegate pointer is kept under a
 * mutex.
 */
#include "KovoIMLib/KVNaviDataListener.h"

#include "KovoIMLib/KVIMClientReceiveNaviDataDelegate.h"
#include "KovoIMLib/KVListenerAdapter.h"

void KVNaviDataListener::OnNaviData(const char* xml) {
  // The delegate is copied under the lock and called outside it, so it stays alive through the
  // call and setDelegate never waits on a running callback.
  std::shared_ptr<KVIMClientReceiveNaviDataDelegate> target = delegate();
  if (!target) return;
  std::optional<std::string> text = KVTextFromCore(xml);
  if (text) target->OnNaviData(*text);
}

void KVNaviDataListener::setDelegate(std::shared_ptr<KVIMClientReceiveNaviDataDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<KVIMClientReceiveNaviDataDelegate> KVNaviDataListener::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}
