/*
 * A non-blocking TCP client socket driven by the handler's select loop. Open starts the connect;
 * OnWrite sees its end through SO_ERROR and flags the socket so the handler's connect check calls
 * OnConnect. When nothing is queued and the socket is connected, SendBuf writes directly.
 * Otherwise bytes go into a list of fixed-size blocks under outputMutex_, which OnWrite drains as
 * the socket becomes writable. Close and both send paths hold outputMutex_, so a write from
 * another thread never uses a descriptor that is being closed.
 */
#include "core/transport/TcpSocket.h"

#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/transport/CoreLog.h"
#include "core/transport/ISocketHandler.h"

namespace KovoCloud {

TcpSocket::TcpSocket(ISocketHandler& handler)
    : KVSocket(handler), readBuffer_(new uint8_t[kRingSize + 1]) {}

TcpSocket::~TcpSocket() = default;

bool TcpSocket::Ready() { return GetSocket() != -1 && !Connecting() && !CloseAndDelete(); }

bool TcpSocket::ApplySocketOptions() {
  SetSoNosigpipe(true);
  SetSoReuseaddr(true);
  // Only the keep-alive result is reported; the other two options are set without a check.
  return SetSoKeepalive(true);
}

bool TcpSocket::Open(const std::string& host, uint16_t port) {
  return Open(Ipv4Address(host, port), Ipv4Address(0));
}

bool TcpSocket::Open(const Ipv4Address& address, const Ipv4Address& bindAddress) {
  if (!address.IsValid()) {
    KV_TLOG("Open, 0, Invalid Ipv4Address\n");
    SetCloseAndDelete(true);
    return false;
  }
  // The count includes sockets still queued or refused in the handler.
  if (GetHandler().GetCount() >= GetHandler().MaxCount()) {
    KV_TLOG("Open, 0, no space left for more sockets\n");
    SetCloseAndDelete(true);
    return false;
  }
  // Clearing the state first also drops any timeout left from an earlier connect.
  SetConnecting(false);
  int fd = CreateSocket(address.GetFamily(), SOCK_STREAM, "tcp");
  if (fd == -1) {
    KV_TLOG("Failed to create socket.\n\n");
    return false;
  }
  if (fd >= FD_SETSIZE) {
    // select() cannot watch it; writing its bit would pass the sets.
    KV_TLOG("Open, 0, descriptor %d beyond select limit\n", fd);
    SetCloseAndDelete(true);
    ::close(fd);
    return false;
  }
  if (!SetNonblocking(true, fd)) {
    SetCloseAndDelete(true);
    ::close(fd);
    KV_TLOG("Failed to set nonblocking for socket.\n\n");
    return false;
  }
  if (bindAddress.GetPort() != 0) {
    (void)::bind(fd, bindAddress.SockAddr(), bindAddress.SockAddrLength());
  }
  // An immediate connect skips the connecting state; the call-on-connect flag lets the handler run
  // OnConnect after adding the socket.
  if (::connect(fd, address.SockAddr(), address.SockAddrLength()) == 0) {
    SetDescriptor(fd);
    KVSocket::SetCallOnConnect(true);
    return true;
  }
  // EINPROGRESS is the usual non-blocking answer: the socket enters the connecting state and the
  // connect timeout is armed.
  if (errno == EINPROGRESS) {
    SetDescriptor(fd);
    SetConnecting(true);
    return true;
  }
  KV_TLOG("connect: failed, %d,%s\n", errno, std::strerror(errno));
  SetCloseAndDelete(true);
  ::close(fd);
  return false;
}

void TcpSocket::SetConnecting(bool value) {
  // An unchanged value returns early, so a running connect timeout is not restarted.
  if (connecting_.load() == value) return;
  connecting_.store(value);
  SetTimeout(value ? GetConnectTimeout() : 0);
}

void TcpSocket::OnWrite() {
  if (Connecting()) {
    int error = SoError();
    // A zero SO_ERROR means the connect succeeded: interest switches to read, and the handler's
    // connect check will flush buffered output and call OnConnect.
    if (error == 0) {
      GetHandler().Set(this, true, false);
      SetConnecting(false);
      KVSocket::SetCallOnConnect(true);
    } else {
      KV_TLOG("tcp: connect failed,%d,%s\n", error, std::strerror(error));
      GetHandler().Set(this, false, false);
      SetConnecting(false);
      SetCloseAndDelete(true);
      OnConnectFailed();
    }
    return;
  }
  SendFromOutputBuffer();
}

ssize_t TcpSocket::TryWrite(int fd, const uint8_t* bytes, size_t length, bool& failed) {
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. One EINTR is retried, and would-block
  // counts as no failure, leaving -1 for the caller to queue.
  ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
  if (n == -1 && errno == EINTR) n = ::send(fd, bytes, length, MSG_NOSIGNAL);
  if (n == -1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    KV_TLOG("send,%d,%s\n", errno, std::strerror(errno));
    failed = true;
  }
  return n;
}

void TcpSocket::OnSendFailure() {
  // Runs only after outputMutex_ is released, so the disconnect callbacks run without the lock.
  OnDisconnect();
  SetCloseAndDelete(true);
  SetFlushBeforeClose(false);
  SetLost();
}

void TcpSocket::SendFromOutputBuffer() {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (output_.empty()) {
      KV_TLOG("OnWrite, %u, Empty output buffer in OnWrite\n",
              static_cast<unsigned>(outputLength_.load()));
    }
    // Close takes the descriptor out under this lock: it stays this
    // socket's for as long as the lock is held.
    const int fd = GetSocket();
    while (!output_.empty() && fd != -1) {
      OutputBlock& block = *output_.front();
      ssize_t n = TryWrite(fd, block.data.data() + block.readOffset, block.held, failed);
      // Would-block or failure ends the drain; a block left partly sent means the socket is full.
      if (n < 1) break;
      block.readOffset += static_cast<size_t>(n);
      block.held -= static_cast<size_t>(n);
      outputLength_ -= static_cast<uint64_t>(n);
      if (block.held > 0) break;
      output_.pop_front();
      if (output_.empty()) lastBlock_ = nullptr;
    }
    // Write interest stays on only while output remains queued.
    GetHandler().Set(this, true, !output_.empty());
  }
  if (failed) OnSendFailure();
}

