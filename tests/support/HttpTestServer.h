#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KovoTest {

// A loopback HTTP/1.1 server for the file transfers. It binds 127.0.0.1 on
// an ephemeral port and serves one connection at a time on its own thread:
// it reads one request (headers, then Content-Length body bytes), records
// it byte for byte, writes the scripted reply and closes. It stops by
// itself after `lifetime` or when destroyed; a client that stalls is cut
// off after a few seconds.
//
// Thread contract: every public member may be called from the test thread
// while the server runs; state sits under one mutex.
class HttpTestServer {
 public:
  struct Reply {
    std::string statusLine = "HTTP/1.1 200 OK";
    std::vector<std::string> headers;  // whole lines, without CR LF
    bool addContentLength = true;      // "Content-Length: <body size>" after `headers`
    std::string body;
    // Answer "Range: bytes=N-" (N inside the body) with 206, Content-Range
    // and the rest of the body; otherwise the reply ignores any range.
    bool honourRange = false;
    // Body bytes written before the connection is closed (a cut download).
    std::optional<size_t> cutAfter;
    // Sizes of separate writes of the body, a short pause between them;
    // whatever is left goes in one last write.
    std::vector<size_t> pieces;
    // Exact reply bytes, replacing everything above.
    std::optional<std::string> raw;
  };

  explicit HttpTestServer(std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Binds and starts the thread; false when the socket cannot be set up.
  bool Start();
  void Stop();
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path) const;

  // The reply to every request without a queued one.
  void SetReply(const Reply& reply);
  // One-shot replies, used in order before the default.
  void QueueReply(const Reply& reply);

  // Every request received, as received.
  std::vector<std::string> Requests();
  bool WaitForRequests(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void Run();
  void Serve(int fd);
  // The reply bytes for `request` and where to pause or cut them.
  Reply TakeReply();

  std::chrono::seconds lifetime_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  int wakePipe_[2] = {-1, -1};
  std::thread thread_;

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  Reply defaultReply_;
  std::deque<Reply> queued_;
  std::vector<std::string> requests_;
};

}  // namespace KovoTest
