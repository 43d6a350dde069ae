#pragma once

#include <memory>
#include <mutex>

#include "core/client/Listeners.h"

class KVIMClientReceiveNaviDataDelegate;

// The long-lived adapter of the core's navigation-data listener: hands each
// reply text to its delegate (the navigation cache) on the core's thread.
// Made once by the client facade and kept for the process.
class KVNaviDataListener : public KovoCloud::NaviDataListener {
 public:
  KVNaviDataListener() = default;
  ~KVNaviDataListener() override = default;

  // A NULL text, one that is not UTF-8, or no delegate: nothing happens.
  void OnNaviData(const char* xml) override;

  void setDelegate(std::shared_ptr<KVIMClientReceiveNaviDataDelegate> delegate);
  std::shared_ptr<KVIMClientReceiveNaviDataDelegate> delegate() const;

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::shared_ptr<KVIMClientReceiveNaviDataDelegate> delegate_;
};