// The caller holds outputMutex_. If the last block has 10 bytes free and 25 arrive, 10 fill it, a
// new block is appended, and it takes 15.
void TcpSocket::Buffer(const uint8_t* bytes, size_t length) {
  outputLength_ += length;
  while (length > 0) {
    if (lastBlock_ != nullptr && kBlockSize - lastBlock_->writeOffset > 0) {
      size_t n = kBlockSize - lastBlock_->writeOffset;
      if (n > length) n = length;
      std::memcpy(lastBlock_->data.data() + lastBlock_->writeOffset, bytes, n);
      lastBlock_->writeOffset += n;
      lastBlock_->held += n;
      bytes += n;
      length -= n;
    } else {
      output_.push_back(std::make_unique<OutputBlock>());
      lastBlock_ = output_.back().get();
    }
  }
}

// Returns 0 when the bytes are sent or queued, -2 when the socket is closed or not ready, -3 when
// they are held until the connect completes, and -1 on a send failure.
int32_t TcpSocket::SendBuf(const void* data, uint64_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!Ready() && !Connecting()) {
    KV_TLOG("SendBuf, -1, Attempt to write to a non-ready socket\n");
    if (GetSocket() == -1) KV_TLOG("SendBuf, 0,  * GetSocket() == -1\n");
    if (CloseAndDelete()) KV_TLOG("SendBuf, 0,  * CloseAndDelete()\n");
    return -2;
  }
  if (!IsConnected()) {
    KV_TLOG("SendBuf, -1, Attempt to write to a non-connected socket, will be sent on connect\n");
    std::lock_guard<std::mutex> lock(outputMutex_);
    Buffer(bytes, length);
    return -3;
  }
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    const int fd = GetSocket();
    if (fd == -1) return -2;  // closed meanwhile
    // Once anything is queued, new bytes go behind it so the peer receives them in order.
    if (lastBlock_ != nullptr) {
      Buffer(bytes, length);
    } else {
      ssize_t n = TryWrite(fd, bytes, length, failed);
      // A partial send queues the rest; a would-block send queues everything.
      if (n > 0 && static_cast<uint64_t>(n) < length) {
        Buffer(bytes + n, length - static_cast<size_t>(n));
      } else if (n == -1 && !failed) {
        Buffer(bytes, length);
      }
    }
    GetHandler().Set(this, true, !output_.empty());
  }
  if (failed) {
    OnSendFailure();
    return -1;
  }
  return 0;
}

