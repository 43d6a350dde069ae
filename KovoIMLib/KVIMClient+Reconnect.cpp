// Keeping the connection: timed retry, connection exceptions, the
// application's background and foreground phases, network changes and a
// new push device token. Everything here runs on the main queue.
#include <utility>

#include "KovoIMLib/KVConnectAckListener.h"
#include "KovoIMLib/KVConnectionStatusChangeDelegate.h"
#include "KovoIMLib/KVConnectionStatusChangeListener.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

namespace {

// Seconds before the timed attempts of one retry episode.
constexpr double kRetryDelays[] = {1, 5, 10, 30, 60, 180};
constexpr int32_t kRetryCount = static_cast<int32_t>(std::size(kRetryDelays));
constexpr double kConnectTimeout = 120;
constexpr double kSuspendDelay = 120;
constexpr double kEndBackgroundDelay = 1;
constexpr double kReconnectDelay = 0.1;
constexpr double kDeviceTokenReconnectDelay = 0.3;

// Invalidates outside any lock of the caller.
void Cancel(const std::shared_ptr<kovo::Timer>& timer) {
  if (timer) timer->invalidate();
}

// A one-shot main-queue timer that calls `step` on the facade, if it is
// still there.
std::shared_ptr<kovo::Timer> After(double seconds, std::weak_ptr<KVIMClient> client,
                                   void (KVIMClient::*step)()) {
  return kovo::Timer::scheduled(seconds, false, [client, step](kovo::Timer&) {
    if (auto facade = client.lock()) ((*facade).*step)();
  });
}

bool OneOf(int64_t value, std::initializer_list<int64_t> set) {
  for (int64_t v : set) {
    if (v == value) return true;
  }
  return false;
}

void LogReconnectOk(const std::string&) { KV_LOG("IM LIB:reconnect ok"); }
void LogReconnectFail(KVErrorCode status) {
  KV_LOG("IM LIB:reconnect fail with status > %ld", static_cast<long>(status));
}

}  // namespace

// --- Observations --------------------------------------------------------------

void KVIMClient::observeNotifications() {
  kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
  // Observed once however often init runs: a second observation would
  // start a second background task that nobody ends.
  center.removeObserver(this);
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  std::weak_ptr<void> owner = weak;
  center.addObserver(owner, kovo::Application::kDidEnterBackgroundNotification, nullptr,
                     [weak](const kovo::Notification&) {
                       if (auto client = weak.lock()) client->handleAppSuspend();
                     });
  center.addObserver(owner, kovo::Application::kWillEnterForegroundNotification, nullptr,
                     [weak](const kovo::Notification&) {
                       if (auto client = weak.lock()) client->handleAppResume();
                     });
  center.addObserver(owner, kovo::Reachability::kChangedNotification, nullptr,
                     [weak](const kovo::Notification& notification) {
                       if (auto client = weak.lock()) client->networkChanged(notification);
                     });
}

// --- Timed retry -----------------------------------------------------------------

void KVIMClient::startRetry() {
  double delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (retryIndex_ >= kRetryCount || (retryTimer_ && retryTimer_->isValid()) || suspended_ ||
        !currentToken_ || sdkRunningMode_.load() != 1) {
      return;
    }
    delay = kRetryDelays[retryIndex_];
    retryTimer_ = After(delay, weak_from_this(), &KVIMClient::reconnect);
    ++retryIndex_;
  }
  KV_LOG("schedule new timer with internal %g", delay);
}

void KVIMClient::stopRetry() {
  std::shared_ptr<kovo::Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retryIndex_ = 0;
    timer = std::exchange(retryTimer_, nullptr);
  }
  Cancel(timer);
}

void KVIMClient::reconnect() {
  KV_LOG("timer fired");
  cancelTimer(retryTimer_);
  bool suspended, hasToken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended = suspended_;
    hasToken = currentToken_.has_value();
  }
  if (suspended || OneOf(lastStatus_.load(), {ConnectionStatus_SignedOut, ConnectionStatus_KickedOffline,
                                              31011, ConnectionStatus_Connected})) {
    return;
  }
  if (hasToken) reconnect(&LogReconnectOk, &LogReconnectFail);
}

