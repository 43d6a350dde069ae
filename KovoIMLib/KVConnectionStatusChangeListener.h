#pragma once

#include <memory>
#include <mutex>

#include "core/client/Listeners.h"

class KVConnectionStatusChangeDelegate;
class KVIMClient;

// The adapter of the core's exception listener: every status event of the
// channel. OnConnectException (on the core's thread) only copies the code
// and continues on the main queue in the facade, after the logins' answers
// the core gave before it (KVIMClient::hearConnectionException). Holds its
// own reference to the connection-status delegate (not owned), which the
// exception step tells.
class KVConnectionStatusChangeListener : public KovoCloud::ExceptionListener {
 public:
  explicit KVConnectionStatusChangeListener(std::weak_ptr<KVIMClient> client)
      : client_(std::move(client)) {}
  ~KVConnectionStatusChangeListener() override = default;

  // The text is not used.
  void OnConnectException(int32_t code, const char* text) override;

  void setDelegate(std::weak_ptr<KVConnectionStatusChangeDelegate> delegate);
  std::shared_ptr<KVConnectionStatusChangeDelegate> delegate() const;
  bool hasDelegate() const;

 private:
  const std::weak_ptr<KVIMClient> client_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::weak_ptr<KVConnectionStatusChangeDelegate> delegate_;
  bool delegateSet_ = false;
};
