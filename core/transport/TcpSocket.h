#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/transport/CircularBuffer.h"
#include "core/transport/Ipv4Address.h"
#include "core/transport/KVSocket.h"

namespace KovoCloud {

// Non-blocking TCP client socket. Its event operations run on the handler's
// thread; SendBuf may be called from any thread: sends from other threads
// and the handler thread's flush share one output lock, and no callback
// (OnDisconnect) runs while it is held.
class TcpSocket : public KVSocket {
 public:
  static constexpr size_t kBlockSize = 20480;
  static constexpr size_t kRingSize = 20480;
  // Full reads that one readable event takes at most (1.25 MiB).
  static constexpr int kReadsPerPass = 64;

  explicit TcpSocket(ISocketHandler& handler);
  ~TcpSocket() override;

  int32_t Close() override;
  bool Ready() override;
  // 0 sent or queued while connected; -3 queued until the connect completes;
  // -2 refused (no descriptor or marked for closing); -1 the send failed.
  int32_t SendBuf(const void* bytes, uint64_t length) override;
  void OnRead() override;
  void OnWrite() override;
  bool ApplySocketOptions() override;
  void OnConnectTimeout() override;
  virtual void OnRawData(const uint8_t* bytes, size_t length) { (void)bytes, (void)length; }

  // Starts a non-blocking connect; true when it completed or is under way.
  // The caller then gives the socket to the handler with Add.
  bool Open(const Ipv4Address& address, const Ipv4Address& bindAddress);
  bool Open(const std::string& host, uint16_t port);

  void SetConnecting(bool value);
  bool Connecting() const { return connecting_.load(); }
  int32_t GetConnectTimeout() const { return connectTimeout_; }
  void SetFlushBeforeClose(bool value) { flushBeforeClose_.store(value); }
  bool GetFlushBeforeClose() const { return flushBeforeClose_.load(); }
  void SetShutdown(int32_t value) { shutdown_.store(value); }
  int32_t GetShutdown() const { return shutdown_.load(); }
  uint64_t GetOutputLength() const { return outputLength_.load(); }

  // Flushes the output list as far as the descriptor takes it.
  void SendFromOutputBuffer();
  // Bytes have arrived on the descriptor that OnRead has not taken yet.
  bool HasUnreadInput() const;

 protected:
  CircularBuffer& InputRing() { return ring_; }

 private:
  struct OutputBlock {
    size_t readOffset = 0;
    size_t writeOffset = 0;
    size_t held = 0;
    std::array<uint8_t, kBlockSize> data;
  };

  // Both need outputMutex_ held.
  void Buffer(const uint8_t* bytes, size_t length);
  // One send() on `fd`, read by the caller under outputMutex_; -1 when it
  // would block or failed (`failed` then set).
  ssize_t TryWrite(int fd, const uint8_t* bytes, size_t length, bool& failed);
  // A send failed: the connection is lost. Called without the lock.
  void OnSendFailure();

  CircularBuffer ring_{kRingSize};
  std::atomic<bool> connecting_{false};
  int32_t connectTimeout_ = 5;
  std::atomic<bool> flushBeforeClose_{true};
  std::atomic<int32_t> shutdown_{0};
  std::unique_ptr<uint8_t[]> readBuffer_;

  // State below is protected by outputMutex_ (outputLength_ is also read
  // without it, as a hint).
  std::mutex outputMutex_;
  std::list<std::unique_ptr<OutputBlock>> output_;
  OutputBlock* lastBlock_ = nullptr;
  std::atomic<uint64_t> outputLength_{0};
};

}  // namespace KovoCloud
