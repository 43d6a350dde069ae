#include "core/transport/CWork.h"

#include <execinfo.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/transport/CKvSocket.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/FileTransfer.h"
#include "core/transport/NaviLookup.h"
#include "core/transport/SocketHandler.h"
#include "core/transport/TransportState.h"

namespace KovoCloud {
namespace {

// After a pass that handled traffic the loop polls instead of sleeping for
// this long: the next answer usually follows within microseconds (a caller
// publishing again from its result), and a thread woken from sleep costs far
// more than that on a machine whose idle processors are parked. Only where
// the process may run on several processors, and yielding between polls:
// on one processor, polling would hold off the very thread it waits for.
constexpr std::chrono::microseconds kPollAfterTraffic{100};

bool MayRunOnSeveralProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// The current channel. It is recorded before its thread starts and cleared
// (under the lock) before the thread frees it, so a handle equal to it
// under the lock names a live channel.
std::mutex g_channelMutex;
CWork* g_channel = nullptr;

// The channel a work thread runs; null on every other thread.
thread_local CWork* t_channelOfThread = nullptr;

std::atomic<int32_t> g_selectCap{0};
// Channels constructed and not yet destroyed (current or replaced).
std::atomic<int32_t> g_liveChannels{0};
std::atomic<bool> g_segvEnabled{true};

std::string Copy(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// --- SIGSEGV logger: async-signal-safe (write, backtrace_symbols_fd, _exit).
void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDOUT_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void sigroutine(int, siginfo_t* info, void*) {
  char line[64] = "segmentation fault at 0x";
  size_t at = std::strlen(line);
  uintptr_t address = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
  char digits[2 * sizeof address];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[address & 0xF];
    address >>= 4;
  } while (address != 0);
  while (count > 0) line[at++] = digits[--count];
  line[at++] = '\n';
  WriteAll(line, at);
  void* frames[128];
  int depth = backtrace(frames, 128);
  backtrace_symbols_fd(frames, depth, STDOUT_FILENO);
  _exit(1);
}

void InstallSegvHandler() {
  if (!g_segvEnabled.load()) return;
  // backtrace() loads its unwinder on first use; do that now, not in the
  // handler.
  void* warm[1];
  backtrace(warm, 1);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &sigroutine;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, nullptr) != 0) KV_TLOG("cannot register SIGSEGV signal.\n");
}

// The channel named by `handle` when it is the current one: its socket and
// destroying flag, read under the lock.
enum class Lookup { kNoChannel, kNotCurrent, kCurrent };
Lookup FindCurrent(CWork* handle, std::shared_ptr<CKvSocket>* socket, bool* destroying) {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  if (g_channel == nullptr) return Lookup::kNoChannel;
  if (handle == nullptr || handle != g_channel) return Lookup::kNotCurrent;
  *destroying = g_channel->IsDestroying();
  *socket = g_channel->GetSocket();
  return Lookup::kCurrent;
}

}  // namespace

CWork* ChannelOfThisThread() { return t_channelOfThread; }

void SetSelectTimeoutCapForTesting(int32_t milliseconds) { g_selectCap.store(milliseconds); }
void SetSegvHandlerEnabledForTesting(bool enabled) { g_segvEnabled.store(enabled); }

bool ChannelExistsForTesting() {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  return g_channel != nullptr || g_liveChannels.load() > 0;
}

CWork::CWork(const char* appName, const char* deviceId, const char* appId, const char* token,
             ICallback* callback)
    : appName_(Copy(appName)),
      appId_(Copy(appId)),
      token_(Copy(token)),
      deviceId_(Copy(deviceId)),
      connectCallback_(callback) {
  handler_ = std::make_shared<SocketHandler>();
  socket_ = std::make_shared<CKvSocket>(handler_, this);
  ++g_liveChannels;
}

CWork::~CWork() {
  ReleaseSocket(1000, true);
  --g_liveChannels;
}

void CWork::ReleaseSocket(int32_t waitMs, bool logDelete) {
  std::shared_ptr<CKvSocket> socket;
  std::shared_ptr<SocketHandler> handler;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket = std::move(socket_);
    handler = std::move(handler_);
  }
  if (socket) {
    if (logDelete) {
      KV_TLOG("delete pSocket %lx\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(socket.get())));
    }
    socket->Close();
    SleepMilliseconds(waitMs);
    // A caller still sending keeps the socket (and its handler) alive, but
    // it must no longer reach this channel.
    socket->DetachChannel();
  }
}

