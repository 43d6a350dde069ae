#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KovoTest {

// A loopback Kmtp messaging server with the navigation endpoint "/navi.xml"
// on the same port (an HTTP request is told apart by its first byte). It
// binds 127.0.0.1 on an ephemeral port, runs one thread, answers as
// scripted, records every packet it receives, and stops by itself after
// `lifetime` or when destroyed.
//
// Its frame encoding and decoding are its own (not the client's codec), so
// tests check the client's bytes independently. Bodies are scrambled with
// the BodyScrambleKey setting.
//
// Thread contract: every public member may be called from the test thread
// while the server thread runs; state sits under one mutex.
class KmtpTestServer {
 public:
  // One packet received from a client, decoded.
  struct Packet {
    int type = 0;
    int qos = 0;
    uint8_t header = 0;
    std::vector<uint8_t> frame;  // as received (scrambled)
    std::vector<uint8_t> body;   // descrambled
    std::string topic;           // PUBLISH/QUERY topic or method; CONNECT client id
    std::string targetId;
    uint16_t messageId = 0;      // PUBLISH/QUERY/PUBACK/QUERYCONFIRM; DISCONNECT code
    std::vector<uint8_t> payload;
    // CONNECT only.
    uint8_t connectFlags = 0;
    std::vector<std::string> connectStrings;  // every string field in order
    int connection = 0;          // 1 for the first connection accepted, ...
  };

  // How the server answers a PUBLISH or QUERY.
  struct Answer {
    bool silent = false;             // no acknowledgement at all
    uint16_t status = 0;
    uint32_t seconds = 1700000000;   // server time
    uint16_t millis = 7;             // PUBACK only
    std::vector<uint8_t> payload;    // QUERYACK only
    int qos = 0;                     // header QoS of the acknowledgement
  };

  // What "/navi.xml" does.
  enum class NaviMode { kReply, kClose, kSilent };

  // A PUBLISH the server pushes to every client right after accepting its
  // CONNECT (a CONNACK with status 0): the welcome a new user sees.
  struct Greeting {
    std::string topic = "s_msg";
    std::string targetId;
    std::vector<uint8_t> payload;
    int qos = 1;
  };

  explicit KmtpTestServer(std::chrono::seconds lifetime = std::chrono::seconds(120));
  ~KmtpTestServer();
  KmtpTestServer(const KmtpTestServer&) = delete;
  KmtpTestServer& operator=(const KmtpTestServer&) = delete;

  // Binds and starts the thread; false when the socket cannot be set up.
  bool Start();
  void Stop();
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/navi.xml".
  std::string NaviUrl() const;

  // --- Script -------------------------------------------------------------
  // CONNACK for every CONNECT: status and (for 0) user id. Default 0, "user1".
  void SetConnAck(uint16_t status, const std::string& userId = "user1");
  // No CONNACK at all.
  void SetConnAckSilent(bool silent);
  // Pushed after each accepted CONNECT; none pushes nothing (the default).
  void SetGreeting(std::optional<Greeting> greeting);
  // No PINGRESP.
  void SetPingSilent(bool silent);
  // Nothing at all on Kmtp connections: no CONNACK, PINGRESP or
  // acknowledgement (packets are still recorded).
  void SetSilent(bool silent);
  // Answer for a PUBLISH topic / QUERY method; `DefaultAnswer` for others.
  void AnswerPublish(const std::string& topic, const Answer& answer);
  void AnswerQuery(const std::string& method, const Answer& answer);
  // Answers each QUERY `method` with what `responder` makes of it (a real
  // server's pull answers from the position asked for, say); called on the
  // server's thread under its lock: it must not call the server. Replaces
  // AnswerQuery's answer for the method; empty removes it.
  using Responder = std::function<Answer(const Packet& query)>;
  void RespondToQuery(const std::string& method, Responder responder);
  void SetDefaultAnswer(const Answer& answer);
  // Navigation: the default reply names this server; SetNaviReply replaces
  // the whole HTTP reply text.
  void SetNaviReply(const std::string& httpReply);
  void SetNaviMode(NaviMode mode);
  // Answers the navigation requests that kSilent held open (with the reply
  // of kReply) and closes them.
  void AnswerHeldNavi();
  // The default navigation reply's body (status 200, plain).
  std::string DefaultNaviXml() const;

