#include "KovoIMLib/KVConnectAckListener.h"

#include <utility>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVListenerAdapter.h"

void KVConnectAckListener::OnConnectAck(int32_t status, const char* text) {
  std::optional<std::string> copied = KVTextFromCore(text);
  uint64_t connect;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connect = answering_;
  }
  kovo::DispatchQueue::main().async([client = client_, connect, status, copied] {
    if (auto facade = client.lock()) facade->handleConnectAck(connect, status, copied);
  });
}

uint64_t KVConnectAckListener::beginConnect(Callbacks callbacks) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_ = std::move(callbacks);
  latest_ = answering_ = ++numbered_;
  return latest_;
}

uint64_t KVConnectAckListener::beginReconnect(std::function<void(const std::string&)> success,
                                              std::function<void(KVErrorCode)> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.success = std::move(success);
  callbacks_.error = std::move(error);
  latest_ = answering_ = ++numbered_;
  return latest_;
}

void KVConnectAckListener::end() {
  Callbacks dropped;  // the application's blocks go outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  dropped = std::exchange(callbacks_, Callbacks{});
  latest_ = ++numbered_;
  answering_ = 0;
}

bool KVConnectAckListener::isLatest(uint64_t connect) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connect != 0 && connect == latest_;
}

std::optional<KVConnectAckListener::Callbacks> KVConnectAckListener::takeCallbacks(uint64_t connect) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connect == 0 || connect != latest_) return std::nullopt;
  return std::exchange(callbacks_, Callbacks{});
}
