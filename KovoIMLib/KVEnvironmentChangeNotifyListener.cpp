#include "KovoIMLib/KVEnvironmentChangeNotifyListener.h"

#include <utility>

#include "KovoIMLib/KVListenerAdapter.h"

// Calls the completion held at the time, at most once for each one set.
void KVEnvironmentChangeNotifyListener::OnComplete(int32_t code, const char* data) {
  Completion completion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking it out under the lock means a second OnComplete finds none, and the call itself runs
    // outside the lock.
    completion = std::exchange(completion_, nullptr);
  }
  KVCall(completion, code, KVTextFromCore(data));
}

void KVEnvironmentChangeNotifyListener::setCompletion(Completion completion) {
  std::lock_guard<std::mutex> lock(mutex_);
  completion_ = std::move(completion);
}
