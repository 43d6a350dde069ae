/*
 * Runs the scripted Kmtp and navigation server on one background thread. The thread polls the
 * listening socket, a wake pipe and every open connection, classifies each connection once by its
 * first byte, and feeds its bytes either to the HTTP path or to the Kmtp frame parser. Parsed
 * packets are descrambled, decoded into Packet records, appended to packets_ and answered from the
 * script fields, with the automatic answers of one read gathered and sent together. The test
 * thread edits the script, pushes frames to the newest Kmtp connection and blocks on changed_; the
 * script, the records and the connection map are touched only under mutex_.
 */
#include "tests/support/KmtpTestServer.h"

#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/transport/CWork.h"
#include "core/transport/CoreSettings.h"

namespace KovoTest {
namespace {

// Test binaries never install the channel's SIGSEGV logger: sanitizers and
// gtest report crashes better.
const bool kNoSegvLogger = [] {
  // Runs once during static initialisation, before any test body, because the lambda is invoked in
  // the initialiser of a namespace-scope constant.
  KovoCloud::SetSegvHandlerEnabledForTesting(false);
  return true;
}();

// These values are the upper nibble of a frame's first byte: FrameHead shifts them left by four
// and ReadKmtpPackets shifts the header right by four to recover them.
constexpr int kConnect = 1, kConnAck = 2, kPublish = 3, kPubAck = 4, kQuery = 5, kQueryAck = 6,
              kQueryConfirm = 7, kPingReq = 12, kPingResp = 13, kDisconnect = 14;

// Big-endian read of two bytes; an index too close to the end yields 0 instead of reading past the
// buffer.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : 0;
}

// Reads a u16-length string at `at`, advancing it; empty when short.
std::string Str(const std::vector<uint8_t>& b, size_t& at) {
  uint16_t n = U16(b, at);
  // When the announced length runs past the buffer, `at` jumps to the end so that callers looping
  // on `at < size` stop. If only the two length bytes remain and they are zero, the empty string
  // still advances `at` by 2.
  if (at + 2 + n > b.size()) {
    at = b.size();
    return std::string();
  }
  std::string s(b.begin() + static_cast<long>(at) + 2, b.begin() + static_cast<long>(at) + 2 + n);
  at += 2 + n;
  return s;
}

}  // namespace

// Naming the flag here keeps the otherwise unread constant in use.
KmtpTestServer::KmtpTestServer(std::chrono::seconds lifetime) : lifetime_(lifetime) {
  (void)kNoSegvLogger;
}

KmtpTestServer::~KmtpTestServer() { Stop(); }

bool KmtpTestServer::Start() {
  // Start must run before the thread exists: Run reads listenFd_ and wakePipe_ without checks.
  listenFd_ = OpenLoopbackListener(&port_);
  if (listenFd_ == -1) return false;
  // On failure the listener stays open until Stop or the destructor closes it.
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Safe to call twice, and it is called again by the destructor: every descriptor is reset to -1
// after closing, and a joined thread is no longer joinable.
void KmtpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // One byte on the pipe makes the thread's poll return at once instead of after its 50 ms
  // timeout. The byte is never read, because the loop exits on stopping_.
  if (wakePipe_[1] != -1) (void)!::write(wakePipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  // The connections are closed only after the join, so the server thread can no longer be using
  // them.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, c] : connections_) ::close(fd);
  connections_.clear();
  if (listenFd_ != -1) ::close(listenFd_);
  listenFd_ = -1;
  for (int& fd : wakePipe_) {
    if (fd != -1) ::close(fd);
    fd = -1;
  }
}

std::string KmtpTestServer::NaviUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/navi.xml";
}

