#include "core/client/ConnectCallback.h"

#include "core/client/ClientCodes.h"
#include "core/client/ClientTransport.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/transport/CoreLog.h"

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
    std::string userId(reinterpret_cast<const char*>(data), length);
    // A text that carries its NUL inside the length ends there.
    userId.resize(userId.find('\0') == std::string::npos ? userId.size() : userId.find('\0'));
    // For the result that follows on the same thread: another channel's
    // answer meanwhile must not change it.
    const CWork* answering = ClientTransport().ChannelOfThisThread();
    std::lock_guard<std::mutex> lock(mutex_);
    namedUsers_[answering] = std::move(userId);
  }
  return true;
}

void ConnectCallback::Error(int32_t code, const char* text) {
  KCloudClient* client;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    client = client_;
  }
  if (client == nullptr) return;
  // The requests that follow go out on the channel that answered; and a
  // channel that a later connect replaced may still answer, for the user
  // of its own login: that result is not the current connect's.
  const CWork* answering = ClientTransport().ChannelOfThisThread();
  bool current = false;
  std::unique_lock<std::mutex> hold = client->HoldForConnectResult(answering, &current);
  ConnectAckListener* listener;
  std::string userId;
  {
    // The listener waits for one result only; later ones take the
    // exception path.
    std::lock_guard<std::mutex> lock(mutex_);
    // A login result without a user id (a channel given again at once, say)
    // is for the user of the last login.
    userId = userId_;
    if (auto named = namedUsers_.find(answering); named != namedUsers_.end()) {
      userId = std::move(named->second);
      namedUsers_.erase(named);
    }
    if (!current) {
      KV_CLOG("connect result of a channel no longer current (%d), ignored\n", code);
      return;
    }
    if (code == 0) userId_ = userId;
    listener = listener_;
    listener_ = nullptr;
  }
  if (code != 0) {
    hold.unlock();
    if (listener != nullptr) {
      listener->OnConnectAck(code, text != nullptr ? text : "");
    } else {
      client->OnConnectFailed(code);
    }
    client->SetConnected(false);
    return;
  }
  const int32_t status = client->SetUserId(userId) ? 0 : ClientCode::kStoreUnavailable;
  hold.unlock();
  if (listener != nullptr) {
    listener->OnConnectAck(status, userId.c_str());
  } else {
    client->OnConnectFailed(status);
  }
  client->SetConnected(true);
  client->DownloadAccounts();
}

}  // namespace KovoCloud
