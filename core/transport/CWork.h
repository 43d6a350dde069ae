#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/transport/Transport.h"

namespace KovoCloud {

class CKvSocket;
class SocketHandler;

// The channel: one messaging connection with its own detached work thread,
// which looks up the server, connects, runs the select loop, reconnects
// after a redirect and frees the channel when it ends. Flags are atomics:
// callers' threads set `destroying` and read the socket while the work
// thread runs. The socket pair is replaced only on the work thread, under
// socketMutex_, and callers take a shared reference to the socket.
class CWork {
 public:
  CWork(const char* appName, const char* deviceId, const char* appId, const char* token,
        ICallback* callback);
  ~CWork();
  CWork(const CWork&) = delete;
  CWork& operator=(const CWork&) = delete;

  // Marks the channel as being destroyed; false when it already was. The
  // caller then sends DISCONNECT when the loop runs (DestroyChannel).
  bool DestoryWork();
  // Closes and frees the socket pair and makes a new one. Work thread.
  void RecreateChannelSocket();
  // Starts the detached work thread; false (logged) when it cannot.
  bool StartKmtpThread();
  // Drops the connect callback, here and in the socket.
  void ResetCallback();

  int64_t GetCreateTime() const { return createTime_.load(); }
  void SetCreateTime(int64_t seconds) { createTime_.store(seconds); }
  int32_t GetReconnectCount() const { return reconnectCount_; }
  const std::string& GetAppName() const { return appName_; }
  const std::string& GetAppId() const { return appId_; }
  const std::string& GetToken() const { return token_; }
  const std::string& GetDeviceId() const { return deviceId_; }
  char* GetHost() { return host_; }
  int32_t* GetPortField() { return &port_; }
  int32_t GetPort() const { return port_; }
  ICallback* GetConnectCallback() const { return connectCallback_.load(); }
  // Set once the connect callback has heard this channel's result: from
  // then on a connect with the same login is no longer "still connecting".
  void MarkConnectAnswered() { connectAnswered_.store(true); }
  bool IsConnectAnswered() const { return connectAnswered_.load(); }
  std::shared_ptr<CKvSocket> GetSocket();
  bool IsRunning() const { return running_.load(); }
  void SetRunning(bool v) { running_.store(v); }
  bool IsReconnect() const { return reconnect_.load(); }
  void SetReconnect(bool v) { reconnect_.store(v); }
  bool IsDestroying() const { return destroying_.load(); }
  bool IsStop() const { return stop_.load(); }
  void SetStop(bool v) { stop_.store(v); }
  int32_t GetStatus() const { return status_.load(); }
  void SetStatus(int32_t code) { status_.store(code); }
  int32_t GetLoopInterval() const { return loopInterval_.load(); }
  void SetLoopInterval(int32_t ms) { loopInterval_.store(ms); }
  // Logged in on the current connection (CONNACK 0, not lost since).
  bool IsLoggedIn() const { return loggedIn_.load(); }
  void SetLoggedIn(bool v) { loggedIn_.store(v); }
  // Logged in, and the connection of that login is still there: what a
  // connect may be given again.
  bool HasLiveLogin();

  // The work thread's body.
  static void* KmtpThread(void* channel);

 private:
  void RunConnections();
  // Takes the socket pair out, closes the socket, waits and detaches it.
  void ReleaseSocket(int32_t waitMs, bool logDelete);

  std::atomic<int64_t> createTime_{0};
  int32_t reconnectCount_ = 0;
  const std::string appName_;
  const std::string appId_;
  const std::string token_;
  const std::string deviceId_;
  char host_[32] = {};
  int32_t port_ = 0;
  std::atomic<ICallback*> connectCallback_;
  std::atomic<bool> connectAnswered_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> reconnect_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> status_{0};
  std::atomic<int32_t> loopInterval_{1000};
  std::atomic<bool> loggedIn_{false};

  // State below is protected by socketMutex_ (written on the work thread).
  std::mutex socketMutex_;
  std::shared_ptr<SocketHandler> handler_;
  std::shared_ptr<CKvSocket> socket_;
};

// --- Seams for tests; production never sets them. -------------------------
// Caps the select loop's real-time wait per pass (milliseconds; 0 restores
// the loop interval), so tests that drive the core's clock need not wait.
void SetSelectTimeoutCapForTesting(int32_t milliseconds);
// Whether a channel is current or any channel is not yet freed (its
// thread has not finished ending it).
bool ChannelExistsForTesting();
// Whether CreateAChannel installs the SIGSEGV logger (default true).
void SetSegvHandlerEnabledForTesting(bool enabled);

}  // namespace KovoCloud
