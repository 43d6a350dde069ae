#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "core/client/Listeners.h"

class KVIMClient;

// The one adapter of the core's connect-acknowledgement listener, used by
// every connect and reconnect. Its callbacks are one-shot: each
// acknowledgement takes them. OnConnectAck (on the core's thread) only
// copies its arguments and continues on the main queue in the facade, which
// it does not keep alive. Callbacks sit under a mutex; none is called here.
class KVConnectAckListener : public KovoCloud::ConnectAckListener {
 public:
  struct Callbacks {
    std::function<void(const std::string& userId)> success;
    std::function<void(KVErrorCode status)> error;
    std::function<void()> tokenIncorrect;
  };

  explicit KVConnectAckListener(std::weak_ptr<KVIMClient> client) : client_(std::move(client)) {}
  ~KVConnectAckListener() override = default;

  void OnConnectAck(int32_t status, const char* text) override;

  // A connect fills all three slots; a reconnect only success and error.
  void setCallbacks(Callbacks callbacks);
  void setSuccessAndError(std::function<void(const std::string&)> success,
                          std::function<void(KVErrorCode)> error);
  // The callbacks held, leaving the slots empty.
  Callbacks takeCallbacks();

 private:
  const std::weak_ptr<KVIMClient> client_;

  // State below is protected by mutex_.
  std::mutex mutex_;
  Callbacks callbacks_;
};