void KVIMClient::reconnect(SuccessBlock success, ErrorBlock error) {
  // Checked and set in one step with the login's number: a connect of the
  // application's on another thread and this retry never both go on. A
  // connect of the application's still unanswered (a network change while
  // it waits, say) is carried on: this login answers it.
  // Its "connecting" is committed in the same step: a sign-out from here on
  // owes "signed out".
  int64_t last = lastStatus_.load();
  const uint64_t login = kvConnectAckListener_->beginReconnect(
      [this, &last] {
        if (!beginConnecting(last, {ConnectionStatus_KickedOffline, ConnectionStatus_SignedOut})) {
          return false;
        }
        teller_.commit(ConnectionStatus_Connecting);
        return true;
      },
      std::move(success), std::move(error));
  if (login == 0) return;
  KV_LOG("%s", "-[KVIMClient reconnect:error:]");
  tellCommitted(statusDelegate(), ConnectionStatus_Connecting);
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  if (currentToken()) {
    std::shared_ptr<kovo::Timer> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = std::exchange(connectTimer_,
                               After(kConnectTimeout, weak, &KVIMClient::connectTimerExpired));
    }
    Cancel(previous);
    reconnectQueue_.asyncAfter(kReconnectDelay, [weak, login] {
      // Signed out, or connected again, meanwhile: that is what stands. A
      // sign-out that comes while this connects waits for it, and ends it.
      auto client = weak.lock();
      if (!client || client->kvConnectAckListener_->connectIfLatest(login, client->currentToken(),
                                                                    client->deviceId())) {
        return;
      }
      kovo::DispatchQueue::main().async([weak] {
        if (auto facade = weak.lock()) facade->tellOwedSignOut();
      });
    });
    return;
  }
  // No connect runs from here on, before anybody hears of it; the
  // connection there is, still up, stays the one whose ends stand. Once a
  // later login or a sign-out has begun (from this one's "connecting"),
  // its status is what stands: nothing of this one is told.
  if (!kvConnectAckListener_->giveUp(login, [this] {
        lastStatus_ = ConnectionStatus_Unconnected;
        teller_.commit(ConnectionStatus_Unconnected);
      })) {
    KV_LOG("reconnect without a token given up: a later login or a sign-out stands");
    tellOwedSignOut();
    return;
  }
  kovo::DispatchQueue::main().async([weak] {
    if (auto client = weak.lock()) client->stopRetry();
  });
  if (auto attempt = kvConnectAckListener_->attemptOf(login)) {
    attempt->refuse(ConnectionStatus_TokenIncorrect);
  }
  tellCommitted(statusDelegate(), ConnectionStatus_Unconnected);
}

void KVIMClient::connectTimerExpired() {
  clearConnectTimer();
  int64_t expected = ConnectionStatus_Connecting;
  if (lastStatus_.compare_exchange_strong(expected, ConnectionStatus_Unknown)) startRetry();
}

void KVIMClient::clearConnectTimer() { cancelTimer(connectTimer_); }

void KVIMClient::cancelTimer(std::shared_ptr<kovo::Timer>& slot) {
  std::shared_ptr<kovo::Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timer = std::exchange(slot, nullptr);
  }
  Cancel(timer);
}

void KVIMClient::stopAllTimers() {
  for (auto* slot : {&retryTimer_, &connectTimer_, &suspendTimer_, &endBackgroundTimer_}) {
    cancelTimer(*slot);
  }
  endBackgroundTask();
}

// --- Connection exceptions ----------------------------------------------------------

