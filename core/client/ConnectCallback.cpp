#include "core/client/ConnectCallback.h"

#include <functional>
#include <string>
#include <utility>

#include "core/client/ClientCodes.h"
#include "core/client/ClientTransport.h"
#include "core/client/KCloudClient.h"
#include "core/client/ListenerCall.h"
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

namespace {
// Connect results being taken on this thread (a listener may make the
// client go from inside one).
thread_local int t_takingResults = 0;
}  // namespace

void ConnectCallback::Forget(KCloudClient* client) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (client_ != client) return;
  client_ = nullptr;
  listener_ = nullptr;
  // A result being taken on another thread still uses the client.
  if (t_takingResults == 0) idle_.wait(lock, [this] { return taking_ == 0; });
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
    if (client == nullptr) return;
    ++taking_;
  }
  ++t_takingResults;
  struct Taken {
    ConnectCallback& callback;
    ~Taken() {
      --t_takingResults;
      std::lock_guard<std::mutex> lock(callback.mutex_);
      if (--callback.taking_ == 0) callback.idle_.notify_all();
    }
  } taken{*this};
  Take(*client, code, text != nullptr ? text : "");
}

void ConnectCallback::Take(KCloudClient& client, int32_t code, const char* text) {
  // The requests that follow go out on the channel that answered; and a
  // channel that a later connect replaced may still answer, for the user
  // of its own login: that result is not the current connect's.
  const CWork* answering = ClientTransport().ChannelOfThisThread();
  bool current = false;
  uint64_t signIn = 0;
  uint64_t ends = 0;
  bool insideConnect = false;
  std::unique_lock<std::mutex> hold =
      client.HoldForConnectResult(answering, &current, &signIn, &ends, &insideConnect);
  // A login result without a user id (a channel given again at once) is
  // for the user the connect's token is stored for, else the last login's
  // when it was made with the same token.
  std::string userId = client.GetUserId();
  const std::string token = client.TokenDigest();
  ConnectAckListener* listener;
  {
    // The listener waits for one result only; later ones take the
    // exception path.
    std::lock_guard<std::mutex> lock(mutex_);
    if (userId.empty() && token == userIdToken_) userId = userId_;
    if (auto named = namedUsers_.find(answering); named != namedUsers_.end()) {
      userId = std::move(named->second);
      namedUsers_.erase(named);
    }
    if (!current) {
      KV_CLOG("connect result of a channel no longer current (%d), ignored\n", code);
      return;
    }
    // A channel given again at once whose own login result, naming its
    // user, has yet to be taken (it is on its way on the channel's
    // thread): that result answers the listener, not this one, which would
    // name nobody, or another user.
    if (code == 0 && userId.empty() && insideConnect && answering == nullptr) {
      KV_CLOG("channel given again before its login's result; that result answers\n");
      return;
    }
    if (code == 0) {
      userId_ = userId;
      userIdToken_ = token;
    }
    listener = listener_;
    listener_ = nullptr;
  }
  const int32_t status =
      code != 0 ? code : client.SetUserId(userId) ? 0 : ClientCode::kStoreUnavailable;
  hold.unlock();
  // What follows reaches the application's code (listeners, held sends).
  auto finish = [this, &client, code, status, listener, signIn, ends,
                 told = code != 0 ? std::string(text) : userId] {
    // A failed login leaves the client offline before anybody hears of it:
    // a login that its listener makes from the call counts after it.
    if (code != 0) client.SetConnected(false);
    // A successful one counts connected, and the sends made for a user
    // meanwhile go out as the user it names, before anybody hears of it:
    // the listener's code finds the client connected, and what it sends
    // goes out behind them. A later login or an end that came meanwhile
    // stands (nothing is counted), and so does one the listener makes.
    if (code == 0) {
      client.CountConnectedIfStill(signIn, ends);
      client.DecideHeldSends(signIn, true);
    }
    if (listener != nullptr) {
      CallListener("connect", [&] { listener->OnConnectAck(status, told.c_str()); });
    } else {
      client.OnConnectFailed(status);
    }
    {
      // The listener may have made the client go.
      std::lock_guard<std::mutex> lock(mutex_);
      if (client_ != &client) return;
    }
    if (code != 0) {
      // Refused: the sends waiting for this login are refused too, after
      // the listener, which may have connected again: they wait for that
      // login then, and those its listener made wait behind them.
      client.DecideHeldSends(signIn, false);
      return;
    }
    int32_t endedSince = 0;
    if (client.SignInStands(signIn, ends, &endedSince)) {
      // Counted connected, and the listener neither disconnected nor
      // connected again.
      client.DownloadAccounts();
    } else if (endedSince != 0) {
      // The connection given again ended before this success was told, or
      // as it was (on its own thread): whoever heard that end hears it
      // again now, after the success, which it does not outlast.
      client.RetellEnd(endedSince);
    }
  };
  // Given inside the transport's call of a connect on this thread, it waits
  // until that connect has recorded its channel and given its turn back.
  if (insideConnect) {
    client.AfterConnect(std::move(finish));
  } else {
    finish();
  }
}

}  // namespace KovoCloud
