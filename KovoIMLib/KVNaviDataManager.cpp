/*
 * Caches navigation data: one process-wide instance, made lazily under g_instanceMutex, becomes
 * the listener's delegate. Each refresh is parsed, kept in memory, stored as text in the user
 * defaults, and passed to a copy of the observer list. getNaviData serves the memory copy, or else
 * parses the stored text once and keeps the result.
 */
#include "KovoIMLib/KVNaviDataManager.h"

#include <algorithm>

#include "KovoIMLib/KVNaviDataInfo.h"
#include "KovoIMLib/KVNaviDataListener.h"
#include "KovoIMLib/KVNaviObserver.h"
#include "platform/UserDefaults.h"

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<KVNaviDataManager>& InstanceSlot() {
  static auto* slot = new std::shared_ptr<KVNaviDataManager>();  // lives for the process
  return *slot;
}

}  // namespace

KVNaviDataManager& KVNaviDataManager::sharedInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  std::shared_ptr<KVNaviDataManager>& slot = InstanceSlot();
  // Created under the lock, so concurrent first calls share one instance. The constructor is
  // private, hence reset(new) here.
  if (!slot) slot.reset(new KVNaviDataManager());
  return *slot;
}

void KVNaviDataManager::resetForTesting() {
  // An adapter that still points at the old cache keeps it alive until the
  // adapter is dropped or given the next cache.
  std::shared_ptr<KVNaviDataManager> old;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  old = std::exchange(InstanceSlot(), nullptr);
}

void KVNaviDataManager::setNaviDataDelegateListener(KVNaviDataListener* listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receiveNaviListener_ = listener;
  }
  // shared_from_this needs this cache to be owned by a shared_ptr, which sharedInstance ensures.
  // The delegate is set outside mutex_.
  if (listener != nullptr) listener->setDelegate(shared_from_this());
}

KVNaviDataListener* KVNaviDataManager::receiveNaviListener() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receiveNaviListener_;
}

void KVNaviDataManager::OnNaviData(const std::string& xml) {
  std::shared_ptr<const KVNaviDataInfo> info = KVNaviDataInfo::decodeWithXmlString(xml);
  std::vector<std::shared_ptr<KVNaviObserver>> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new data is in memory before the text is stored and observers are told, so a concurrent
    // getNaviData already sees it.
    naviData_ = info;
    // The list is copied so that observers are called outside the lock and may add or remove
    // observers during the call.
    observers = observerArray_;
  }
  kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  defaults.setObject(kNaviDataKey, xml);
  defaults.synchronize();
  for (const auto& observer : observers) observer->OnNaviDataRefresh(info);
}

std::shared_ptr<const KVNaviDataInfo> KVNaviDataManager::getNaviData() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (naviData_) return naviData_;
  }
  std::optional<std::string> stored = kovo::UserDefaults::standard().stringForKey(kNaviDataKey);
  // An empty stored text counts as no data.
  if (!stored || stored->empty()) return nullptr;
  // The stored text is parsed outside the lock.
  std::shared_ptr<const KVNaviDataInfo> info = KVNaviDataInfo::decodeWithXmlString(*stored);
  std::lock_guard<std::mutex> lock(mutex_);
  // A refresh that landed meanwhile is newer than the stored text.
  if (!naviData_) naviData_ = info;
  return naviData_;
}

void KVNaviDataManager::addNaviObserver(std::shared_ptr<KVNaviObserver> observer) {
  // A null observer is ignored.
  if (!observer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  observerArray_.push_back(std::move(observer));
}

void KVNaviDataManager::removeNaviObserver(const KVNaviObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Observers are matched by address.
  observerArray_.erase(std::remove_if(observerArray_.begin(), observerArray_.end(),
                                      [observer](const auto& o) { return o.get() == observer; }),
                       observerArray_.end());
}
