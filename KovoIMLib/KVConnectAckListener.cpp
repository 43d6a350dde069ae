#include "KovoIMLib/KVConnectAckListener.h"

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVListenerAdapter.h"

void KVConnectAckListener::OnConnectAck(int32_t status, const char* text) {
  std::optional<std::string> copied = KVTextFromCore(text);
  kovo::DispatchQueue::main().async([client = client_, status, copied] {
    if (auto facade = client.lock()) facade->handleConnectAck(status, copied);
  });
}

void KVConnectAckListener::setCallbacks(Callbacks callbacks) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_ = std::move(callbacks);
}

void KVConnectAckListener::setSuccessAndError(std::function<void(const std::string&)> success,
                                              std::function<void(KVErrorCode)> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.success = std::move(success);
  callbacks_.error = std::move(error);
}

KVConnectAckListener::Callbacks KVConnectAckListener::takeCallbacks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(callbacks_, Callbacks{});
}
