// The select handler and the TCP socket over loopback: connect, connect
// timeout against a listener that never accepts, peer close, and writes
// larger than the socket takes at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/SocketHandler.h"
#include "core/transport/TcpSocket.h"

namespace KovoCloud {
namespace {

using Bytes = std::vector<uint8_t>;

// Counts each callback and collects the received bytes; the tests poll these fields through Pump.
class RecordingSocket : public TcpSocket {
 public:
  using TcpSocket::TcpSocket;
  void OnConnect() override { ++connects; }
  void OnConnectFailed() override { ++connectFailures; }
  void OnDisconnect() override { ++disconnects; }
  void OnRawData(const uint8_t* bytes, size_t length) override {
    received.insert(received.end(), bytes, bytes + length);
  }
  int connects = 0, connectFailures = 0, disconnects = 0;
  Bytes received;
};

// A listening socket on 127.0.0.1; `backlog` 0 and two unaccepted
// connections make later connects hang.
struct Listener {
  explicit Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so the kernel picks a free port, which getsockname reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    for (int c : extra) ::close(c);
    ::close(fd);
  }
  int Accept() { return ::accept(fd, nullptr, nullptr); }
  // Opens four non-blocking connects that are never accepted, more than the two needed to fill a
  // zero backlog. Their descriptors are kept in extra and closed by the destructor.
  void FillBacklog() {
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      extra.push_back(c);
    }
  }
  int fd;
  uint16_t port;
  std::vector<int> extra;
};

class SocketTest : public ::testing::Test {
 protected:
  // Both the wall clock and the monotonic clock are replaced by now_, starting from real time.
  // Tests move time forward only by adding to now_, and it is atomic so the clock lambdas can read
  // it from any thread.
  void SetUp() override {
    SetLogSinkForTesting([](std::string_view) {});
    now_ = GetTimeMs();
    SetClockForTesting([this] { return now_.load(); });
    SetMonotonicClockForTesting([this] { return now_.load(); });
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    SetMonotonicClockForTesting(nullptr);
    SetLogSinkForTesting(nullptr);
  }
  // Runs passes until `done` or 2000 passes of up to 5 ms.
  bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      handler_.Select(0, 5000);
    }
    return done();
  }
  // Opens `socket` to `listener` and runs passes until it is connected.
  bool Connect(RecordingSocket& socket, const Listener& listener) {
    if (!socket.Open("127.0.0.1", listener.port)) return false;
    handler_.Add(&socket);
    return Pump([&] { return socket.connects == 1; });
  }
  std::atomic<int64_t> now_{0};
  SocketHandler handler_;
};

