#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "core/client/Listeners.h"

class KVIMClient;

// The one adapter of the core's connect-acknowledgement listener, used by
// every connect and reconnect. Each connect or reconnect is numbered when
// it begins, and a sign-out numbers an end; OnConnectAck (on the core's
// thread) takes the number of the connect the core is answering, with a
// copy of its arguments, and continues on the main queue in the facade,
// which it does not keep alive. By then the application may have signed
// out or connected again: an answer whose number is no longer the latest
// belongs to a connect that has ended, and is nobody's to hear.
// Callbacks are one-shot: the answer of the latest connect takes them.
// Everything here sits under a mutex; no callback is called here.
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

  // A connect begins with all three callbacks; the number it is answered
  // under.
  uint64_t beginConnect(Callbacks callbacks);
  // A reconnect begins: only success and error are its own; the
  // token-incorrect callback of the connect before stays.
  uint64_t beginReconnect(std::function<void(const std::string&)> success,
                          std::function<void(KVErrorCode)> error);
  // A sign-out: no connect is answered until the next begins, and the
  // callbacks held are dropped unheard.
  void end();
  // Whether `connect` is still the latest connect (no connect, reconnect
  // or sign-out came after it).
  bool isLatest(uint64_t connect) const;
  // The callbacks of `connect`, leaving the slots empty, when it is the
  // latest connect; none otherwise, and the slots stay.
  std::optional<Callbacks> takeCallbacks(uint64_t connect);

 private:
  const std::weak_ptr<KVIMClient> client_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  Callbacks callbacks_;
  uint64_t numbered_ = 0;  // connects, reconnects and sign-outs numbered so far
  uint64_t latest_ = 0;    // the number of the latest of them
  uint64_t answering_ = 0;  // the connect the core answers now; 0 after a sign-out
};