  // --- Actions on the newest Kmtp connection -------------------------------
  // `redelivery` sets the DUP flag: the PUBLISH is sent again.
  bool PushPublish(int qos, const std::string& topic, const std::string& targetId,
                   const std::vector<uint8_t>& payload, uint16_t messageId = 1,
                   uint32_t seconds = 1700000000, bool redelivery = false);
  bool SendConnAck(uint16_t status, const std::string& userId);
  bool SendPubAck(uint16_t messageId, uint16_t status, uint32_t seconds, uint16_t millis);
  bool SendQueryAck(uint16_t messageId, uint16_t status, uint32_t seconds,
                    const std::vector<uint8_t>& payload, int qos = 0);
  bool SendDisconnect(uint16_t reason);
  // A frame of any type with the given (clear) body.
  bool SendFrame(int type, int qos, const std::vector<uint8_t>& body);
  // Bytes exactly as given.
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // Closes every open Kmtp connection.
  void Drop();

  // --- Records --------------------------------------------------------------
  std::vector<Packet> Packets();
  std::vector<Packet> PacketsOfType(int type);
  std::vector<std::string> NaviRequests();
  int ConnectionCount();
  // Waits until `predicate` (called under the lock with the packets) holds.
  bool WaitFor(const std::function<bool(const std::vector<Packet>&)>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForPackets(int type, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForNaviRequests(size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // --- Frame building, independent of the client --------------------------
  static std::vector<uint8_t> EncodeLength(size_t length);
  // A PUBLISH body (before scrambling): time, topic, target, id, payload.
  static std::vector<uint8_t> PublishBody(const std::string& topic, const std::string& targetId,
                                          uint16_t messageId, uint32_t seconds,
                                          const std::vector<uint8_t>& payload);
  // A PUBACK frame as SendPubAck sends it.
  static std::vector<uint8_t> PubAckFrame(uint16_t messageId, uint16_t status,
                                          uint32_t seconds = 1700000000, uint16_t millis = 7);
  // Header, checksum, length, body scrambled with the setting's key.
  static std::vector<uint8_t> Frame(int type, int qos, const std::vector<uint8_t>& clearBody);
  // A PUBLISH frame as PushPublish sends it; `redelivery` sets the DUP flag.
  static std::vector<uint8_t> PublishFrame(int qos, const std::string& topic,
                                           const std::string& targetId,
                                           const std::vector<uint8_t>& payload,
                                           uint16_t messageId, uint32_t seconds = 1700000000,
                                           bool redelivery = false);
  // Header, checksum and length of a frame announcing `bodyLength` body
  // bytes, without them: what a stalled peer, or garbage that passes the
  // header check, looks like.
  static std::vector<uint8_t> FrameHead(int type, int qos, size_t bodyLength);
  static void Scramble(std::vector<uint8_t>& body);
  static void PutU16(std::vector<uint8_t>& out, uint16_t value);
  static void PutU32(std::vector<uint8_t>& out, uint32_t value);
  static void PutString(std::vector<uint8_t>& out, const std::string& text);

 private:
  struct Connection {
    int fd = -1;
    int id = 0;
    bool http = false;
    bool decided = false;
    bool held = false;
    std::vector<uint8_t> in;
  };

  void Run();
  void OnReadable(Connection& connection);
  void HandleHttp(Connection& connection);
  std::string NaviReplyText() const;
  void HandleKmtp(Connection& connection);
  void ReadKmtpPackets(Connection& connection);
  void OnPacket(Connection& connection, Packet packet);
  // An automatic answer: batched while the packets of one read are handled.
  void Reply(int fd, const std::vector<uint8_t>& frame);
  bool SendTo(int fd, const std::vector<uint8_t>& bytes);
  int NewestKmtpFd();

  std::chrono::seconds lifetime_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  int wakePipe_[2] = {-1, -1};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<int, Connection> connections_;
  int batchFd_ = -1;              // the connection whose read is being handled
  std::vector<uint8_t> batch_;    // its answers so far
  int connectionCount_ = 0;
  std::vector<Packet> packets_;
  std::vector<std::string> naviRequests_;
  uint16_t connAckStatus_ = 0;
  std::string connAckUserId_ = "user1";
  bool connAckSilent_ = false;
  std::optional<Greeting> greeting_;
  uint16_t greetingId_ = 0;
  bool pingSilent_ = false;
  bool silent_ = false;
  std::map<std::string, Answer> publishAnswers_;
  std::map<std::string, Answer> queryAnswers_;
  std::map<std::string, Responder> queryResponders_;
  Answer defaultAnswer_;
  std::optional<std::string> naviReply_;
  NaviMode naviMode_ = NaviMode::kReply;
};

}  // namespace KovoTest
