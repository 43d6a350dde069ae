#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

// One-shot adapter of one media download: progress, then the local path of
// the downloaded file or the error code. Runs on the core's transfer and
// work threads, or on the caller's for an at-once refusal.
class KVDownFileListener : public KVOneShotListener<KovoCloud::ImageListener> {
 public:
  using Progress = std::function<void(int32_t percent)>;
  using Success = std::function<void(const std::string& path)>;
  using Error = std::function<void(KVErrorCode code)>;

  KVDownFileListener(Progress progress, Success success, Error error)
      : progress_(std::move(progress)), success_(std::move(success)), error_(std::move(error)) {}

  void OnProgress(int32_t percent) override { KVCall(progress_, percent); }
  void OnComplete(int32_t status, const char* text) override;

 private:
  const Progress progress_;
  const Success success_;
  const Error error_;
};