void KmtpTestServer::Run() {
  // The deadline is fixed once, so a server that is never stopped ends `lifetime` after Run
  // begins.
  auto deadline = std::chrono::steady_clock::now() + lifetime_;
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked on every pass, at least every 50 ms because of the poll timeout.
      if (stopping_ || std::chrono::steady_clock::now() > deadline) break;
      // Slots 0 and 1 are always the listener and the wake pipe; connection slots start at index
      // 2, which the loop below relies on.
      fds.push_back({listenFd_, POLLIN, 0});
      fds.push_back({wakePipe_[0], POLLIN, 0});
      for (auto& [fd, c] : connections_) fds.push_back({fd, POLLIN, 0});
    }
    // Poll runs without the lock so the test thread can script, send and wait meanwhile. A timeout
    // or an interrupted poll just rebuilds the set.
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd != -1) {
        // Each frame goes out when sent, as a messaging server sends it:
        // pushes are not held back behind the first one's acknowledgement.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Connection c;
        c.fd = fd;
        // Ids start at 1 and count every accepted socket, navigation HTTP ones included, so
        // ConnectionCount never drops when a connection closes.
        c.id = ++connectionCount_;
        connections_[fd] = c;
        changed_.notify_all();
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Looked up by descriptor rather than held by reference: handling an earlier slot may have
      // closed and erased a connection, whose slot is then skipped.
      auto it = connections_.find(fds[i].fd);
      if (it == connections_.end()) continue;
      OnReadable(it->second);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, c] : connections_) ::close(fd);
  connections_.clear();
  changed_.notify_all();
}

