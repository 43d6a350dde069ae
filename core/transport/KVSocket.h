#pragma once

#include <atomic>
#include <cstdint>

namespace KovoCloud {

class ISocketHandler;

// Base of every socket driven by a SocketHandler. The event operations run
// on the handler's thread (the channel's work thread); the flags below are
// atomics because the protocol client also sends from callers' threads.
// A socket must be destroyed before its handler, never inside its Select.
class KVSocket {
 public:
  explicit KVSocket(ISocketHandler& handler);
  virtual ~KVSocket();
  KVSocket(const KVSocket&) = delete;
  KVSocket& operator=(const KVSocket&) = delete;

  virtual int32_t Close();
  virtual bool Ready();
  virtual int32_t SendBuf(const void* bytes, uint64_t length);
  virtual void OnRead() {}
  virtual void OnWrite() {}
  virtual void OnException();
  virtual void OnDelete() {}
  virtual void OnConnect() {}
  virtual void OnConnectFailed() {}
  virtual bool ApplySocketOptions() = 0;
  virtual void OnDisconnect() {}
  virtual void OnTimeout() {}
  virtual void OnConnectTimeout() {}

  ISocketHandler& GetHandler() { return handler_; }
  int GetSocket() const { return descriptor_.load(); }
  void SetDescriptor(int descriptor) { descriptor_.store(descriptor); }

  void SetCloseAndDelete(bool value = true);
  bool CloseAndDelete() const { return closeAndDelete_.load(); }
  void SetConnected(bool value) { connected_.store(value); }
  bool IsConnected() const { return connected_.load(); }
  void SetLost() { lost_.store(true); }
  bool Lost() const;
  int64_t TimeSinceClose() const;
  void SetCallOnConnect(bool value);
  bool CallOnConnect() const { return callOnConnect_.load(); }

  // Arms (seconds > 0) or disarms (0) the socket's timeout. Handler thread.
  void SetTimeout(int64_t seconds);
  bool HasTimeout() const { return timeoutStart_ >= 1 && timeoutLength_ > 0; }
  bool TimedOut(int64_t now) const {
    return timeoutStart_ > 0 && now - timeoutStart_ > timeoutLength_;
  }
  uint64_t GetUid() const { return uid_; }

  // A new descriptor with ApplySocketOptions applied (not stored), or -1.
  int CreateSocket(int family, int type, const char* protocol);
  bool SetNonblocking(bool on);
  bool SetNonblocking(bool on, int descriptor);
  bool SetSoReuseaddr(bool on);
  bool SetSoKeepalive(bool on);
  // No SIGPIPE on this descriptor. Linux has no per-socket option: sends use
  // MSG_NOSIGNAL instead, so this only reports success there.
  bool SetSoNosigpipe(bool on);
  // The pending error; the errno of getsockopt when it fails itself.
  int SoError();

 private:
  ISocketHandler& handler_;
  std::atomic<int> descriptor_{-1};
  std::atomic<bool> closeAndDelete_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int64_t> closeTime_{0};
  int64_t timeoutStart_ = 0;
  int64_t timeoutLength_ = 0;
  std::atomic<bool> lost_{false};
  uint64_t uid_;
  std::atomic<bool> callOnConnect_{false};
};

// Seconds of the core's monotonic clock; every socket and channel timer
// counts in them, so that none follows the wall clock when it is set.
int64_t SocketNow();

}  // namespace KovoCloud
