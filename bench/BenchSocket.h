#pragma once
// Whole sends and receives on a blocking socket, for the publish benchmark
// and the peers it starts.
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace KovoBench {

// False when the connection failed or ended before all was sent.
inline bool SendAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// False when the connection failed, timed out or ended before `length`
// bytes came.
inline bool RecvAll(int fd, uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::recv(fd, bytes, length, 0);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace KovoBench