void KVIMClient::handleConnectionException(int32_t code, uint64_t login) {
  KV_LOG("KVConnectionStatusChangeListener ==>%d", code);
  KV_LOG("__global_last_connection_status : %ld", static_cast<long>(lastStatus_.load()));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (suspended_) return;
  }
  // Heard before a later login began (the application's connect or
  // sign-out, a retry, a reconnect), it ended a connection that login
  // leaves behind: it is told to nobody and starts no retry, and that
  // login's own answer decides. A reconnect that gave up before it
  // connected (no token) left the connection as it was: its ends stand.
  const auto stillLatest = [this, login](const std::function<void()>& step) {
    return kvConnectAckListener_->whileNoneSince(login, step);
  };
  const auto ignored = [code] {
    KV_LOG("status %d of a connection a later login left behind, ignored", code);
  };
  if (!stillLatest([] {})) return ignored();
  if (code == 30014 || code == 30013 || code == 30001) {
    KV_LOG("socket 失效，IM Lib重新连接");
    if (!OneOf(lastStatus_.load(), {ConnectionStatus_SignedOut, ConnectionStatus_Connecting,
                                    ConnectionStatus_KickedOffline})) {
      startRetry();
    }
  } else if (code == 30002 || code == 30011) {
    startRetry();
  } else if (code == 33005) {
    stopRetry();
  }
  const int64_t last = lastStatus_.load();
  if (last == ConnectionStatus_Connecting) {
    KV_LOG("is connecting, wait response");
    return;
  }
  // Set in one step with the check that no login has begun since.
  const KVConnectionStatus mapped = ConnectionStatusFromCode(code);
  bool changed = false;
  if (!stillLatest([&] {
        int64_t seen = lastStatus_.load();
        changed = moveStatus(seen, mapped,
                             {ConnectionStatus_SignedOut, ConnectionStatus_KickedOffline, 31011});
        if (changed) teller_.commit(mapped);
      })) {
    return ignored();
  }
  if (changed) tellCommitted(connectionStatusListener().delegate(), mapped);
  notifyWatchKitStatus();
}

// --- Application phases ---------------------------------------------------------------

void KVIMClient::handleAppSuspend() {
  sdkRunningMode_ = 0;
  setEnviromentChangedListener(102, std::nullopt, nullptr);
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  const kovo::Application::BackgroundTaskIdentifier task =
      kovo::Application::shared().beginBackgroundTask([weak] {
        if (auto client = weak.lock()) client->endBackgroundTask();
        KV_LOG("后台超时任务失效");
        KV_LOG("IMLib : background end it.");
      });
  kovo::Application::BackgroundTaskIdentifier previousTask;
  std::shared_ptr<kovo::Timer> previousTimer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previousTask = std::exchange(backgroundTask_, task);
    previousTimer = std::exchange(suspendTimer_, After(kSuspendDelay, weak, &KVIMClient::delaySuspend));
  }
  Cancel(previousTimer);
  // A task of an earlier move that was never ended would otherwise run on.
  if (previousTask != kovo::Application::kInvalidBackgroundTask) {
    kovo::Application::shared().endBackgroundTask(previousTask);
  }
}

void KVIMClient::delaySuspend() {
  KV_LOG("enter delaySuspend");
  cancelTimer(suspendTimer_);
  stopRetry();
  if (sdkRunningMode_.load() == 1) {
    endBackgroundTask();
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_ = false;
    return;
  }
  setEnviromentChangedListener(107, std::nullopt, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_ = true;
  }
  const int64_t last = lastStatus_.load();
  if (last != ConnectionStatus_SignedOut && last != ConnectionStatus_KickedOffline) {
    lastStatus_ = ConnectionStatus_Unconnected;
  }
  KV_LOG("IMLib : Background Task Finished");
  std::shared_ptr<kovo::Timer> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(endBackgroundTimer_, After(kEndBackgroundDelay, weak_from_this(),
                                                        &KVIMClient::delayEndBackgroundTask));
  }
  Cancel(previous);
}

void KVIMClient::delayEndBackgroundTask() {
  KV_LOG("结束后台");
  cancelTimer(endBackgroundTimer_);
  endBackgroundTask();
}

void KVIMClient::endBackgroundTask() {
  kovo::Application::BackgroundTaskIdentifier task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task = std::exchange(backgroundTask_, kovo::Application::kInvalidBackgroundTask);
  }
  if (task != kovo::Application::kInvalidBackgroundTask) {
    kovo::Application::shared().endBackgroundTask(task);
  }
}

void KVIMClient::handleAppResume() {
  sdkRunningMode_ = 1;
  setEnviromentChangedListener(103, std::nullopt, nullptr);
  cancelTimer(suspendTimer_);
  cancelTimer(endBackgroundTimer_);
  stopRetry();
  endBackgroundTask();
  bool wasSuspended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasSuspended = std::exchange(suspended_, false);
  }
  const int64_t last = lastStatus_.load();
  if (wasSuspended) {
    if (!OneOf(last, {ConnectionStatus_SignedOut, ConnectionStatus_KickedOffline, 31011})) {
      reconnect(&LogReconnectOk, &LogReconnectFail);
    }
  } else if (last == ConnectionStatus_Unconnected || last == ConnectionStatus_Unknown) {
    reconnect(&LogReconnectOk, &LogReconnectFail);
  }
}

