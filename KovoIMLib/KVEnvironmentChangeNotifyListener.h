#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/client/Listeners.h"

// The one adapter of the core's environment-change listener (the core
// keeps the first it gets for the client's life). Holds the completion of
// the last environment change; OnComplete (on the core's thread) calls it
// there, once, outside the lock.
class KVEnvironmentChangeNotifyListener : public KovoCloud::EnvironmentChangeNotifyListener {
 public:
  using Completion = std::function<void(int32_t code, const std::optional<std::string>& data)>;

  KVEnvironmentChangeNotifyListener() = default;
  ~KVEnvironmentChangeNotifyListener() override = default;

  void OnComplete(int32_t code, const char* data) override;
  void setCompletion(Completion completion);

 private:
  // State below is protected by mutex_.
  std::mutex mutex_;
  Completion completion_;
};