std::shared_ptr<CKvSocket> CWork::GetSocket() {
  std::lock_guard<std::mutex> lock(socketMutex_);
  return socket_;
}

bool CWork::HasLiveLogin() {
  if (!IsLoggedIn()) return false;
  const std::shared_ptr<CKvSocket> socket = GetSocket();
  return socket && socket->NetValid() && socket->IsConnected();
}

void CWork::ResetCallback() {
  KV_TLOG("set callback as NULL after use it.\n");
  connectCallback_.store(nullptr);
  if (std::shared_ptr<CKvSocket> socket = GetSocket()) socket->ClearConnectCallback();
}

bool CWork::StartKmtpThread() { return StartThread(&CWork::KmtpThread, this); }

bool CWork::DestoryWork() {
  if (destroying_.exchange(true)) {
    KV_TLOG("Channel is destroying.\n");
    return false;
  }
  return true;
}

void CWork::RecreateChannelSocket() {
  ReleaseSocket(500, false);
  auto handler = std::make_shared<SocketHandler>();
  auto socket = std::make_shared<CKvSocket>(handler, this);
  std::lock_guard<std::mutex> lock(socketMutex_);
  handler_ = std::move(handler);
  socket_ = std::move(socket);
  stop_.store(false);
}

void* CWork::KmtpThread(void* argument) {
  auto* channel = static_cast<CWork*>(argument);
  if (channel == nullptr) {
    KV_TLOG("KmtpThread: channel parameter missing\n");
    return nullptr;
  }
  if (channel->IsRunning()) {
    KV_TLOG("Thread is running!!!\n");
    return nullptr;
  }
  // Ends the channel on every way out of the thread.
  struct _destructionkmtpwork {
    CWork* channel;
    ~_destructionkmtpwork() {
      KV_TLOG_AS("~_destructionkmtpwork", "destruction\n");
      {
        std::lock_guard<std::mutex> lock(g_channelMutex);
        if (g_channel == channel) g_channel = nullptr;
      }
      delete channel;
    }
  } holder{channel};
  t_channelOfThread = channel;
  channel->reconnectCount_ = 0;
  channel->RunConnections();
  return nullptr;
}

void CWork::RunConnections() {
  for (;;) {
    KV_TLOG("GetNavData()....\n");
    if (!GetNavData(this)) {
      KV_TLOG("==!!== nav response is incorrect ==!!==\n");
      return;
    }
    if (destroying_.load()) {
      // Destroyed while looking up: it must not log in any more.
      KV_TLOG("channel destroyed before connecting\n");
      return;
    }
    std::shared_ptr<CKvSocket> socket;
    std::shared_ptr<SocketHandler> handler;
    {
      std::lock_guard<std::mutex> lock(socketMutex_);
      socket = socket_;
      handler = handler_;
    }
    if (!socket || !handler) {
      KV_TLOG("failed to create socket or handler\n");
      return;
    }
    socket->SetTimeout(30);
    KV_TLOG(">>> Socket.Open: %s:%d\n", host_, port_);
    ICallback* callback = connectCallback_.load();
    if (!socket->Open(host_, static_cast<uint16_t>(port_))) {
      if (callback != nullptr) {
        MarkConnectAnswered();
        callback->Error(TransportCode::kNoSocket, "failed to create socket");
        ResetCallback();
      }
      KV_TLOG("failed to connect socket\n");
      return;
    }
    handler->Add(socket.get());
    int64_t lastPing = SocketNow();
    KV_TLOG(">>> Enter mainloop\n");
    running_.store(true);
    handler->Select(0, 0);
    const bool pollAfterTraffic = MayRunOnSeveralProcessors();
    std::chrono::steady_clock::time_point pollUntil{};
    while (!stop_.load()) {
      int32_t interval = loopInterval_.load();
      int32_t cap = g_selectCap.load();
      if (cap > 0 && cap < interval) interval = cap;
      if (std::chrono::steady_clock::now() < pollUntil) {
        interval = 0;
        sched_yield();
      }
      if (handler->Select(interval / 1000, (interval % 1000) * 1000) > 0 && pollAfterTraffic) {
        pollUntil = std::chrono::steady_clock::now() + kPollAfterTraffic;
      }
      // A destroyed channel whose connection is gone (closed by the connect
      // ack's time-out, or never closed by the server after DISCONNECT) has
      // nothing left to wait for.
      if (destroying_.load() && handler->GetCount() == 0) break;
      const int64_t now = SocketNow();
      if (now - lastPing >= 180) {
        socket->Ping();
        lastPing = now;
      }
      // An answer that has arrived is never timed out: when a time-out is
      // due while bytes wait unread (the pass was held up), it waits for the
      // next pass, which reads them first. Only then is the socket asked.
      if (socket->TimeoutDue(now) && !socket->HasUnreadInput()) {
        socket->CheckPingResp();
        socket->CheckKmtpConnectState();
        socket->ScanWaittingList();
      }
    }
    KV_TLOG(">>> Leaving mainloop\n");
    loggedIn_.store(false);
    if (destroying_.load()) {
      running_.store(false);
      return;
    }
    if (!reconnect_.load()) {
      if (callback != nullptr) {
        int32_t status = status_.load();
        SleepMilliseconds(1000);
        if (status == EnvironmentCode::kEnteredBackground && connectCallback_.load() != nullptr) {
          MarkConnectAnswered();
          callback->Error(TransportCode::kNetUnavailable, "network unavaliable");
        }
        ResetCallback();
      }
      running_.store(false);
      return;
    }
    if (reconnectCount_++ >= 5) {
      if (callback != nullptr) {
        MarkConnectAnswered();
        callback->Error(TransportCode::kServerUnavailable, "server unavaliable");
        ResetCallback();
      }
      running_.store(false);
      return;
    }
    SleepMilliseconds(5000);
    RecreateChannelSocket();
  }
}