// --- Network changes ---------------------------------------------------------------------

void KVIMClient::networkChanged(const kovo::Notification& notification) {
  std::shared_ptr<kovo::Reachability> monitor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    monitor = reachability_;
  }
  int64_t status = 1;
  bool known = false;
  if (monitor && notification.object.get() == static_cast<void*>(monitor.get())) {
    status = monitor->currentReachabilityStatus();
    known = true;
  } else if (const kovo::Json* posted = kovo::JsonValue::member(notification.userInfo, "status");
             posted != nullptr && posted->is_number_integer()) {
    // Another monitor's change: the status it posted.
    status = posted->get<int64_t>();
    known = true;
  }
  // Unconnected before the delegate hears of the change: a connect it
  // makes from that call, and the status it is told should the connect be
  // refused, come after. Signed out and kicked stay.
  int64_t last = lastStatus_.load();
  const bool unconnected =
      moveStatus(last, ConnectionStatus_Unconnected,
                 {ConnectionStatus_SignedOut, ConnectionStatus_KickedOffline}, /*whileConnecting=*/true);
  if (unconnected) stopRetry();
  if (known) {
    tellStatus(ConnectionStatusFromCode(status), /*report=*/true);
  } else {
    KV_LOG("Error unknown reachabily obj");
  }
  KV_LOG("AppCurrentEnvironment_NetChanged %ld", static_cast<long>(status));
  // A connect the delegate made goes on: this reconnect is refused then.
  if (unconnected && status != 0) reconnect(&LogReconnectOk, &LogReconnectFail);
}

uint32_t KVIMClient::getCurrentNetworkStatus() const {
  std::shared_ptr<kovo::Reachability> monitor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    monitor = reachability_;
  }
  if (!monitor) monitor = kovo::Reachability::forInternetConnection();
  return static_cast<uint32_t>(monitor->currentReachabilityStatus());
}

// --- Push device token ----------------------------------------------------------------------

void KVIMClient::setDeviceToken(const std::optional<std::string>& deviceToken) {
  if (!deviceToken) {
    KV_LOG("deviceToken类型错误，参考demo的获取deviceToken的处理！");
  } else if (deviceToken->find_first_of("<> ") != std::string::npos) {
    KV_LOG("deviceToken格式错误，参考demo的获取deviceToken的处理！");
  }
  SetDeviceId(deviceToken ? deviceToken->c_str() : "");
  if (!deviceToken || deviceToken->empty() || *deviceToken == deviceId()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceId_ = *deviceToken;
  }
  kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  defaults.setObject("kvDeviceToken", *deviceToken);
  defaults.synchronize();

  reloginWithNewDevice();
}

void KVIMClient::reloginWithNewDevice() {
  // Taken in one step, as a connect takes it. A login under way (a
  // connect made on another thread meanwhile, say) goes on: it takes the
  // new device with it when it has not connected yet, and its answer
  // calls this again when it connected with the old one.
  int64_t last = lastStatus_.load();
  if (!beginConnecting(last, {ConnectionStatus_KickedOffline, ConnectionStatus_SignedOut})) {
    return;
  }
  // The old device signs out (the server stops pushing to it) and the same
  // user signs in again with the new one, with the token in force: a
  // re-login, not the user's sign-out, so nothing of theirs ends, and what
  // is stored for them (a pull answer being delivered) is still heard.
  if (last == ConnectionStatus_Connected) DisconnectForRelogin(4);
  kvConnectAckListener_->forgetConnection();
  // Unless signed out meanwhile.
  int64_t connecting = ConnectionStatus_Connecting;
  lastStatus_.compare_exchange_strong(connecting, ConnectionStatus_Unconnected);
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  kovo::DispatchQueue::main().asyncAfter(kDeviceTokenReconnectDelay, [weak] {
    if (auto client = weak.lock()) client->reconnect();
  });
}
