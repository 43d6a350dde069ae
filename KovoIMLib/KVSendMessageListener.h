#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

class KVMessage;

// One-shot adapter of the core's publish acknowledgement for one sent
// message: reports the outcome by the message's local id. Runs on the
// channel's work thread, or on the thread that made the core call when the
// core or the transport refuses it at once.
class KVSendMessageListener : public KVOneShotListener<KovoCloud::PublishAckListener> {
 public:
  using Success = std::function<void(int64_t messageId)>;
  using Error = std::function<void(KVErrorCode code, int64_t messageId)>;

  KVSendMessageListener(std::shared_ptr<KVMessage> message, Success success, Error error)
      : message_(std::move(message)), success_(std::move(success)), error_(std::move(error)) {}

  // The local cache file of an uploaded image: the image content names it
  // again once the send is answered.
  void setSavedImageUrl(std::optional<std::string> url) { savedImageUrl_ = std::move(url); }

  void OnAck(int32_t status) override;

 private:
  const std::shared_ptr<KVMessage> message_;
  const Success success_;
  const Error error_;
  std::optional<std::string> savedImageUrl_;
};