void TcpSocket::OnRead() {
  ssize_t n;
  for (int reads = 0;; ++reads) {
    do {
      n = ::recv(GetSocket(), readBuffer_.get(), kRingSize, 0);
    } while (n == -1 && errno == EINTR);
    if (n <= 0) break;
    OnRawData(readBuffer_.get(), static_cast<size_t>(n));
    // A read that did not fill the buffer emptied the socket: the next
    // select waits for more. A full one is followed at once, so a large
    // answer costs no select per chunk; the bound lets the pass's checks
    // run during a long stream.
    if (static_cast<size_t>(n) < kRingSize || reads + 1 >= kReadsPerPass || GetSocket() == -1 ||
        CloseAndDelete()) {
      return;
    }
  }
  // Would-block after the loop is the normal end of a drain. Anything else, including 0 from a
  // peer that closed, marks the socket lost; a 0 also records the read shutdown bit.
  if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // nothing (more) there
  KV_TLOG("read %d,%s\n", errno, std::strerror(errno));
  OnDisconnect();
  SetCloseAndDelete(true);
  SetFlushBeforeClose(false);
  SetLost();
  if (n == 0) SetShutdown(1);
}

bool TcpSocket::HasUnreadInput() const {
  const int fd = GetSocket();
  int pending = 0;
  // FIONREAD reports the bytes waiting to be read, so this needs no read of its own.
  return fd != -1 && ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

void TcpSocket::OnConnectTimeout() {
  KV_TLOG("connect, -1, connect timeout\n");
  // Marked for deletion before OnConnectFailed runs, so the callback already sees a dying socket.
  SetCloseAndDelete(true);
  OnConnectFailed();
  SetConnecting(false);
}

int32_t TcpSocket::Close() {
  // A quick unlocked check; the descriptor is checked again under the lock.
  if (GetSocket() == -1) {
    KV_TLOG("KVSocket::Close, 0, file descriptor invalid\n");
    return 0;
  }
  // Under the output lock: a write from another thread (a PUBACK from the
  // storing thread) ends before the descriptor is taken out, or sees none.
  std::lock_guard<std::mutex> lock(outputMutex_);
  int fd = GetSocket();
  if (fd == -1) return 0;
  SetNonblocking(true);
  // The write side is half-closed only on a live, connected socket that has not already shut it.
  if (!Lost() && IsConnected() && (GetShutdown() & 1) == 0) {
    if (::shutdown(fd, SHUT_WR) == -1) KV_TLOG("shutdown,%d,%s\n", errno, std::strerror(errno));
  }
  if (!Lost()) {
    char scratch[1000];
    // A single non-blocking read takes whatever the peer still had in flight; the amount is only
    // logged.
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n > 0) KV_TLOG("read() after shutdown, %d, bytes read\n", static_cast<int>(n));
  }
  return KVSocket::Close();
}

}  // namespace KovoCloud