void KmtpTestServer::OnReadable(Connection& connection) {
  uint8_t buffer[65536];
  ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  // With MSG_DONTWAIT a spurious wakeup is not treated as a close.
  if (n == -1 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero means the peer closed; any other error also ends the connection, which is erased and
  // waiters are woken.
  if (n <= 0) {
    int fd = connection.fd;
    ::close(fd);
    connections_.erase(fd);
    changed_.notify_all();
    return;
  }
  connection.in.insert(connection.in.end(), buffer, buffer + n);
  // The kind is decided once, from the first byte ever received ('P' or 'G' starting an HTTP
  // method). Later bytes that happen to match those letters are still parsed as Kmtp.
  if (!connection.decided) {
    connection.decided = true;
    connection.http = connection.in[0] == 'P' || connection.in[0] == 'G';
  }
  if (connection.http) {
    HandleHttp(connection);
  } else {
    HandleKmtp(connection);
  }
}

void KmtpTestServer::HandleHttp(Connection& connection) {
  std::string text(connection.in.begin(), connection.in.end());
  size_t end = text.find("\r\n\r\n");
  // Without the blank line ending the headers, the bytes stay in `in` for the next read to
  // complete.
  if (end == std::string::npos) return;
  size_t length = 0;
  size_t at = text.find("Content-Length: ");
  // A request without that exact header is taken as having no body. Example: headers ending at
  // offset 100 with "Content-Length: 20" need 124 bytes in total before they are recorded.
  if (at != std::string::npos) length = std::strtoul(text.c_str() + at + 16, nullptr, 10);
  if (text.size() < end + 4 + length) return;
  naviRequests_.push_back(text.substr(0, end + 4 + length));
  // Any bytes past the recorded request are discarded with the rest of the buffer.
  connection.in.clear();
  changed_.notify_all();
  // kSilent leaves the socket open and marked, so AnswerHeldNavi can answer it later; kClose falls
  // through to closing without a reply.
  if (naviMode_ == NaviMode::kSilent) {
    connection.held = true;
    return;
  }
  if (naviMode_ == NaviMode::kReply) {
    std::string reply = NaviReplyText();
    SendTo(connection.fd, std::vector<uint8_t>(reply.begin(), reply.end()));
  }
  int fd = connection.fd;
  ::close(fd);
  connections_.erase(fd);
}

std::string KmtpTestServer::NaviReplyText() const {
  // A custom reply set with SetNaviReply is used verbatim, even if it is not valid HTTP.
  if (naviReply_) return *naviReply_;
  std::string xml = DefaultNaviXml();
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

void KmtpTestServer::AnswerHeldNavi() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string reply = NaviReplyText();
  // The reply text is taken when this runs, so a SetNaviReply made after the request arrived still
  // applies.
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second.held) {
      SendTo(it->first, std::vector<uint8_t>(reply.begin(), reply.end()));
      ::close(it->first);
      // The erase returns the next element, which keeps the loop valid while entries are removed.
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string KmtpTestServer::DefaultNaviXml() const {
  std::string self = "127.0.0.1:" + std::to_string(port_);
  return "<navi><server>" + self + "</server><uploadServer>" + self +
         "</uploadServer></navi>";
}

void KmtpTestServer::HandleKmtp(Connection& connection) {
  // The answers to every packet of one read leave in one send, as a server
  // under load answers: a client's pipelined requests are not slowed to one
  // exchange of small packets each.
  batchFd_ = connection.fd;
  ReadKmtpPackets(connection);
  batchFd_ = -1;
  if (!batch_.empty()) {
    SendTo(connection.fd, batch_);
    batch_.clear();
  }
}

void KmtpTestServer::ReadKmtpPackets(Connection& connection) {
  for (;;) {
    std::vector<uint8_t>& in = connection.in;
    // Every frame needs at least a header byte, a checksum byte and one length byte. The checksum
    // is skipped without being verified.
    if (in.size() < 3) return;
    size_t length = 0, multiplier = 1, at = 2;
    bool complete = false;
    // The length takes up to four bytes from index 2, seven bits each, least significant first, a
    // set top bit meaning another byte follows. Example: 0xC8 0x01 gives 72 + 1 × 128 = 200, so
    // the body starts at index 4.
    while (at < in.size() && at < 6) {
      length += (in[at] & 0x7F) * multiplier;
      multiplier *= 128;
      if ((in[at++] & 0x80) == 0) {
        complete = true;
        break;
      }
    }
    if (!complete) {
      // Four continuation bytes in a row can never end a length, so the whole buffer is dropped.
      // Fewer bytes simply wait for more data.
      if (at >= 6) in.clear();  // garbage
      return;
    }
    // A partial body waits in `in`; the loop resumes from the same header once more bytes arrive.
    if (in.size() < at + length) return;
    Packet packet;
    packet.header = in[0];
    packet.type = in[0] >> 4;
    packet.qos = (in[0] >> 1) & 3;
    // frame keeps the bytes exactly as received, still scrambled; body is the descrambled copy
    // that the decoder below reads.
    packet.frame.assign(in.begin(), in.begin() + static_cast<long>(at + length));
    packet.body.assign(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + length));
    Scramble(packet.body);
    packet.connection = connection.id;
    in.erase(in.begin(), in.begin() + static_cast<long>(at + length));
    OnPacket(connection, std::move(packet));
  }
}

void KmtpTestServer::OnPacket(Connection& connection, Packet packet) {
  const std::vector<uint8_t>& b = packet.body;
  size_t at = 0;
  switch (packet.type) {
    case kConnect: {
      // The string is the protocol name. It is followed by a version byte and a flags byte (hence
      // at + 1), then two keep-alive bytes; every remaining field is read as a string until the
      // body ends.
      packet.connectStrings.push_back(Str(b, at));  // protocol name
      packet.connectFlags = at + 1 < b.size() ? b[at + 1] : 0;
      at += 2;                                      // version, flags
      at += 2;                                      // keep-alive
      while (at < b.size()) packet.connectStrings.push_back(Str(b, at));
      // The first string after the protocol name (the client id) is stored in topic.
      packet.topic = packet.connectStrings.size() > 1 ? packet.connectStrings[1] : "";
      break;
    }
    case kPublish:
    case kQuery: {
      // Eight leading body bytes are skipped before topic, target id and message id; whatever
      // follows is the payload.
      at = 8;
      packet.topic = Str(b, at);
      packet.targetId = Str(b, at);
      packet.messageId = U16(b, at);
      at += 2;
      if (at < b.size()) packet.payload.assign(b.begin() + static_cast<long>(at), b.end());
      break;
    }
    case kPubAck:
    case kQueryConfirm:
    // For DISCONNECT the same two bytes are the reason code, stored in messageId.
    case kDisconnect: packet.messageId = U16(b, 0); break;
    default: break;
  }
  const int type = packet.type;
  // Copied out because the packet is moved into packets_ before the answer is chosen.
  const std::string topic = packet.topic;
  const uint16_t messageId = packet.messageId;
  std::optional<Answer> responded;
  if (type == kQuery) {
    if (auto responder = queryResponders_.find(topic); responder != queryResponders_.end()) {
      // The responder runs before the packet is recorded, on this thread and under the lock.
      responded = responder->second(packet);
    }
  }
  packets_.push_back(std::move(packet));
  changed_.notify_all();

  int fd = connection.fd;
  // The packet is recorded and waiters woken before this check, so a silent server still shows
  // every packet.
  if (silent_) return;
  switch (type) {
    case kConnect:
      if (!connAckSilent_) {
        std::vector<uint8_t> body;
        PutU16(body, connAckStatus_);
        // The user id follows only a status of 0; a refusal carries just the status.
        if (connAckStatus_ == 0) PutString(body, connAckUserId_);
        Reply(fd, Frame(kConnAck, 0, body));
        if (connAckStatus_ == 0 && greeting_) {
          const auto now = std::chrono::system_clock::now().time_since_epoch();
          // The greeting's message id counts up across connections and wraps after 65535. Its time
          // is the current wall-clock second, truncated to 32 bits.
          Reply(fd, Frame(kPublish, greeting_->qos,
                          PublishBody(greeting_->topic, greeting_->targetId, ++greetingId_,
                                      static_cast<uint32_t>(
                                          std::chrono::duration_cast<std::chrono::seconds>(now).count()),
                                      greeting_->payload)));
        }
      }
      break;
    case kPingReq:
      if (!pingSilent_) Reply(fd, Frame(kPingResp, 0, {}));
      break;
    case kPublish: {
      auto it = publishAnswers_.find(topic);
      // A topic without its own answer uses defaultAnswer_, whose defaults acknowledge with status
      // 0.
      const Answer& a = it != publishAnswers_.end() ? it->second : defaultAnswer_;
      if (a.silent) break;
      std::vector<uint8_t> body;
      PutU16(body, messageId);
      // PUBACK body: message id, server seconds, status, milliseconds, big-endian, 10 bytes in
      // all, the same layout PubAckFrame builds.
      PutU32(body, a.seconds);
      PutU16(body, a.status);
      PutU16(body, a.millis);
      Reply(fd, Frame(kPubAck, a.qos, body));
      break;
    }
    case kQuery: {
      auto it = queryAnswers_.find(topic);
      // Precedence: the responder's answer, then the method's scripted answer, then the default.
      const Answer& a = responded ? *responded
                                  : it != queryAnswers_.end() ? it->second : defaultAnswer_;
      if (a.silent) break;
      std::vector<uint8_t> body;
      PutU16(body, messageId);
      PutU32(body, a.seconds);
      PutU16(body, a.status);
      body.insert(body.end(), a.payload.begin(), a.payload.end());
      Reply(fd, Frame(kQueryAck, a.qos, body));
      break;
    }
    default: break;
  }
}

void KmtpTestServer::Reply(int fd, const std::vector<uint8_t>& frame) {
  // Only automatic answers pass through here. Frames for the connection being read are deferred
  // until HandleKmtp sends the batch.
  if (fd == batchFd_) {
    batch_.insert(batch_.end(), frame.begin(), frame.end());
  } else {
    SendTo(fd, frame);
  }
}

bool KmtpTestServer::SendTo(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Partial writes
    // are continued until every byte is out.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n == -1 && errno == EINTR) continue;
    // A zero-byte send is also taken as failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int KmtpTestServer::NewestKmtpFd() {
  int best = -1, bestId = 0;
  for (auto& [fd, c] : connections_) {
    // Only connections that have sent at least one byte qualify, since before that their kind is
    // unknown. The highest id is the most recently accepted.
    if (!c.http && c.decided && c.id > bestId) {
      best = fd;
      bestId = c.id;
    }
  }
  return best;
}

// --- Script -------------------------------------------------------------------

void KmtpTestServer::SetConnAck(uint16_t status, const std::string& userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  connAckStatus_ = status;
  connAckUserId_ = userId;
}
void KmtpTestServer::SetGreeting(std::optional<Greeting> greeting) {
  std::lock_guard<std::mutex> lock(mutex_);
  greeting_ = std::move(greeting);
}
void KmtpTestServer::SetConnAckSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  connAckSilent_ = silent;
}
void KmtpTestServer::SetPingSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  pingSilent_ = silent;
}
void KmtpTestServer::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}
void KmtpTestServer::AnswerPublish(const std::string& topic, const Answer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  publishAnswers_[topic] = answer;
}
void KmtpTestServer::AnswerQuery(const std::string& method, const Answer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  queryAnswers_[method] = answer;
}
void KmtpTestServer::RespondToQuery(const std::string& method, Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (responder) {
    queryResponders_[method] = std::move(responder);
  } else {
    queryResponders_.erase(method);
  }
}
void KmtpTestServer::SetDefaultAnswer(const Answer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultAnswer_ = answer;
}
void KmtpTestServer::SetNaviReply(const std::string& httpReply) {
  std::lock_guard<std::mutex> lock(mutex_);
  naviReply_ = httpReply;
}
void KmtpTestServer::SetNaviMode(NaviMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  naviMode_ = mode;
}

