/*
 * Implements the shared fuzz helpers: both layers' log sinks set to discard, mkdtemp scratch
 * folders, the Input cursor's readers and the loopback HTTP server. The server's thread accepts
 * connections one after another, reads each request's head, asks the reply function for the bytes
 * to send for the request line, sends them, half-closes and drains what the client still sends.
 * That thread is detached and loops forever using `this`, so a RawHttpServer must stay alive until
 * the process ends.
 */
#include "fuzz/FuzzSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/transport/CoreLog.h"
#include "platform/Log.h"
#include "tests/support/LoopbackListener.h"

namespace fuzz {

void Silence() {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  kovo::SetLogSinkForTesting([](std::string_view) {});
}

namespace {

std::string NewFolder(const char* base, const char* name) {
  std::string pattern = std::string(base) + "/kovo-fuzz-" + name + "-XXXXXX";
  // mkdtemp replaces the six X's in place and creates the folder; a failure aborts the run.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace

std::string ScratchFolder(const char* name) { return NewFolder("/tmp", name); }

std::string MemoryScratchFolder(const char* name) {
  // /dev/shm is used only when this process can write to it.
  return NewFolder(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp", name);
}

std::string Input::Text() {
  // For the bytes "ab\0cd" this gives "ab" and leaves the cursor at 3, past the NUL; with no NUL
  // left it takes the rest and the cursor stops at the end.
  size_t end = at_;
  while (end < size_ && data_[end] != 0) ++end;
  std::string text(reinterpret_cast<const char*>(data_ + at_), end - at_);
  at_ = end < size_ ? end + 1 : end;
  return text;
}

std::string Input::Bytes(size_t count) {
  if (at_ >= size_) return {};
  // A count beyond the input is clamped to what is left.
  count = std::min(count, size_ - at_);
  std::string bytes(reinterpret_cast<const char*>(data_ + at_), count);
  at_ += count;
  return bytes;
}

// size_ is never less than what is left, so Bytes clamps it to the remainder.
std::string Input::Rest() { return Bytes(size_); }

std::string Input::LengthPrefixed() {
  // The length can be at most 65535; a missing length byte reads as 0, and a short input gives
  // fewer bytes than the length says.
  const size_t length = Byte() | static_cast<size_t>(Byte()) << 8;
  return Bytes(length);
}

RawHttpServer::RawHttpServer(ReplyFunction reply) : reply_(std::move(reply)) {
  // OpenLoopbackListener fills port_ with the bound port.
  listenFd_ = KovoTest::OpenLoopbackListener(&port_);
  if (listenFd_ < 0) {
    std::perror("loopback server");
    std::abort();
  }
  thread_ = std::thread([this] {
    for (;;) {
      // A failed accept is retried.
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      ::close(fd);
    }
  });
  thread_.detach();
}

std::string RawHttpServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string RawHttpServer::Reply(std::string_view contentType, std::string_view body) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: ";
  reply += contentType;
  reply += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

void RawHttpServer::Serve(int fd) {
  // The request's head, then its body as far as it has come: the reply
  // does not depend on the body, and closing the connection ends it.
  std::string request;
  char buffer[4096];
  // Reads until the blank line ending the head, or 1 MiB; a quiet 2 s, a close or a read error
  // drops the connection with no reply.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < (1u << 20)) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 2000) <= 0) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  // The request line is everything before the first CRLF.
  const std::string reply = reply_(request.substr(0, request.find("\r\n")));
  size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE and killing the
    // process.
    ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // Reads what the client still sends until it closes (bounded), so the
  // close does not reset the reply away.
  for (int i = 0; i < 64; ++i) {
    // At most 64 reads, each waiting at most 2 s.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 2000) <= 0) return;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

}  // namespace fuzz
