#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

class KVPublicServiceProfile;

// One-shot adapter of a public-service search: the accounts found become
// profiles in the core's order; a failed search passes its code on.
class KVPublicServiceSearchListener : public KVOneShotListener<KovoCloud::AccountListener> {
 public:
  using Success =
      std::function<void(const std::vector<std::shared_ptr<KVPublicServiceProfile>>& profiles)>;
  using Error = std::function<void(KVErrorCode code)>;

  KVPublicServiceSearchListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}

  void OnSuccess(const KovoCloud::CAccountRecord* accounts, int32_t count) override;
  void OnError(int32_t code) override;

 private:
  const Success success_;
  const Error error_;
};