// --- Actions --------------------------------------------------------------------

bool KmtpTestServer::SendRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  int fd = NewestKmtpFd();
  // With no Kmtp connection yet, nothing is sent and false is returned.
  return fd != -1 && SendTo(fd, bytes);
}

bool KmtpTestServer::SendFrame(int type, int qos, const std::vector<uint8_t>& body) {
  return SendRaw(Frame(type, qos, body));
}

std::vector<uint8_t> KmtpTestServer::PublishBody(const std::string& topic,
                                                 const std::string& targetId, uint16_t messageId,
                                                 uint32_t seconds,
                                                 const std::vector<uint8_t>& payload) {
  // The body begins with eight zero bytes, then the 32-bit seconds, topic, target id, message id
  // and payload.
  std::vector<uint8_t> body(8, 0);
  PutU32(body, seconds);
  PutString(body, topic);
  PutString(body, targetId);
  PutU16(body, messageId);
  body.insert(body.end(), payload.begin(), payload.end());
  return body;
}

bool KmtpTestServer::PushPublish(int qos, const std::string& topic, const std::string& targetId,
                                 const std::vector<uint8_t>& payload, uint16_t messageId,
                                 uint32_t seconds, bool redelivery) {
  return SendRaw(PublishFrame(qos, topic, targetId, payload, messageId, seconds, redelivery));
}

