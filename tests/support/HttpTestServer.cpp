/*
 * Serves scripted HTTP replies on a loopback port, one connection at a time on a background
 * thread, and records every request it reads. Start opens the listener and a wake pipe and
 * launches Run, which keeps accepting until Stop writes to the pipe or the lifetime ends. Serve
 * reads a request up to its Content-Length, logs it, and answers with the next queued reply or
 * else the default one. A reply can be raw, honour a Range start, be split into timed pieces or be
 * cut short; the mutex guards the stop flag, the queue and the request log.
 */
#include "tests/support/HttpTestServer.h"

#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace KovoTest {
namespace {

// Each connection gets at most this long to deliver its request before it is logged as it stands.
constexpr auto kConnectionLimit = std::chrono::seconds(5);
constexpr size_t kMaxRequestBytes = size_t{64} * 1024 * 1024;

// Waits until `fd` is readable, the deadline passes or `wakeFd` fires.
bool WaitReadable(int fd, int wakeFd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The wake pipe is watched alongside, so Stop interrupts both the accept wait and a read in
    // progress; the pipe is never drained, so once it has been written, every later wait also
    // returns false.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Polls in slices of at most 100 ms and re-checks the deadline after each one.
    int rc = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (rc < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    // MSG_NOSIGNAL turns a write to a peer that has closed into an error return instead of
    // SIGPIPE.
    ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The value of the first header line starting with `name` (case as given).
std::optional<std::string> HeaderValue(const std::string& head, const std::string& name) {
  // Searching with a leading CRLF skips the request line and matches only at the start of a line;
  // e.g. "Range: bytes=10-" yields "bytes=10-". Callers pass the head through its last CRLF so
  // that the final header's end is found.
  size_t at = head.find("\r\n" + name + ":");
  if (at == std::string::npos) return std::nullopt;
  at += 2 + name.size() + 1;
  while (at < head.size() && head[at] == ' ') ++at;
  size_t end = head.find("\r\n", at);
  return head.substr(at, end - at);
}

}  // namespace

HttpTestServer::HttpTestServer(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

HttpTestServer::~HttpTestServer() { Stop(); }

bool HttpTestServer::Start() {
  listenFd_ = OpenLoopbackListener(&port_);
  if (listenFd_ == -1) return false;
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // Wakes Run out of poll at once instead of after its 200 ms slice.
  if (wakePipe_[1] != -1) (void)!::write(wakePipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ != -1) ::close(listenFd_);
  listenFd_ = -1;
  for (int& fd : wakePipe_) {
    if (fd != -1) ::close(fd);
    fd = -1;
  }
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::SetReply(const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultReply_ = reply;
}

void HttpTestServer::QueueReply(const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(reply);
}

std::vector<std::string> HttpTestServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

HttpTestServer::Reply HttpTestServer::TakeReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queued_.empty()) return defaultReply_;
  Reply reply = queued_.front();
  queued_.pop_front();
  return reply;
}

void HttpTestServer::Run() {
  auto end = std::chrono::steady_clock::now() + lifetime_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    // Waits in 200 ms slices so the stop flag and the lifetime are re-checked even while no
    // connection comes.
    if (!WaitReadable(listenFd_, wakePipe_[0], std::min(end, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(200)))) {
      if (std::chrono::steady_clock::now() >= end) break;
      continue;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd == -1) continue;
    Serve(fd);
    ::close(fd);
  }
}

void HttpTestServer::Serve(int fd) {
  auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
  std::string request;
  size_t wanted = std::string::npos;  // whole request size once the head is known
  while (request.size() < wanted) {
    if (!WaitReadable(fd, wakePipe_[0], deadline)) break;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    size_t headEnd = request.find("\r\n\r\n");
    if (wanted == std::string::npos && headEnd != std::string::npos) {
      std::optional<std::string> length = HeaderValue(request.substr(0, headEnd + 2),
                                                      "Content-Length");
      // A missing header means no body, and the counted body is capped: a Content-Length of 100 MB
      // still waits for only 64 MiB.
      size_t body = length ? std::strtoull(length->c_str(), nullptr, 10) : 0;
      wanted = headEnd + 4 + std::min(body, kMaxRequestBytes);
    }
    if (request.size() > kMaxRequestBytes) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Partial and timed-out requests are logged too, so tests can see whatever arrived.
    requests_.push_back(request);
    changed_.notify_all();
  }
  if (wanted == std::string::npos || request.size() < wanted) return;  // no whole request

  Reply reply = TakeReply();
  if (reply.raw) {
    WriteAll(fd, reply.raw->data(), reply.raw->size());
    return;
  }
  std::optional<std::string> range = HeaderValue(request.substr(0, request.find("\r\n\r\n") + 2),
                                                 "Range");
  // Only the start of "bytes=N-" is used. For a 10-byte body and "bytes=4-", the reply is a 206
  // with "Content-Range: bytes 4-9/10" and bytes 4 to 9; a start at or past the end sends the
  // whole body unchanged.
  if (reply.honourRange && range && range->rfind("bytes=", 0) == 0) {
    size_t from = std::strtoull(range->c_str() + 6, nullptr, 10);
    if (from < reply.body.size()) {
      size_t total = reply.body.size();
      reply.statusLine = "HTTP/1.1 206 Partial Content";
      reply.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                              std::to_string(total - 1) + "/" + std::to_string(total));
      reply.body.erase(0, from);
    }
  }
  std::string head = reply.statusLine + "\r\n";
  for (const std::string& line : reply.headers) head += line + "\r\n";
  // Computed before cutAfter is applied, so a cut reply announces more bytes than it sends.
  if (reply.addContentLength) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "\r\n";
  std::string body = reply.body.substr(0, reply.cutAfter.value_or(reply.body.size()));

  // One write per piece, the headers with the first, so that each write
  // tends to arrive as one piece.
  std::vector<std::string> writes;
  size_t at = 0;
  // Each piece size is clamped to what remains: a 10-byte body with pieces {4, 20} gives writes of
  // 4 and 6 bytes. Leftover bytes, or no pieces at all, add one final write.
  for (size_t size : reply.pieces) {
    size = std::min(size, body.size() - at);
    writes.push_back(body.substr(at, size));
    at += size;
  }
  if (at < body.size() || writes.empty()) writes.push_back(body.substr(at));
  writes.front().insert(0, head);
  for (size_t i = 0; i < writes.size(); ++i) {
    // The 20 ms gap between writes keeps the pieces apart on the receiving side.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!WriteAll(fd, writes[i].data(), writes[i].size())) return;
  }
  // A cut reply ends here too: Run closes the connection.
}

}  // namespace KovoTest
