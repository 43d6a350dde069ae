// A minimal message server for the publish benchmark, run as a process of
// its own so that the clients compared face equal peers outside their
// process. One design for both protocols: one thread, one poll loop, one
// recv per readable connection; the frames of that read are answered in
// order, each answer with its own send (as a broker writes its queued
// packets), or, with --batched, all answers of the read in one send.
//
//   minimal_responder kmtp|mqtt [--batched]
//   minimal_responder echo REQUEST_BYTES ANSWER_BYTES
//
// Kmtp: CONNECT gets CONNACK 0 with a user id, PUBLISH with QoS above 0 a
// PUBACK with status 0, PINGREQ a PINGRESP; bodies scrambled with the
// BodyScrambleKey setting (KOVO_KMTP_KEY, as the client reads it).
// MQTT 3.1.1: CONNECT gets CONNACK 0, PUBLISH with QoS 1 a PUBACK, PINGREQ
// a PINGRESP, DISCONNECT ends the connection.
// Nothing else is answered or recorded.
// Echo: the round-trip floor of the clients above. One connection, whose
// every REQUEST_BYTES are answered with ANSWER_BYTES in one send, by a
// blocking receive and send (no framing, no poll once connected).
// It listens on 127.0.0.1 at an ephemeral port, writes the port and a line
// feed to standard output, and ends when standard input reaches its end (its
// parent is gone; echo: the connection ends), on SIGTERM, or after two
// minutes without a byte.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchSocket.h"
#include "core/transport/CoreSettings.h"
#include "tests/support/KmtpTestServer.h"
#include "tests/support/LoopbackListener.h"

namespace {

using KovoBench::SendAll;
using KovoTest::KmtpTestServer;

constexpr int kIdleLimitMs = 120 * 1000;
constexpr size_t kReadSize = 65536;

enum class Protocol { kKmtp, kMqtt };

// The answers of one protocol, built once; a PUBACK is its template with
// the id written in.
class Answers {
 public:
  explicit Answers(Protocol protocol) : protocol_(protocol) {
    if (protocol == Protocol::kKmtp) {
      std::vector<uint8_t> connAck;
      KmtpTestServer::PutU16(connAck, 0);
      KmtpTestServer::PutString(connAck, "user1");
      connAck_ = KmtpTestServer::Frame(2, 0, connAck);
      std::vector<uint8_t> pubAck;
      KmtpTestServer::PutU16(pubAck, 0);           // id, written per answer
      KmtpTestServer::PutU32(pubAck, 1700000000);  // server time
      KmtpTestServer::PutU16(pubAck, 0);           // status
      KmtpTestServer::PutU16(pubAck, 7);           // milliseconds
      pubAck_ = KmtpTestServer::Frame(4, 0, pubAck);
      pingResp_ = KmtpTestServer::Frame(13, 0, {});
      key_ = KovoCloud::BodyScrambleKey();
    } else {
      connAck_ = {0x20, 0x02, 0x00, 0x00};
      pubAck_ = {0x40, 0x02, 0x00, 0x00};
      pingResp_ = {0xD0, 0x00};
    }
  }

  // The bytes before a frame's remaining length: header, and for Kmtp its
  // checksum.
  size_t HeadBytes() const { return protocol_ == Protocol::kKmtp ? 2 : 1; }

  // The answer to one whole frame into `out` (nothing for none); false when
  // the connection is to end.
  bool Answer(uint8_t header, const uint8_t* body, size_t length, std::vector<uint8_t>& out) const {
    out.clear();
    const int type = header >> 4;
    const int qos = (header >> 1) & 3;
    if (type == 14) return false;  // DISCONNECT
    if (type == 1) {
      out = connAck_;
    } else if (type == 12) {
      out = pingResp_;
    } else if (type == 3 && qos > 0) {
      uint16_t id = 0;
      if (!PublishId(body, length, id)) return true;
      out = pubAck_;
      const size_t at = protocol_ == Protocol::kKmtp ? 3 : 2;
      out[at] = static_cast<uint8_t>(id >> 8);
      out[at + 1] = static_cast<uint8_t>(id);
      if (protocol_ == Protocol::kKmtp) {
        out[at] ^= key_[0];
        out[at + 1] ^= key_[1];
      }
    }
    return true;
  }

 private:
  // The message id: after the topic in MQTT; after an 8-byte signature,
  // the topic and the target id in Kmtp, whose body is scrambled.
  bool PublishId(const uint8_t* body, size_t length, uint16_t& id) const {
    const bool kmtp = protocol_ == Protocol::kKmtp;
    auto u16 = [&](size_t i) {
      uint8_t high = body[i], low = body[i + 1];
      if (kmtp) {
        high ^= key_[i % 8];
        low ^= key_[(i + 1) % 8];
      }
      return static_cast<uint16_t>(high << 8 | low);
    };
    size_t at = kmtp ? 8 : 0;
    for (int strings = kmtp ? 2 : 1; strings > 0; --strings) {
      if (at + 2 > length) return false;
      at += 2 + u16(at);
    }
    if (at + 2 > length) return false;
    id = u16(at);
    return true;
  }