std::vector<uint8_t> KmtpTestServer::PublishFrame(int qos, const std::string& topic,
                                                  const std::string& targetId,
                                                  const std::vector<uint8_t>& payload,
                                                  uint16_t messageId, uint32_t seconds,
                                                  bool redelivery) {
  std::vector<uint8_t> frame =
      Frame(kPublish, qos, PublishBody(topic, targetId, messageId, seconds, payload));
  if (redelivery) {
    constexpr uint8_t kDup = 0x08;
    // Sets the DUP bit in the header. Because the checksum is the header XORed with each length
    // byte, toggling the same bit in the checksum keeps the frame consistent.
    frame[0] |= kDup;
    frame[1] ^= kDup;  // the checksum covers the header
  }
  return frame;
}

bool KmtpTestServer::SendConnAck(uint16_t status, const std::string& userId) {
  std::vector<uint8_t> body;
  PutU16(body, status);
  // Mirrors the automatic CONNACK: a user id only for status 0.
  if (status == 0) PutString(body, userId);
  return SendFrame(kConnAck, 0, body);
}

bool KmtpTestServer::SendPubAck(uint16_t messageId, uint16_t status, uint32_t seconds,
                                uint16_t millis) {
  return SendRaw(PubAckFrame(messageId, status, seconds, millis));
}

std::vector<uint8_t> KmtpTestServer::PubAckFrame(uint16_t messageId, uint16_t status,
                                                 uint32_t seconds, uint16_t millis) {
  std::vector<uint8_t> body;
  PutU16(body, messageId);
  PutU32(body, seconds);
  PutU16(body, status);
  PutU16(body, millis);
  return Frame(kPubAck, 0, body);
}

bool KmtpTestServer::SendQueryAck(uint16_t messageId, uint16_t status, uint32_t seconds,
                                  const std::vector<uint8_t>& payload, int qos) {
  std::vector<uint8_t> body;
  PutU16(body, messageId);
  PutU32(body, seconds);
  PutU16(body, status);
  body.insert(body.end(), payload.begin(), payload.end());
  return SendFrame(kQueryAck, qos, body);
}

bool KmtpTestServer::SendDisconnect(uint16_t reason) {
  std::vector<uint8_t> body;
  PutU16(body, reason);
  return SendFrame(kDisconnect, 0, body);
}

