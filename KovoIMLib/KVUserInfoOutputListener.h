#pragma once

#include <functional>
#include <memory>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

class KVUserInfo;

// One-shot adapter of a user-profile lookup: the three texts become a
// KVUserInfo, or the error code is passed on.
class KVUserInfoOutputListener : public KVOneShotListener<KovoCloud::UserInfoListener> {
 public:
  using Success = std::function<void(const std::shared_ptr<KVUserInfo>& user)>;
  using Error = std::function<void(KVErrorCode code)>;

  KVUserInfoOutputListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}

  void OnSuccess(const char* userId, const char* name, const char* portraitUri) override;
  void OnError(int32_t code) override;

 private:
  const Success success_;
  const Error error_;
};
