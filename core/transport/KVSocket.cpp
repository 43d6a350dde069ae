/*
 * Holds the base state of a handler-driven socket: an atomic descriptor, close-and-delete and
 * connect flags, a close time and a timeout window, all counted in monotonic seconds. Closing,
 * flagging or arming a socket also informs its handler: interest is cleared, and close or timeout
 * checks are switched on. The destructor removes the socket from the handler before closing it.
 * The option setters act on the stored descriptor and log errno when they fail.
 */
#include "core/transport/KVSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/ISocketHandler.h"

namespace KovoCloud {
namespace {
// Pre-incremented, so uids start at 1 and 0 never names a socket.
std::atomic<uint64_t> g_nextUid{0};
}

// Whole seconds, rounded down: 2999 ms gives 2.
int64_t SocketNow() { return GetMonotonicMs() / 1000; }

KVSocket::KVSocket(ISocketHandler& handler) : handler_(handler), uid_(++g_nextUid) {}

KVSocket::~KVSocket() {
  // Removed first, so the handler's table never holds a socket that is being torn down.
  handler_.Remove(this);
  if (descriptor_.load() != -1) KVSocket::Close();
}

int32_t KVSocket::Close() {
  if (descriptor_.load() == -1) {
    KV_TLOG("Socket::Close, 0, file descriptor invalid\n");
    return 0;
  }
  // Read and write interest is cleared before the descriptor goes away.
  handler_.Set(this, false, false);
  // Taken out before it is closed: once closed, the number may name another
  // file at once, and nothing may write to it through this socket.
  const int fd = descriptor_.exchange(-1);
  // A concurrent Close that won the exchange has already closed this descriptor, so it is not
  // closed twice.
  if (fd == -1) return 0;
  int rc = ::close(fd);
  if (rc == -1) KV_TLOG("close,%d,%s\n", errno, std::strerror(errno));
  return rc;
}

// Out of line: inlined into the handler's table walk, GCC 12 at -O3 takes
// the flag's load for a write past an object (a false -Wstringop-overflow).
bool KVSocket::Lost() const { return lost_.load(); }

bool KVSocket::Ready() { return descriptor_.load() != -1 && !CloseAndDelete(); }

int32_t KVSocket::SendBuf(const void*, uint64_t) { return -1; }

void KVSocket::OnException() {
  int error = SoError();
  KV_TLOG("exception on select,%s\n", std::strerror(error));
  // A pending error on select marks the socket to be closed and deleted.
  SetCloseAndDelete(true);
}

void KVSocket::SetCloseAndDelete(bool value) {
  // Any call, even with false, marks the socket disconnected, stamps the close time and asks the
  // handler to check closes.
  closeAndDelete_.store(value);
  connected_.store(false);
  closeTime_.store(SocketNow());
  handler_.SetClose(true);
}

int64_t KVSocket::TimeSinceClose() const { return SocketNow() - closeTime_.load(); }

void KVSocket::SetCallOnConnect(bool value) {
  callOnConnect_.store(value);
  handler_.SetCallOnConnect(value);
}

void KVSocket::SetTimeout(int64_t seconds) {
  if (seconds != 0) {
    // Counted from now: armed at second 100 with 60, TimedOut becomes true at second 161.
    // Disarming does not turn the handler's timeout checks off.
    timeoutStart_ = SocketNow();
    timeoutLength_ = seconds;
    handler_.SetCheckTimeout(true);
  } else {
    timeoutStart_ = 0;
    timeoutLength_ = 0;
  }
}

int KVSocket::CreateSocket(int family, int type, const char* /*protocol*/) {
  // SOCK_CLOEXEC keeps the descriptor out of exec'd children; the protocol argument is ignored and
  // 0 picks the default.
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    KV_TLOG("socket,%d,%s\n", errno, std::strerror(errno));
    SetCloseAndDelete(true);
    return -1;
  }
  // Stored only while ApplySocketOptions runs, because its setters read the stored descriptor; it
  // is then reset so the caller decides when the socket owns it.
  descriptor_.store(fd);
  ApplySocketOptions();
  descriptor_.store(-1);
  return fd;
}

bool KVSocket::SetNonblocking(bool on) { return SetNonblocking(on, descriptor_.load()); }

bool KVSocket::SetNonblocking(bool on, int descriptor) {
  // F_SETFL replaces all status flags: on sets only O_NONBLOCK, and off clears every flag.
  if (fcntl(descriptor, F_SETFL, on ? O_NONBLOCK : 0) == -1) {
    if (on) {
      KV_TLOG("fcntl(F_SETFL, O_NONBLOCK),%d,%s\n", errno, std::strerror(errno));
    } else {
      KV_TLOG("fcntl(F_SETFL, 0),%d,%s\n", errno, std::strerror(errno));
    }
    return false;
  }
  return true;
}

bool KVSocket::SetSoReuseaddr(bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(descriptor_.load(), SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == -1) {
    KV_TLOG("setsockopt(SOL_SOCKET, SO_REUSEADDR),%d,%s\n", errno, std::strerror(errno));
    return false;
  }
  return true;
}

bool KVSocket::SetSoKeepalive(bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(descriptor_.load(), SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == -1) {
    KV_TLOG("setsockopt(SOL_SOCKET, SO_KEEPALIVE),%d,%s\n", errno, std::strerror(errno));
    return false;
  }
  return true;
}

bool KVSocket::SetSoNosigpipe(bool on) {
#ifdef SO_NOSIGPIPE
  int value = on ? 1 : 0;
  if (setsockopt(descriptor_.load(), SOL_SOCKET, SO_NOSIGPIPE, &value, sizeof value) == -1) {
    KV_TLOG("setsockopt(SOL_SOCKET, SO_NOSIGPIPE),%d,%s\n", errno, std::strerror(errno));
    return false;
  }
#else
  (void)on;
#endif
  return true;
}

int KVSocket::SoError() {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(descriptor_.load(), SOL_SOCKET, SO_ERROR, &error, &length) == -1) {
    int failure = errno;
    KV_TLOG("getsockopt(SOL_SOCKET, SO_ERROR),%d,%s\n", failure, std::strerror(failure));
    // A nonzero result therefore always means an error, even when getsockopt leaves errno at 0.
    return failure != 0 ? failure : EINVAL;  // never taken for a completed connect
  }
  return error;
}

}  // namespace KovoCloud