// Closes every connection not identified as HTTP, including accepted ones that have sent nothing
// yet. Held navigation requests stay open.
void KmtpTestServer::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->second.http) {
      ::close(it->first);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  changed_.notify_all();
}

// --- Records --------------------------------------------------------------------

std::vector<KmtpTestServer::Packet> KmtpTestServer::Packets() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so the caller can read it after the lock is released.
  return packets_;
}

std::vector<KmtpTestServer::Packet> KmtpTestServer::PacketsOfType(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Packet> out;
  for (const Packet& p : packets_) {
    if (p.type == type) out.push_back(p);
  }
  return out;
}

std::vector<std::string> KmtpTestServer::NaviRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return naviRequests_;
}

// A running total of accepted sockets, HTTP ones included.
int KmtpTestServer::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectionCount_;
}

bool KmtpTestServer::WaitFor(const std::function<bool(const std::vector<Packet>&)>& predicate,
                             std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs under the lock at each wakeup. changed_ is notified on new packets,
  // connections, closes and navigation requests, so a false result waits for the next event or the
  // timeout.
  return changed_.wait_for(lock, timeout, [&] { return predicate(packets_); });
}

bool KmtpTestServer::WaitForPackets(int type, size_t count, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<Packet>& packets) {
        size_t n = 0;
        for (const Packet& p : packets) n += p.type == type ? 1 : 0;
        return n >= count;
      },
      timeout);
}

bool KmtpTestServer::WaitForConnections(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts accepted sockets, so a navigation request also advances this count.
  return changed_.wait_for(lock, timeout, [&] { return connectionCount_ >= count; });
}

bool KmtpTestServer::WaitForNaviRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return naviRequests_.size() >= count; });
}

// --- Frames ---------------------------------------------------------------------

std::vector<uint8_t> KmtpTestServer::EncodeLength(size_t length) {
  std::vector<uint8_t> out;
  // Seven bits per byte, least significant first, with the top bit marking a following byte. Zero
  // still produces one 0x00 byte. Example: 200 becomes 0xC8 0x01.
  do {
    uint8_t digit = length % 128;
    length /= 128;
    if (length > 0) digit |= 0x80;
    out.push_back(digit);
  } while (length > 0);
  return out;
}

void KmtpTestServer::Scramble(std::vector<uint8_t>& body) {
  const auto& key = KovoCloud::BodyScrambleKey();
  // XOR with an eight-byte key repeated over the body; applying it twice restores the original, so
  // the same call scrambles and descrambles.
  for (size_t i = 0; i < body.size(); ++i) body[i] ^= key[i % 8];
}

std::vector<uint8_t> KmtpTestServer::FrameHead(int type, int qos, size_t bodyLength) {
  // Type in the upper nibble, QoS in bits 2 and 1. Example: PUBLISH at QoS 1 gives 0x32; with a
  // 200-byte body the checksum is 0x32 ^ 0xC8 ^ 0x01 = 0xFB.
  uint8_t header = static_cast<uint8_t>(type << 4 | (qos & 3) << 1);
  std::vector<uint8_t> length = EncodeLength(bodyLength);
  uint8_t checksum = header;
  for (uint8_t b : length) checksum ^= b;
  // Byte by byte: GCC 12 at -O3 takes a range insert here for a read past
  // an empty vector (a false -Wstringop-overread).
  std::vector<uint8_t> frame = {header, checksum};
  for (uint8_t b : length) frame.push_back(b);
  return frame;
}

std::vector<uint8_t> KmtpTestServer::Frame(int type, int qos, const std::vector<uint8_t>& clearBody) {
  std::vector<uint8_t> frame = FrameHead(type, qos, clearBody.size());
  // The body is copied so the caller's clear bytes stay unscrambled.
  std::vector<uint8_t> body = clearBody;
  Scramble(body);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

void KmtpTestServer::PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void KmtpTestServer::PutU32(std::vector<uint8_t>& out, uint32_t value) {
  // Big-endian, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void KmtpTestServer::PutString(std::vector<uint8_t>& out, const std::string& text) {
  // The prefix is the text's size as a 16-bit big-endian number, followed by the raw bytes with no
  // terminator.
  PutU16(out, static_cast<uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace KovoTest