// --- Entry points -------------------------------------------------------------

CWork* CreateAChannel(const char* appName, const char* localPath, const char* deviceId,
                      const char* appId, const char* token, ICallback* callback) {
  int64_t now = SocketNow();
  CWork* existing = nullptr;
  bool replace = false;
  {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    if (g_channel != nullptr && !g_channel->IsDestroying()) {
      int64_t age = now - g_channel->GetCreateTime();
      bool sameLogin = g_channel->GetToken() == Copy(token) && g_channel->GetAppId() == Copy(appId);
      // Only a login whose connection is still there: one whose drop is
      // being told (a connect made as it is heard) is replaced.
      if (age < 3 && sameLogin && g_channel->HasLiveLogin()) {
        existing = g_channel;
        KV_TLOG("channel reuse at %lx,time interval is: %ld s\n\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(existing)),
                static_cast<long>(age));
      } else if (age < 3 && sameLogin && g_channel->GetConnectCallback() == callback &&
                 callback != nullptr && !g_channel->IsConnectAnswered()) {
        // Still connecting with the same login: its result reaches the same
        // callback.
        KV_TLOG("channel reuse at %lx,time interval is: %ld s\n\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_channel)),
                static_cast<long>(age));
        return g_channel;
      } else {
        replace = true;
      }
    }
  }
  if (existing != nullptr) {
    if (callback != nullptr) callback->Error(0, "0");
    return existing;
  }
  if (replace) {
    DestroyChannel(3);
    SleepMilliseconds(1000);
  }
  if (localPath != nullptr && *localPath != '\0') SetLocalPath(localPath);
  auto* channel = new CWork(appName, deviceId, appId, token, callback);
  {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    g_channel = channel;
    channel->SetCreateTime(now);
  }
  KV_TLOG("create channel new at %lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(channel)));
  KV_TLOG("LocalPath is: %s\n", GetLocalPath().c_str());
  InstallSegvHandler();
  if (!channel->StartKmtpThread()) {
    {
      std::lock_guard<std::mutex> lock(g_channelMutex);
      if (g_channel == channel) g_channel = nullptr;
    }
    delete channel;
    if (callback != nullptr) callback->Error(TransportCode::kNoSocket, "failed to create socket");
    return nullptr;
  }
  return channel;
}

void DestroyChannel(int32_t code) {
  KV_TLOG("DestroyChannel for %d\n", code);
  std::shared_ptr<CKvSocket> socket;
  bool disconnect = false;
  {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    if (g_channel == nullptr) return;
    if (!g_channel->DestoryWork()) return;
    socket = g_channel->GetSocket();
    disconnect = g_channel->IsRunning() && socket != nullptr;
  }
  // Outside the lock: a failed send reports through callbacks.
  if (disconnect) socket->SendKmtpDisconnect(code);
}

namespace {

void RefuseNoChannel(const char* operation, ICallback* callback, const char* text) {
  KV_TLOG_AS(operation, "instance was freed\n\n");
  if (callback != nullptr) callback->Error(TransportCode::kNoChannel, text);
  NotifyStatus(TransportCode::kNoChannel, "");
}

// A handle that is not the current channel, or a channel that can no longer
// send: the request ends with 30001 so that its caller can release it.
void RefuseStale(const char* operation, ICallback* callback, const char* why) {
  KV_TLOG_AS(operation, "%s\n\n", why);
  if (callback != nullptr) callback->Error(TransportCode::kNoChannel, "");
}

template <typename Send>
void SendOnChannel(const char* operation, CWork* handle, ICallback* callback, Send send) {
  std::shared_ptr<CKvSocket> socket;
  bool destroying = false;
  switch (FindCurrent(handle, &socket, &destroying)) {
    case Lookup::kNoChannel: RefuseNoChannel(operation, callback, ""); return;
    case Lookup::kNotCurrent: RefuseStale(operation, callback, "channel handle is not current"); return;
    case Lookup::kCurrent: break;
  }
  if (destroying) {
    RefuseStale(operation, callback, "will be destroy, not allow call");
    return;
  }
  if (!socket) {
    RefuseStale(operation, callback, "channel has no connection");
    return;
  }
  send(*socket);
}

}  // namespace

void SendPublish(CWork* channel, const char* topic, const char* targetId, int32_t qos,
                 bool flag, const unsigned char* payload, uint64_t length,
                 ICallback* callback) {
  const char* t = topic != nullptr ? topic : "";
  const char* id = targetId != nullptr ? targetId : "";
  SendOnChannel("SendPublish", channel, callback, [&](CKvSocket& socket) {
    socket.SendKmtpPublish(t, id, qos, flag, payload, length, callback);
  });
}

void SendQuery(CWork* channel, const char* method, const char* targetId, int32_t qos,
               bool flag, const unsigned char* payload, uint64_t length, ICallback* callback) {
  const char* m = method != nullptr ? method : "";
  const char* id = targetId != nullptr ? targetId : "";
  SendOnChannel("SendQuery", channel, callback, [&](CKvSocket& socket) {
    socket.SendKmtpQuery(m, id, qos, flag, payload, length, callback);
  });
}

void NotifyEnvironmentChange(CWork* channel, int32_t code, const char* text, int32_t value,
                             ICallback* callback) {
  std::shared_ptr<CKvSocket> socket;
  bool destroying = false;
  Lookup found;
  {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    if (g_channel == nullptr) {
      found = Lookup::kNoChannel;
    } else if (channel == nullptr || channel != g_channel) {
      found = Lookup::kNotCurrent;
    } else {
      found = Lookup::kCurrent;
      // The code is kept even while destroying: the loop's end reads it.
      g_channel->SetStatus(code);
      destroying = g_channel->IsDestroying();
      socket = g_channel->GetSocket();
    }
  }
  switch (found) {
    case Lookup::kNoChannel:
      RefuseNoChannel("NotifyEnvironmentChange", callback, "channel was freed!");
      return;
    case Lookup::kNotCurrent:
      RefuseStale("NotifyEnvironmentChange", callback, "channel handle is not current");
      return;
    case Lookup::kCurrent: break;
  }
  if (destroying) {
    KV_TLOG_AS("NotifyEnvironmentChange", "will be destroy, not allow call\n");
    return;
  }
  if (socket) socket->NotifyEnvironmentChange(code, text, value, callback);
}

void SetDevInfo(const char* manufacturer, const char* model, const char* osVersion,
                const char* network, const char* carrier) {
  std::string m = Copy(manufacturer), d = Copy(model), o = Copy(osVersion), n = Copy(network),
              c = Copy(carrier);
  KV_TLOG("manufacturer:%s,model:%s,osVersion:%s,network:%s,operator:%s\n", m.c_str(), d.c_str(),
          o.c_str(), n.c_str(), c.c_str());
  std::string text = m + "|" + d + "|" + o + "|" + n + "|" + c;
  ReplaceChar(text, "-", "_");
  SetDeviceInfoText(text);
}

}  // namespace KovoCloud