TEST_F(SocketTest, ConnectsSendsAndReceives) {
  Listener listener;
  RecordingSocket socket(handler_);
  ASSERT_TRUE(socket.Open("127.0.0.1", listener.port));
  // A send before the connect completes returns -3. The peer later reads "earlylate", so the
  // queued bytes go out first.
  EXPECT_EQ(socket.SendBuf("early", 5), -3);  // queued until the connect completes
  handler_.Add(&socket);
  ASSERT_TRUE(Pump([&] { return socket.connects == 1; }));
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(socket.SendBuf("late", 4), 0);
  char in[16] = {};
  size_t got = 0;
  // TCP may deliver the 9 bytes in several reads, so the loop reads until it has them all.
  while (got < 9) {
    ssize_t n = ::recv(peer, in + got, sizeof in - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(in, 9), "earlylate");
  ::send(peer, "pong", 4, 0);
  ASSERT_TRUE(Pump([&] { return socket.received.size() == 4; }));
  EXPECT_EQ(std::string(socket.received.begin(), socket.received.end()), "pong");
  ::close(peer);
}

TEST_F(SocketTest, PeerCloseIsALostConnection) {
  Listener listener;
  RecordingSocket socket(handler_);
  ASSERT_TRUE(Connect(socket, listener));
  ::close(listener.Accept());
  ASSERT_TRUE(Pump([&] { return socket.disconnects == 1; }));
  EXPECT_TRUE(socket.Lost());
  EXPECT_TRUE(socket.CloseAndDelete());
  handler_.Select(0, 0);
  // After CloseAndDelete and one pass, the handler no longer lists the socket, yet the descriptor
  // stays open and a send returns -2.
  EXPECT_FALSE(handler_.Valid(&socket));  // retired, descriptor left to its owner
  EXPECT_NE(socket.GetSocket(), -1);
  EXPECT_EQ(socket.SendBuf("x", 1), -2);
}

TEST_F(SocketTest, ConnectRefusedAndConnectTimeout) {
  {
    Listener closed;
    uint16_t port = closed.port;
    ::close(closed.fd);
    closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    RecordingSocket socket(handler_);
    if (socket.Open("127.0.0.1", port)) {
      handler_.Add(&socket);
      ASSERT_TRUE(Pump([&] { return socket.connectFailures == 1; }));
    }
    EXPECT_TRUE(socket.CloseAndDelete());
    handler_.Select(0, 0);
  }
  Listener listener(0);
  listener.FillBacklog();
  RecordingSocket socket(handler_);
  ASSERT_TRUE(socket.Open("127.0.0.1", listener.port));
  ASSERT_TRUE(socket.Connecting());
  handler_.Add(&socket);
  // Five passes run with the clock frozen; the waiting in them does not count toward the timeout.
  for (int i = 0; i < 5; ++i) handler_.Select(0, 1000);
  now_ += 5000;  // 5 s: not yet (more than 5 whole seconds are needed)
  handler_.Select(0, 1000);
  EXPECT_EQ(socket.connectFailures, 0);
  // The total is now 6000 ms past the start, which is more than 5 whole seconds, so the next
  // passes report the failure.
  now_ += 1000;
  ASSERT_TRUE(Pump([&] { return socket.connectFailures == 1; }));
  EXPECT_EQ(socket.connects, 0);
  EXPECT_FALSE(handler_.Valid(&socket));
  // Unlike the peer-close case, a connect timeout leaves the descriptor closed.
  EXPECT_EQ(socket.GetSocket(), -1);  // closed by the handler
}

TEST_F(SocketTest, LargeWritesQueueAndFlushInOrder) {
  Listener listener;
  RecordingSocket socket(handler_);
  ASSERT_TRUE(Connect(socket, listener));
  int peer = listener.Accept();
  int small = 65536;
  // A 64 KiB receive buffer keeps the kernel from taking all 64 chunks of 64 KiB (4 MiB) at once,
  // so the rest waits in the socket's output queue.
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Bytes sent;
  for (int i = 0; i < 64; ++i) {
    Bytes chunk(65536, static_cast<uint8_t>(i));
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(socket.SendBuf(chunk.data(), chunk.size()), 0);
  }
  EXPECT_GT(socket.GetOutputLength(), 0u);  // the kernel did not take 4 MiB at once
  fcntl(peer, F_SETFL, O_NONBLOCK);
  Bytes got;
  uint8_t buffer[65536];
  // Each turn lets Select flush queued output and then drains the peer without blocking; the
  // 200000 turns only bound the loop.
  for (int i = 0; i < 200000 && got.size() < sent.size(); ++i) {
    handler_.Select(0, 0);
    ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_EQ(got.size(), sent.size());
  // Each chunk is filled with its own index byte, so equal contents also prove the chunks arrived
  // in order.
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(socket.GetOutputLength(), 0u);
  ::close(peer);
}

TEST_F(SocketTest, AWriteNeverReachesTheFileThatTakesAClosedSocketsNumber) {
  Listener listener;
  RecordingSocket socket(handler_);
  ASSERT_TRUE(Connect(socket, listener));
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  // Another thread keeps writing (as the storing thread sends PUBACKs)
  // while this one closes the socket (as the work thread does).
  std::atomic<int> writes{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      socket.SendBuf("puback", 6);
      ++writes;
    }
  });
  while (writes.load() < 100) std::this_thread::yield();
  const int number = socket.GetSocket();
  socket.Close();
  // The lowest free number goes to the next file opened: most likely this one.
  char path[] = "/tmp/kovo-socket-reuse-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const int after = writes.load();
  while (writes.load() < after + 1000) std::this_thread::yield();
  stop = true;
  writer.join();
  // An empty file means none of those writes reached the descriptor after Close.
  EXPECT_EQ(lseek(file, 0, SEEK_END), 0) << "file number " << file << ", socket's " << number;
  ::close(file);
  ::unlink(path);
  ::close(peer);
}

}  // namespace
}  // namespace KovoCloud
