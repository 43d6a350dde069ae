#include "core/client/ConnectCallback.h"

#include "core/client/ClientCodes.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"

namespace KovoCloud {

ConnectCallback& ConnectCallback::Instance() {
  // Never destroyed: a channel's thread may still call it at process exit.
  static ConnectCallback* instance = new ConnectCallback();
  return *instance;
}

void ConnectCallback::Arm(KCloudClient* client, ConnectAckListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  client_ = client;
  listener_ = listener;
}

void ConnectCallback::Forget(KCloudClient* client) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ == client) {
    client_ = nullptr;
    listener_ = nullptr;
  }
}

bool ConnectCallback::OnData(const unsigned char* data, uint64_t length) {
  if (data != nullptr && length > 0 && data[0] != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    userId_.assign(reinterpret_cast<const char*>(data), length);
    // A text that carries its NUL inside the length ends there.
    userId_.resize(userId_.find('\0') == std::string::npos ? userId_.size() : userId_.find('\0'));
  }
  return true;
}

void ConnectCallback::Error(int32_t code, const char* text) {
  ConnectAckListener* listener;
  KCloudClient* client;
  std::string userId;
  {
    // The listener waits for one result only; later ones take the
    // exception path.
    std::lock_guard<std::mutex> lock(mutex_);
    listener = listener_;
    listener_ = nullptr;
    client = client_;
    userId = userId_;
  }
  if (client == nullptr) return;
  if (code != 0) {
    if (listener != nullptr) {
      listener->OnConnectAck(code, text != nullptr ? text : "");
    } else {
      client->OnConnectFailed(code);
    }
    client->SetConnected(false);
    return;
  }
  // The requests that follow go out on the channel that answered.
  client->AwaitConnectingChannel();
  const int32_t status = client->SetUserId(userId) ? 0 : ClientCode::kStoreUnavailable;
  if (listener != nullptr) {
    listener->OnConnectAck(status, userId.c_str());
  } else {
    client->OnConnectFailed(status);
  }
  client->SetConnected(true);
  client->DownloadAccounts();
}

}  // namespace KovoCloud