  Protocol protocol_;
  std::vector<uint8_t> connAck_, pubAck_, pingResp_;
  std::array<uint8_t, 8> key_{};
};

struct Connection {
  int fd = -1;
  std::vector<uint8_t> in;
  size_t start = 0;  // first byte not yet taken
};

// Reads once and answers every whole frame that has arrived; false when
// the connection has ended.
bool Serve(Connection& connection, const Answers& answers, bool batched, uint8_t* buffer) {
  ssize_t n;
  do {
    n = ::recv(connection.fd, buffer, kReadSize, 0);
  } while (n == -1 && errno == EINTR);
  if (n <= 0) return false;
  std::vector<uint8_t>& in = connection.in;
  in.insert(in.end(), buffer, buffer + n);
  std::vector<uint8_t> answer, batch;
  bool open = true;
  const size_t head = answers.HeadBytes();
  while (open) {
    size_t at = connection.start + head, length = 0, shift = 0;
    bool whole = false;
    for (int i = 0; i < 4 && at < in.size(); ++i) {
      const uint8_t byte = in[at++];
      length |= static_cast<size_t>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) {
        whole = true;
        break;
      }
    }
    if (!whole || in.size() - at < length) break;
    open = answers.Answer(in[connection.start], in.data() + at, length, answer);
    connection.start = at + length;
    if (answer.empty()) continue;
    if (batched) {
      batch.insert(batch.end(), answer.begin(), answer.end());
    } else if (!SendAll(connection.fd, answer.data(), answer.size())) {
      return false;
    }
  }
  if (connection.start == in.size()) {
    in.clear();
    connection.start = 0;
  } else if (connection.start > kReadSize) {
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(connection.start));
    connection.start = 0;
  }
  if (!batch.empty() && !SendAll(connection.fd, batch.data(), batch.size())) return false;
  return open;
}

// A loopback listener whose port has been written to standard output, or
// -1.
int Listen() {
  uint16_t port = 0;
  const int listener = KovoTest::OpenLoopbackListener(&port);
  if (listener == -1) {
    std::fprintf(stderr, "minimal_responder: no listener\n");
    return -1;
  }
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  return listener;
}

// True when standard input has reached its end (the parent is gone).
bool ParentGone() {
  char scrap[64];
  return ::read(STDIN_FILENO, scrap, sizeof scrap) <= 0;
}

int RunEcho(size_t request, size_t answer) {
  const int listener = Listen();
  if (listener == -1) return 1;
  int fd = -1;
  while (fd == -1) {
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    const int ready = ::poll(watched, 2, kIdleLimitMs);
    if (ready == 0) return 0;  // idle too long
    if (ready == -1 && errno != EINTR) return 1;
    if (watched[0].revents != 0 && ParentGone()) return 0;
    if (watched[1].revents != 0) fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(listener);
  const timeval idle{kIdleLimitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  std::vector<uint8_t> in(request), out(answer, 0x40);
  while (KovoBench::RecvAll(fd, in.data(), in.size()) && SendAll(fd, out.data(), out.size())) {
  }
  ::close(fd);
  return 0;
}

int Run(Protocol protocol, bool batched) {
  const Answers answers(protocol);
  const int listener = Listen();
  if (listener == -1) return 1;
  std::vector<Connection> connections;
  std::vector<uint8_t> buffer(kReadSize);
  std::vector<pollfd> watched;
  for (;;) {
    watched.assign({{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}});
    for (const Connection& c : connections) watched.push_back({c.fd, POLLIN, 0});
    const int ready = ::poll(watched.data(), watched.size(), kIdleLimitMs);
    if (ready == 0) return 0;  // idle too long
    if (ready == -1) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (watched[0].revents != 0 && ParentGone()) return 0;
    for (size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Connection& c = connections[i - 2];
      if (!Serve(c, answers, batched, buffer.data())) {
        ::close(c.fd);
        c.fd = -1;
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd == -1; });
    if (watched[1].revents != 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd != -1) connections.push_back({fd, {}, 0});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "echo") == 0) {
    const long request = std::atol(argv[2]), answer = std::atol(argv[3]);
    if (request > 0 && answer > 0) return RunEcho(static_cast<size_t>(request), static_cast<size_t>(answer));
  }
  const bool kmtp = argc >= 2 && std::strcmp(argv[1], "kmtp") == 0;
  const bool mqtt = argc >= 2 && std::strcmp(argv[1], "mqtt") == 0;
  const bool batched = argc >= 3 && std::strcmp(argv[2], "--batched") == 0;
  if ((!kmtp && !mqtt) || argc > 3 || (argc == 3 && !batched)) {
    std::fprintf(stderr,
                 "usage: minimal_responder kmtp|mqtt [--batched]\n"
                 "       minimal_responder echo REQUEST_BYTES ANSWER_BYTES\n");
    return 2;
  }
  return Run(kmtp ? Protocol::kKmtp : Protocol::kMqtt, batched);
}
