#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KovoIMLib/KVIMClientReceiveNaviDataDelegate.h"

class KVNaviDataInfo;
class KVNaviDataListener;
class KVNaviObserver;

// The navigation data cache: keeps the last reply text in the user
// defaults under "KV_NAVIDATAINFO_KEY", its parsed form in memory, and
// tells its observers of every refresh. Refreshes arrive on the core's
// thread; reads come from any thread. The data and the observer list sit
// under one mutex, and observers are called outside it.
class KVNaviDataManager : public KVIMClientReceiveNaviDataDelegate,
                          public std::enable_shared_from_this<KVNaviDataManager> {
 public:
  static constexpr const char* kNaviDataKey = "KV_NAVIDATAINFO_KEY";

  static KVNaviDataManager& sharedInstance();
  // Test-only: a fresh cache (no data in memory, no observer).
  static void resetForTesting();

  // Keeps the adapter (which lives for the process) and makes this cache
  // its delegate.
  void setNaviDataDelegateListener(KVNaviDataListener* listener);
  KVNaviDataListener* receiveNaviListener() const;

  // A refresh: parse, keep, store the text as received, tell every
  // observer in order (an observer added twice is told twice).
  void OnNaviData(const std::string& xml) override;

  // The data in memory, else the data parsed from the stored text (then
  // kept), else none.
  std::shared_ptr<const KVNaviDataInfo> getNaviData();

  void addNaviObserver(std::shared_ptr<KVNaviObserver> observer);
  // Removes every occurrence.
  void removeNaviObserver(const KVNaviObserver* observer);

 private:
  KVNaviDataManager() = default;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  KVNaviDataListener* receiveNaviListener_ = nullptr;
  std::shared_ptr<const KVNaviDataInfo> naviData_;
  std::vector<std::shared_ptr<KVNaviObserver>> observerArray_;
};
