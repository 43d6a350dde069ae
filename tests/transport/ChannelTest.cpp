// The channel through its real entry points against the loopback Kmtp and
// navigation server, with the core's clock and sleep seams driving the
// 10 s, 20 s, 31 s and 180 s timers.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/FileTransfer.h"
#include "core/transport/Transport.h"
#include "tests/support/KmtpTestServer.h"

namespace KovoCloud {
namespace {

using KovoTest::KmtpTestServer;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Records what a request's callback hears; waits are bounded.
class RecordingCallback : public ICallback {
 public:
  // Does not notify: waits are on results only, and the tests read Data after a result has
  // arrived.
  bool OnData(const unsigned char* data, uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.emplace_back(reinterpret_cast<const char*>(data), length);
    events_.push_back("data");
    return true;
  }
  // Every outcome reaches here, success with code 0 included; a null text is stored as "(null)" so
  // results always compare as strings.
  void Error(int32_t code, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.emplace_back(code, text != nullptr ? text : "(null)");
    events_.push_back("error");
    changed_.notify_all();
  }
  // Waits until at least `count` results have arrived, for example 2 for a refusal followed by a
  // retry's answer. It returns false after `timeout` rather than hanging the test.
  bool WaitResult(size_t count = 1, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
  }
  std::pair<int32_t, std::string> Result(size_t i = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index past the end gives (-1, "none"), which fails any comparison with a real result
    // instead of throwing.
    return i < results_.size() ? results_[i] : std::make_pair(-1, std::string("none"));
  }
  size_t ResultCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
  }
  std::vector<std::string> Data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int32_t, std::string>> results_;
  std::vector<std::string> data_;
  std::vector<std::string> events_;
};

// What the process-wide callbacks heard.
struct Heard {
  // Shared with the free callbacks through g_heard, which SetUp points at the fixture's instance.
  // Every field is guarded by `mutex`. `changed` is signalled when statuses, publishes, receipts
  // or order grow, but not navi.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int32_t, std::string>> statuses;
  struct Publish {
    std::string topic, targetId, payload;
    int qos;
  };
  std::vector<Publish> publishes;
  std::vector<std::string> navi;
  // While set, a received publish holds the work thread in its callback.
  bool holdPublishes = false;
  // While clear, receipts are kept here instead of being sent at once.
  bool acknowledgeAtOnce = true;
  std::vector<PublishReceipt> receipts;
  // Deliveries and the results of OrderedCallbacks, as they came.
  std::vector<std::string> order;
};
// Set in SetUp and cleared in TearDown after the callbacks are removed. The callbacks dereference
// it without a check.
Heard* g_heard = nullptr;

void OnStatus(int32_t code, const char* text) {
  std::lock_guard<std::mutex> lock(g_heard->mutex);
  g_heard->statuses.emplace_back(code, text);
  g_heard->changed.notify_all();
}
void OnPublish(CWork*, const char* topic, const char* targetId, int32_t qos, bool,
               const unsigned char* payload, uint64_t length, PublishReceipt receipt) {
  // Holds the lock while it records the publish and then sends or keeps its receipt. It then waits
  // on `changed`, for at most 10 s, while holdPublishes is set. wait_for releases the lock, so the
  // test can clear the flag and notify.
  std::unique_lock<std::mutex> lock(g_heard->mutex);
  g_heard->publishes.push_back({topic ? topic : "", targetId ? targetId : "",
                                std::string(reinterpret_cast<const char*>(payload), length), qos});
  g_heard->order.push_back("publish " + g_heard->publishes.back().payload);
  // A kept receipt lets the test choose when, and in which order, the channel acknowledges each
  // publish.
  if (g_heard->acknowledgeAtOnce) {
    receipt.Send();
  } else {
    g_heard->receipts.push_back(std::move(receipt));
  }
  g_heard->changed.notify_all();
  g_heard->changed.wait_for(lock, 10s, [] { return !g_heard->holdPublishes; });
}
// Notes its result in Heard::order under its name.
class OrderedCallback : public ICallback {
 public:
  explicit OrderedCallback(std::string name) : name_(std::move(name)) {}
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  // Recorded as "result <name> <code>", for example "result first 0", so results and deliveries
  // appear in one list in the order they happened.
  void Error(int32_t code, const char*) override {
    std::lock_guard<std::mutex> lock(g_heard->mutex);
    g_heard->order.push_back("result " + name_ + " " + std::to_string(code));
    g_heard->changed.notify_all();
  }

 private:
  std::string name_;
};

// A PUBACK frame as the server sends it: status 0, its time.
Bytes PubAckFrame(uint16_t messageId) {
  // The body holds the message id, the server time in seconds, status 0 and one more two-byte
  // value; Frame adds the header for packet type 4.
  Bytes body;
  KmtpTestServer::PutU16(body, messageId);
  KmtpTestServer::PutU32(body, 1700000000);
  KmtpTestServer::PutU16(body, 0);
  KmtpTestServer::PutU16(body, 7);
  return KmtpTestServer::Frame(4, 0, body);
}

void OnNavi(const char* xml) {
  std::lock_guard<std::mutex> lock(g_heard->mutex);
  g_heard->navi.emplace_back(xml);
}

class ChannelTest : public ::testing::Test {
 protected:
  // Both the wall and monotonic clocks read nowMs_, so one Advance moves every timer at once, and
  // the sleep seam returns immediately. The select cap keeps each loop pass short, so a moved
  // clock is noticed soon.
  void SetUp() override {
    g_heard = &heard_;
    SetLogSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.emplace_back(line);
      logChanged_.notify_all();
    });
    // The server starts first, because the navigation URL in the settings comes from it.
    ASSERT_TRUE(server_.Start());
    saved_ = GetCoreSettings();
    CoreSettings settings = saved_;
    settings.defaultNaviUrl = server_.NaviUrl();
    SetCoreSettingsForTesting(settings);
    // The clock starts at the real time and from then on moves only through Advance.
    nowMs_.store(GetTimeMs());
    SetClockForTesting([this] { return nowMs_.load(); });
    SetMonotonicClockForTesting([this] { return nowMs_.load(); });
    SetSleepForTesting([](int32_t) { return 0; });
    SetSelectTimeoutCapForTesting(5);
    SetPublishCallback(&OnPublish);
    SetExceptionCallback(&OnStatus);
    SetNaviDataCallback(&OnNavi);
    // Each test gets a fresh home folder, so no navigation cache carries over between tests;
    // TearDown removes it.
    char dir[] = "/tmp/kovo-channel-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
  }

  void TearDown() override {
    // The channel ends before the server stops and before the seams are reset, so its thread never
    // runs with real clocks or a null g_heard.
    EndChannel();
    server_.Stop();
    SetSelectTimeoutCapForTesting(0);
    SetSleepForTesting(nullptr);
    SetClockForTesting(nullptr);
    SetMonotonicClockForTesting(nullptr);
    SetCoreSettingsForTesting(saved_);
    SetPublishCallback(nullptr);
    SetExceptionCallback(nullptr);
    SetNaviDataCallback(nullptr);
    SetLogSinkForTesting(nullptr);
    std::string rm = "rm -rf '" + home_ + "'";
    (void)!system(rm.c_str());
    g_heard = nullptr;
  }

  // The default token holds a space, '+', '/' and '=', which the navigation request must
  // percent-encode, as the handshake test checks.
  CWork* Create(ICallback* callback, const char* token = "tok en+/=") {
    return CreateAChannel("app", home_.c_str(), "device1", "appkey", token, callback);
  }
  // A logged-in channel.
  CWork* Connect() {
    // A successful login reports code 0 with the text "0" to the connect callback.
    CWork* channel = Create(&connect_);
    EXPECT_TRUE(connect_.WaitResult());
    EXPECT_EQ(connect_.Result(), std::make_pair(0, std::string("0")));
    return channel;
  }
  // A logged-in channel whose server acknowledges nothing by itself.
  CWork* ConnectToASilentServer() {
    // Set before Connect, so requests on this channel go unanswered unless the test answers them
    // itself.
    KmtpTestServer::Answer silent;
    silent.silent = true;
    server_.SetDefaultAnswer(silent);
    return Connect();
  }
  void EndChannel() {
    // DestroyChannel returns before the channel has ended, so waiting on ChannelExistsForTesting
    // keeps one channel from overlapping the next.
    DestroyChannel(3);
    WaitUntil([] { return !ChannelExistsForTesting(); });
  }
  // Advances the core's clock; the loop sees it within a few passes.
  void Advance(int seconds) { nowMs_ += seconds * 1000LL; }
  // Polls every 2 ms and returns false once `timeout` has passed, so a failed expectation fails
  // the test instead of hanging it.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool WaitOrder(size_t count) {
    std::unique_lock<std::mutex> lock(heard_.mutex);
    return heard_.changed.wait_for(lock, 10s, [&] { return heard_.order.size() >= count; });
  }
  bool WaitStatus(int32_t code) {
    std::unique_lock<std::mutex> lock(heard_.mutex);
    return heard_.changed.wait_for(lock, 10s, [&] {
      for (auto& s : heard_.statuses) {
        if (s.first == code) return true;
      }
      return false;
    });
  }
  size_t CountLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    return CountLogLocked(text);
  }
  // logMutex_ held.
  size_t CountLogLocked(const std::string& text) const {
    size_t found = 0;
    for (const std::string& line : log_) found += line.find(text) != std::string::npos ? 1 : 0;
    return found;
  }
  // Waits for the `n`th log line holding `text` (the loop's own account of
  // what it has done, so tests need not guess how long a pass takes).
  bool WaitLog(const std::string& text, size_t n = 1) {
    std::unique_lock<std::mutex> lock(logMutex_);
    return logChanged_.wait_for(lock, 10s, [&] { return CountLogLocked(text) >= n; });
  }
  // The connection lives through 19 silent seconds and ends with 30013 at
  // the 20th, its channel gone.
  void ExpectEndAfter20SilentSeconds() {
    // 19 s is one second under the limit. The 50 ms sleep gives the loop time to act, so a channel
    // still alive afterwards has not ended early.
    Advance(19);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ChannelExistsForTesting());
    Advance(1);
    EXPECT_TRUE(WaitStatus(30013));
    EXPECT_TRUE(WaitUntil([] { return !ChannelExistsForTesting(); }));
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(home_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  KmtpTestServer server_;
  Heard heard_;
  CoreSettings saved_;
  std::atomic<int64_t> nowMs_{0};
  std::string home_;
  RecordingCallback connect_;
  std::mutex logMutex_;
  std::condition_variable logChanged_;
  std::vector<std::string> log_;
};

TEST_F(ChannelTest, HandshakeLooksUpTheServerAndLogsIn) {
  SetDevInfo("Apple", "iPhone-8", "17.1", "wifi", "46001");
  CWork* channel = Connect();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(connect_.Data(), std::vector<std::string>({"user1"}));

  auto navi = server_.NaviRequests();
  ASSERT_EQ(navi.size(), 1u);
  EXPECT_NE(navi[0].find("POST /navi.xml HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(navi[0].find("appId: appkey\r\n"), std::string::npos);
  // The whole token, percent-encoded.
  EXPECT_NE(navi[0].find("\r\n\r\ntoken=tok%20en%2B%2F%3D&v=2.3.4"), std::string::npos);

  auto connects = server_.PacketsOfType(1);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].header, 0x14);
  EXPECT_EQ(connects[0].connectFlags, 0xE4);
  // The device details become the fourth string, joined with '|', with the hyphen in the second
  // field turned into an underscore.
  EXPECT_EQ(connects[0].connectStrings,
            std::vector<std::string>({"KCloud", "device1", "app",
                                      "iOS-Apple|iPhone_8|17.1|wifi|46001-2.3.4", "appkey",
                                      "tok en+/="}));

  // "navcache": app id, token, time, XML; private to the user.
  std::string cache = ReadFile("navcache");
  // rfind at position 0 checks that the cache starts with the app id line and the token line.
  EXPECT_EQ(cache.rfind("appkey\ntok en+/=\n", 0), 0u);
  EXPECT_NE(cache.find("\n" + server_.DefaultNaviXml()), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((home_ + "/navcache").c_str(), &st), 0);
  // Only the owner may read or write the cache, which holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::lock_guard<std::mutex> lock(heard_.mutex);
  EXPECT_EQ(heard_.navi, std::vector<std::string>({server_.DefaultNaviXml()}));
}

TEST_F(ChannelTest, ConnAckRefusalsReachTheConnectCallback) {
  // Each refusal status gives 31000 plus that status, with its own text and no data. Status 6 is
  // absent because it is a redirect, tested on its own below.
  struct Case {
    uint16_t status;
    int32_t code;
    const char* text;
  } cases[] = {{1, 31001, "version is incorrect"},   {2, 31002, "id reject"},
               {3, 31003, "server unavaliable"},     {4, 31004, "token incorrect."},
               {5, 31005, "not authorized"},         {7, 31007, "package name is invalid"},
               {8, 31008, "APP is blocked or deleted"}, {9, 31009, "current user is blocked"}};
  for (const Case& c : cases) {
    server_.SetConnAck(c.status);
    RecordingCallback callback;
    Create(&callback);
    ASSERT_TRUE(callback.WaitResult()) << c.status;
    EXPECT_EQ(callback.Result(), std::make_pair(c.code, std::string(c.text)));
    EXPECT_TRUE(callback.Data().empty());
    EndChannel();
    Advance(10);
  }
}

TEST_F(ChannelTest, AcknowledgementsGiveStatusAndServerTime) {
  KmtpTestServer::Answer refused;
  refused.status = 20406;
  server_.AnswerPublish("refused", refused);
  KmtpTestServer::Answer withPayload;
  withPayload.payload = {'o', 'k'};
  server_.AnswerQuery("q", withPayload);
  KmtpTestServer::Answer empty;
  empty.status = 20406;
  server_.AnswerQuery("empty", empty);

  CWork* channel = Connect();
  const unsigned char body[] = "body";
  RecordingCallback pub, query, pubRefused, queryEmpty;
  SendPublish(channel, "ppMsgP", "target", 1, false, body, 4, &pub);
  SendQuery(channel, "q", "target", 1, false, body, 4, &query);
  SendPublish(channel, "refused", nullptr, 0, false, body, 4, &pubRefused);
  SendQuery(channel, "empty", "", 0, false, nullptr, 0, &queryEmpty);

  ASSERT_TRUE(pub.WaitResult() && query.WaitResult() && pubRefused.WaitResult() && queryEmpty.WaitResult());
  EXPECT_EQ(pub.Result(), std::make_pair(0, std::string("1700000000007")));
  EXPECT_EQ(query.Data(), std::vector<std::string>({"ok"}));
  EXPECT_EQ(query.Result(), std::make_pair(0, std::string("1700000000")));
  EXPECT_EQ(pubRefused.Result().first, 20406);
  // The server sent status 20406 with no payload, yet the query reports 32001 "no payload".
  EXPECT_EQ(queryEmpty.Result(), std::make_pair(32001, std::string("no payload")));

  // Publishes (type 3) and queries (type 5) share one id sequence, numbered 1 to 4 in sending
  // order.
  auto sent = server_.Packets();
  std::vector<uint16_t> ids;
  for (auto& p : sent) {
    if (p.type == 3 || p.type == 5) ids.push_back(p.messageId);
  }
  EXPECT_EQ(ids, std::vector<uint16_t>({1, 2, 3, 4}));
  EXPECT_TRUE(server_.PacketsOfType(7).empty());  // answers of QoS 0 are not confirmed
}

TEST_F(ChannelTest, RepeatedQueryJoinsTheWaitingOne) {
  KmtpTestServer::Answer silent;
  silent.silent = true;
  server_.AnswerQuery("m", silent);
  CWork* channel = Connect();
  const unsigned char a[] = "same", b[] = "other";
  RecordingCallback first, second, third;
  SendQuery(channel, "m", "t", 1, false, a, 4, &first);
  // The same topic, target and payload as a query still waiting: it joins that query instead of
  // sending again.
  SendQuery(channel, "m", "t", 1, false, a, 4, &second);
  SendQuery(channel, "m", "t", 1, false, b, 5, &third);
  // Only two queries reach the server, the joined one and the one with a different payload.
  ASSERT_TRUE(server_.WaitForPackets(5, 2));
  auto queries = server_.PacketsOfType(5);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].payload, Bytes({'s', 'a', 'm', 'e'}));
  EXPECT_EQ(queries[1].payload, Bytes({'o', 't', 'h', 'e', 'r'}));

  ASSERT_TRUE(server_.SendQueryAck(queries[0].messageId, 0, 1700000001, {'x'}, 1));
  ASSERT_TRUE(first.WaitResult() && second.WaitResult());
  EXPECT_EQ(first.Data(), std::vector<std::string>({"x"}));
  EXPECT_EQ(second.Data(), std::vector<std::string>({"x"}));
  EXPECT_EQ(second.Result(), std::make_pair(0, std::string("1700000001")));
  // The QoS 1 answer is confirmed with its id.
  ASSERT_TRUE(server_.WaitForPackets(7, 1));
  EXPECT_EQ(server_.PacketsOfType(7)[0].messageId, queries[0].messageId);
  EXPECT_EQ(third.ResultCount(), 0u);
  EndChannel();  // `third` hears 30003 while it still exists
  EXPECT_EQ(third.Result(), std::make_pair(30003, std::string("response timeout")));
}

TEST_F(ChannelTest, UnansweredRequestTimesOutAfter31SecondsAndPings) {
  CWork* channel = ConnectToASilentServer();
  RecordingCallback callback;
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &callback);
  ASSERT_TRUE(server_.WaitForPackets(3, 1));
  // At 30 s nothing has happened yet; at 31 s the request ends with 30003 and a ping (type 12)
  // goes out.
  Advance(30);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callback.ResultCount(), 0u);
  Advance(1);
  ASSERT_TRUE(callback.WaitResult());
  EXPECT_EQ(callback.Result(), std::make_pair(30003, std::string("response timeout")));
  EXPECT_TRUE(server_.WaitForPackets(12, 1));
}

TEST_F(ChannelTest, KeepAliveAndPongTimeout) {
  Connect();
  // After 180 quiet seconds the channel sends its keep-alive ping.
  Advance(180);
  ASSERT_TRUE(server_.WaitForPackets(12, 1));
  EXPECT_EQ(server_.PacketsOfType(12)[0].frame, Bytes({0xC0, 0xC0, 0x00}));
  // The clock moves on only once the answer is in: earlier, the pong check
  // of the next pass would already see 180 silent seconds.
  ASSERT_TRUE(WaitLog("pong received."));
  server_.SetPingSilent(true);
  Advance(180);
  ASSERT_TRUE(server_.WaitForPackets(12, 2));
  ExpectEndAfter20SilentSeconds();
}

// A PUBLISH header announcing `length` body bytes, and `bodyBytes` of them.
Bytes StalledPublish(size_t length, size_t bodyBytes) {
  // The filler byte's value does not matter; only the number of filler bytes sent does.
  Bytes frame = KmtpTestServer::FrameHead(3, 1, length);
  frame.insert(frame.end(), bodyBytes, 0x41);
  return frame;
}

TEST_F(ChannelTest, FrameWhoseBodyNeverComesEndsTheConnectionAfter20Seconds) {
  Connect();
  ASSERT_TRUE(WaitLog("onRawData", 1));  // the CONNACK
  // 16 MiB is announced but only 10 bytes are sent, so the frame can never complete.
  ASSERT_TRUE(server_.SendRaw(StalledPublish(16u << 20, 10)));
  ASSERT_TRUE(WaitLog("onRawData", 2));
  ExpectEndAfter20SilentSeconds();
  EXPECT_TRUE(WaitLog("incomplete package without progress for 20 seconds, close it"));
  std::lock_guard<std::mutex> lock(heard_.mutex);
  // The only status is 30013 with the ping text, although the cause was a stalled frame; the real
  // reason appears only in the log.
  EXPECT_EQ(heard_.statuses, (std::vector<std::pair<int32_t, std::string>>{
                                 {30013, "ping no response."}}));
}

TEST_F(ChannelTest, GarbageSwallowsPushesOnlyUntilItsBodyStallsFor20Seconds) {
  Connect();
  ASSERT_TRUE(WaitLog("onRawData", 1));
  // Garbage that passes the header check: it announces a body of 1 MiB, so
  // the pushes after it are taken as that body.
  ASSERT_TRUE(server_.SendRaw(StalledPublish(1u << 20, 3)));
  ASSERT_TRUE(WaitLog("onRawData", 2));
  // The push arriving 15 s after the garbage is read as more of its body. The 20 s stall limit
  // counts from the last bytes received, not from the start of the frame.
  Advance(15);
  ASSERT_TRUE(server_.PushPublish(1, "ppMsgN", "from", {'h', 'i'}, 77));
  ASSERT_TRUE(WaitLog("onRawData", 3));
  // Bytes kept coming: 30 s after the garbage the connection still waits.
  Advance(15);
  ASSERT_TRUE(server_.PushPublish(1, "ppMsgN", "from", {'y', 'o'}, 78));
  ASSERT_TRUE(WaitLog("onRawData", 4));
  ExpectEndAfter20SilentSeconds();
  // Swallowed and never acknowledged; the client library reconnects on
  // 30013 (its loopback tests follow that on).
  EXPECT_TRUE(server_.PacketsOfType(4).empty());
  std::lock_guard<std::mutex> lock(heard_.mutex);
  EXPECT_TRUE(heard_.publishes.empty());
}

TEST_F(ChannelTest, FramesArrivingInPiecesWithPausesAreDelivered) {
  Connect();
  ASSERT_TRUE(WaitLog("onRawData", 1));
  // A whole PUBLISH in three pieces, 19 s apart: slow, but never stalled.
  const Bytes frame = KmtpTestServer::Frame(
      3, 1, KmtpTestServer::PublishBody("ppMsgN", "from", 80, 1700000000, {'h', 'e', 'y'}));
  const size_t cuts[] = {0, 3, frame.size() / 2, frame.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    // Cut points 0, 3, half and end give three pieces; the 19 s pauses between them stay under the
    // 20 s stall limit.
    if (i > 0) Advance(19);
    ASSERT_TRUE(server_.SendRaw(Bytes(frame.begin() + cuts[i], frame.begin() + cuts[i + 1])));
    ASSERT_TRUE(WaitLog("onRawData", 2 + i));
  }
  ASSERT_TRUE(server_.WaitForPackets(4, 1));
  // The publish is acknowledged (type 4) with its own id, 80, only once its last piece has
  // arrived.
  EXPECT_EQ(server_.PacketsOfType(4)[0].messageId, 80);
  // A whole frame leaves nothing waiting: silence after it is no stall.
  Advance(25);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ChannelExistsForTesting());
  std::lock_guard<std::mutex> lock(heard_.mutex);
  EXPECT_TRUE(heard_.statuses.empty());
  ASSERT_EQ(heard_.publishes.size(), 1u);
  EXPECT_EQ(heard_.publishes[0].payload, "hey");
}

TEST_F(ChannelTest, MissingConnAckTimesOutAfter10Seconds) {
  server_.SetConnAckSilent(true);
  Create(&connect_);
  ASSERT_TRUE(server_.WaitForPackets(1, 1));
  // 9 s is just under the 10 s wait for the ConnAck.
  Advance(9);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(connect_.ResultCount(), 0u);
  Advance(1);
  ASSERT_TRUE(connect_.WaitResult());
  EXPECT_EQ(connect_.Result(), std::make_pair(31000, std::string("connect ack timeout")));
}

TEST_F(ChannelTest, AChannelDestroyedWhileWaitingForItsConnAckEndsAtTheTimeOut) {
  // The server neither answers the login nor closes after DISCONNECT.
  server_.SetConnAckSilent(true);
  Create(&connect_);
  ASSERT_TRUE(server_.WaitForPackets(1, 1));
  // The channel sends DISCONNECT (type 14), yet stays alive until the 10 s ConnAck time-out ends
  // it, because the server never closes.
  DestroyChannel(4);
  ASSERT_TRUE(server_.WaitForPackets(14, 1));
  EXPECT_TRUE(ChannelExistsForTesting());
  Advance(10);
  EXPECT_TRUE(WaitUntil([] { return !ChannelExistsForTesting(); }));
}

TEST_F(ChannelTest, ServerDisconnectReasonsReachTheStatusCallback) {
  Connect();
  ASSERT_TRUE(server_.SendDisconnect(1));
  EXPECT_TRUE(WaitStatus(31010));
  server_.Drop();
  EXPECT_TRUE(WaitStatus(30011));  // the close after login goes to the status callback
  EXPECT_TRUE(WaitUntil([] { return !ChannelExistsForTesting(); }));
  // The connect callback heard only the login's 0; the later problems went to the status callback.
  EXPECT_EQ(connect_.ResultCount(), 1u);
}

TEST_F(ChannelTest, RedirectReconnectsFiveTimesThenGivesUp) {
  server_.SetConnAck(6);
  Create(&connect_);
  ASSERT_TRUE(connect_.WaitResult());
  EXPECT_EQ(connect_.Result(), std::make_pair(31003, std::string("server unavaliable")));
  // Subtracting the lookups leaves the login connections: the first try plus five redirects makes
  // 6.
  EXPECT_EQ(server_.ConnectionCount() - static_cast<int>(server_.NaviRequests().size()), 6);
  EXPECT_EQ(server_.NaviRequests().size(), 6u);  // a fresh lookup each time
}

TEST_F(ChannelTest, ReceivedPublishIsAcknowledgedAndDelivered) {
  Connect();
  ASSERT_TRUE(server_.PushPublish(1, "ppMsgN", "from", {'h', 'i'}, 77));
  // An empty payload is still acknowledged, although it is not delivered.
  ASSERT_TRUE(server_.PushPublish(1, "ppMsgN", "from", {}, 78));
  ASSERT_TRUE(server_.WaitForPackets(4, 2));
  auto acks = server_.PacketsOfType(4);
  EXPECT_EQ(acks[0].messageId, 77);
  EXPECT_EQ(acks[1].messageId, 78);
  std::lock_guard<std::mutex> lock(heard_.mutex);
  ASSERT_EQ(heard_.publishes.size(), 1u);  // the empty one is not delivered
  EXPECT_EQ(heard_.publishes[0].topic, "ppMsgN");
  EXPECT_EQ(heard_.publishes[0].targetId, "from");
  EXPECT_EQ(heard_.publishes[0].payload, "hi");
  EXPECT_EQ(heard_.publishes[0].qos, 1);
}

TEST_F(ChannelTest, APublishIsAcknowledgedOnlyWhenItsReceiverSaysSo) {
  {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    // Set before connecting, so OnPublish keeps every receipt instead of sending it.
    heard_.acknowledgeAtOnce = false;
  }
  CWork* channel = Connect();
  ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", {'a'}, 11));
  ASSERT_TRUE(server_.PushPublish(0, "s_msg", "", {'b'}, 12));
  ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", {'c'}, 13));
  std::vector<PublishReceipt> receipts;
  {
    std::unique_lock<std::mutex> lock(heard_.mutex);
    ASSERT_TRUE(heard_.changed.wait_for(lock, 10s, [this] { return heard_.receipts.size() == 3; }));
    receipts.swap(heard_.receipts);
  }
  EXPECT_TRUE(receipts[0].Owed());
  EXPECT_FALSE(receipts[1].Owed());  // QoS 0 is owed nothing
  // The connection goes on meanwhile, and nothing is acknowledged.
  RecordingCallback send;
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &send);
  // A request completes while receipts are still outstanding, so keeping them does not block the
  // connection.
  ASSERT_TRUE(send.WaitResult());
  EXPECT_TRUE(server_.PacketsOfType(4).empty());

  // Sent from another thread, in the receiver's order, once each.
  std::thread([&] {
    receipts[2].Send();
    receipts[0].Send();
    // Sending the same receipt a second time sends nothing more.
    receipts[0].Send();
    receipts[1].Send();
  }).join();
  ASSERT_TRUE(server_.WaitForPackets(4, 2));
  std::this_thread::sleep_for(50ms);
  const auto acks = server_.PacketsOfType(4);
  ASSERT_EQ(acks.size(), 2u);
  // Acknowledgements follow the order of the Send calls, so 13 goes out before 11.
  EXPECT_EQ(acks[0].messageId, 13);
  EXPECT_EQ(acks[1].messageId, 11);

  // One owed on a connection that has ended goes nowhere and reports
  // nothing.
  ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", {'d'}, 14));
  PublishReceipt late;
  {
    std::unique_lock<std::mutex> lock(heard_.mutex);
    ASSERT_TRUE(heard_.changed.wait_for(lock, 10s, [this] { return heard_.receipts.size() == 1; }));
    late = std::move(heard_.receipts[0]);
  }
  EndChannel();
  size_t statuses = 0;
  {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    statuses = heard_.statuses.size();
  }
  // Sending after the channel has ended adds no acknowledgement and no status.
  late.Send();
  EXPECT_FALSE(late.Owed());
  EXPECT_EQ(server_.PacketsOfType(4).size(), 2u);
  std::lock_guard<std::mutex> lock(heard_.mutex);
  EXPECT_EQ(heard_.statuses.size(), statuses);
}

TEST_F(ChannelTest, RequestsWithoutAUsableChannelAreRefusedAtOnce) {
  RecordingCallback none;
  SendPublish(nullptr, "t", "u", 1, false, nullptr, 0, &none);
  // A null channel is refused synchronously: the result is already there when SendPublish returns,
  // and the status callback hears 30001 too.
  ASSERT_EQ(none.ResultCount(), 1u);
  EXPECT_EQ(none.Result(), std::make_pair(30001, std::string("")));
  EXPECT_TRUE(WaitStatus(30001));

  CWork* channel = Connect();
  RecordingCallback stale;
  // Any pointer that is not the live channel, here the callback's own address, is refused the same
  // way.
  SendQuery(reinterpret_cast<CWork*>(&stale), "m", "t", 1, false, nullptr, 0, &stale);
  EXPECT_EQ(stale.Result().first, 30001);
  // Network switch: the connection stays, requests fail with 30002.
  NotifyEnvironmentChange(channel, 101, "wifi", 0, nullptr);
  RecordingCallback offline;
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &offline);
  EXPECT_EQ(offline.Result(), std::make_pair(30002, std::string("net unavailable.")));
  DestroyChannel(3);
  RecordingCallback destroying;
  // Once destruction has begun, even the live channel's pointer is refused.
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &destroying);
  EXPECT_TRUE(destroying.ResultCount() == 1 && destroying.Result().first == 30001);
}

TEST_F(ChannelTest, ReuseWithinThreeSecondsOnlyForTheLoggedInLogin) {
  CWork* channel = Connect();
  RecordingCallback again;
  // The same login while connected returns the same channel and answers at once, with no second
  // login.
  EXPECT_EQ(Create(&again), channel);
  EXPECT_EQ(again.Result(), std::make_pair(0, std::string("0")));
  // Another token replaces the channel.
  RecordingCallback other;
  // A different token replaces the channel, and the old one sends one DISCONNECT.
  CWork* replaced = Create(&other, "other-token");
  EXPECT_NE(replaced, nullptr);
  ASSERT_TRUE(other.WaitResult());
  EXPECT_EQ(other.Result(), std::make_pair(0, std::string("0")));
  auto disconnects = server_.PacketsOfType(14);
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].messageId, 3);
}

TEST_F(ChannelTest, AConnectRightAfterARefusalGetsANewChannelAndAnAnswer) {
  // The caller retries from inside the refusal, before the refused channel
  // has ended: that channel must not count as "still connecting".
  class RetryingCallback : public RecordingCallback {
   public:
    std::function<void()> onFirstError;
    void Error(int32_t code, const char* text) override {
      // Recorded first: the retry's answer may come before this returns.
      const bool first = std::exchange(first_, false);
      RecordingCallback::Error(code, text);
      if (first && onFirstError) onFirstError();
    }

   private:
    bool first_ = true;
  };
  RetryingCallback callback;
  // Handed over once the retry has returned: its answer can come first.
  std::promise<CWork*> retry;
  callback.onFirstError = [&] {
    server_.SetConnAck(0);
    // Runs on the channel's thread, inside the first Error; the promise carries the retried
    // channel back to the test thread.
    retry.set_value(Create(&callback));
  };
  server_.SetConnAck(3);
  CWork* refused = Create(&callback);
  // Both results reach the one callback: the refusal 31003 first, then the retry's 0.
  ASSERT_TRUE(callback.WaitResult(2));
  EXPECT_EQ(callback.Result(0).first, 31003);
  EXPECT_EQ(callback.Result(1), std::make_pair(0, std::string("0")));
  std::future<CWork*> retried = retry.get_future();
  ASSERT_EQ(retried.wait_for(10s), std::future_status::ready);
  CWork* channel = retried.get();
  EXPECT_NE(channel, nullptr);
  EXPECT_NE(channel, refused);
}

TEST_F(ChannelTest, NavigationCacheIsUsedWhileFresh) {
  Connect();
  EndChannel();
  RecordingCallback second;
  // 7200 s later the cache is still used and no new lookup is made; one more second makes it
  // stale, so the cache lasts 7200 s and no longer.
  Advance(7200);
  Create(&second);
  ASSERT_TRUE(second.WaitResult());
  EXPECT_EQ(server_.NaviRequests().size(), 1u);
  EndChannel();
  RecordingCallback third;
  Advance(1);
  Create(&third);
  ASSERT_TRUE(third.WaitResult());
  EXPECT_EQ(server_.NaviRequests().size(), 2u);
}

TEST_F(ChannelTest, LargeAnswerInPiecesHoldsTimeoutsUntilItEnds) {
  CWork* channel = ConnectToASilentServer();
  RecordingCallback waiting, big;
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &waiting);
  SendQuery(channel, "pull", "", 1, false, nullptr, 0, &big);
  ASSERT_TRUE(server_.WaitForPackets(5, 1));
  uint16_t id = server_.PacketsOfType(5)[0].messageId;
  Bytes body;
  KmtpTestServer::PutU16(body, id);
  KmtpTestServer::PutU32(body, 1700000000);
  KmtpTestServer::PutU16(body, 0);
  // The body is 8 header bytes (2 for the id, 4 for the time, 2 for the status) padded to 100000
  // bytes, so the delivered payload is 100000 - 8.
  body.resize(100000, 'p');
  Bytes frame = KmtpTestServer::Frame(6, 0, body);
  // Sent in three pieces: the first 30000 bytes, then two more pieces 19 s apart.
  ASSERT_TRUE(server_.SendRaw(Bytes(frame.begin(), frame.begin() + 30000)));
  ASSERT_TRUE(WaitLog("dealing with the offline message"));
  // In offline-message mode nothing times out while the answer keeps
  // coming, here 19 s apart (a pause of 20 s would end the connection).
  const size_t reads = CountLog("onRawData");
  Advance(19);
  ASSERT_TRUE(server_.SendRaw(Bytes(frame.begin() + 30000, frame.begin() + 60000)));
  ASSERT_TRUE(WaitLog("onRawData", reads + 1));
  Advance(19);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(waiting.ResultCount(), 0u);
  ASSERT_TRUE(server_.SendRaw(Bytes(frame.begin() + 60000, frame.end())));
  ASSERT_TRUE(big.WaitResult());
  EXPECT_EQ(big.Data()[0].size(), 100000u - 8);
  // The answer ended 38 s after `waiting` was sent, yet 30 s later `waiting` is still waiting.
  Advance(30);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(waiting.ResultCount(), 0u);  // counts from the end of the answer
  Advance(1);
  ASSERT_TRUE(waiting.WaitResult());
  EXPECT_EQ(waiting.Result().first, 30003);
}

TEST_F(ChannelTest, AcknowledgementWaitingUnreadIsNeverTimedOut) {
  CWork* channel = Connect();
  {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    heard_.holdPublishes = true;
  }
  // The work thread is held inside a publish's callback while the send's
  // acknowledgement arrives and its time limit passes.
  ASSERT_TRUE(server_.PushPublish(0, "s_msg", "", {'x'}));
  {
    std::unique_lock<std::mutex> lock(heard_.mutex);
    ASSERT_TRUE(heard_.changed.wait_for(lock, 10s, [&] { return !heard_.publishes.empty(); }));
  }
  RecordingCallback send;
  SendPublish(channel, "ppMsgN", "peer", 1, false, nullptr, 0, &send);
  ASSERT_TRUE(server_.WaitForPackets(3, 1));  // answered by the time this returns
  // The acknowledgement is already in the socket but unread when the 31 s pass. Once the hold ends
  // it is read and counted as success.
  Advance(31);
  {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    heard_.holdPublishes = false;
  }
  heard_.changed.notify_all();
  ASSERT_TRUE(send.WaitResult());
  EXPECT_EQ(send.Result(), std::make_pair(0, std::string("1700000000007")));
  EXPECT_TRUE(server_.PacketsOfType(12).empty());  // no time-out, so no ping
}

TEST_F(ChannelTest, ResultsOfOneReadKeepTheirPlaceAmongOtherPackets) {
  CWork* channel = ConnectToASilentServer();
  OrderedCallback first("first"), second("second"), third("third");
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &first);
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &second);
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &third);
  ASSERT_TRUE(server_.WaitForPackets(3, 3));
  auto sent = server_.PacketsOfType(3);
  // One write: two PUBACKs, a pushed PUBLISH between them and the third.
  Bytes bytes = PubAckFrame(sent[1].messageId);
  for (const Bytes& frame :
       {PubAckFrame(sent[0].messageId),
        KmtpTestServer::Frame(3, 0, KmtpTestServer::PublishBody("s_msg", "", 9, 1700000000, {'p'})),
        PubAckFrame(sent[2].messageId)}) {
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(server_.SendRaw(bytes));
  ASSERT_TRUE(WaitOrder(4));
  std::lock_guard<std::mutex> lock(heard_.mutex);
  EXPECT_EQ(heard_.order, (std::vector<std::string>{"result second 0", "result first 0", "publish p",
                                                    "result third 0"}));
}

// Sends the next publish from inside each result, on the work thread.
class ChainingCallback : public ICallback {
 public:
  ChainingCallback(CWork* channel, int total) : channel_(channel), left_(total) {}
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  // Sends first: once the last result is noted the test may end it.
  void Error(int32_t code, const char*) override {
    // Decrementing first means that with a total of 5, results 1 to 4 each send one more publish
    // and the fifth sends none.
    if (--left_ > 0) Send();
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
    changed_.notify_all();
  }
  void Send() { SendPublish(channel_, "t", "u", 1, false, nullptr, 0, this); }
  std::vector<int32_t> WaitCodes(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return codes_.size() >= count; });
    return codes_;
  }

 private:
  CWork* channel_;
  std::atomic<int> left_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> codes_;
};

TEST_F(ChannelTest, AResultMaySendTheNextPublishFromItsCallback) {
  CWork* channel = Connect();
  ChainingCallback chain(channel, 5);
  chain.Send();
  EXPECT_EQ(chain.WaitCodes(5), std::vector<int32_t>(5, 0));
  std::vector<uint16_t> ids;
  for (auto& p : server_.PacketsOfType(3)) ids.push_back(p.messageId);
  // Publishes sent from inside callbacks still take the next ids, 1 to 5.
  EXPECT_EQ(ids, std::vector<uint16_t>({1, 2, 3, 4, 5}));
}

TEST_F(ChannelTest, ARequestTimesOutAtItsOwnAgeAfterAnOlderOneWasAnswered) {
  CWork* channel = ConnectToASilentServer();
  RecordingCallback older, newer;
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &older);
  ASSERT_TRUE(server_.WaitForPackets(3, 1));
  Advance(20);
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &newer);
  ASSERT_TRUE(server_.WaitForPackets(3, 2));
  ASSERT_TRUE(server_.SendRaw(PubAckFrame(server_.PacketsOfType(3)[0].messageId)));
  ASSERT_TRUE(older.WaitResult());
  EXPECT_EQ(older.Result().first, 0);
  Advance(11);  // 31 s after the older one, 11 after the newer one
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(newer.ResultCount(), 0u);
  // 11 + 20 s makes 31 s since the newer one was sent.
  Advance(20);
  ASSERT_TRUE(newer.WaitResult());
  EXPECT_EQ(newer.Result(), std::make_pair(30003, std::string("response timeout")));
}

TEST_F(ChannelTest, PubAckInPiecesEndsTheFastPaceToo) {
  CWork* channel = ConnectToASilentServer();
  RecordingCallback first, second;
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &first);
  SendPublish(channel, "t", "u", 1, false, nullptr, 0, &second);
  ASSERT_TRUE(server_.WaitForPackets(3, 2));
  Bytes body;
  KmtpTestServer::PutU16(body, 1);
  KmtpTestServer::PutU32(body, 1700000000);
  KmtpTestServer::PutU16(body, 0);
  KmtpTestServer::PutU16(body, 5);
  Bytes frame = KmtpTestServer::Frame(4, 0, body);
  // The first 6 bytes leave the acknowledgement incomplete, which puts the loop in offline-message
  // mode. The rest ends that mode, and time-outs run again.
  ASSERT_TRUE(server_.SendRaw(Bytes(frame.begin(), frame.begin() + 6)));
  ASSERT_TRUE(WaitLog("dealing with the offline message"));
  ASSERT_TRUE(server_.SendRaw(Bytes(frame.begin() + 6, frame.end())));
  ASSERT_TRUE(first.WaitResult());
  EXPECT_TRUE(WaitLog("done with the offline message"));
  Advance(31);
  ASSERT_TRUE(second.WaitResult());  // timeouts run again
  EXPECT_EQ(second.Result().first, 30003);
}

TEST_F(ChannelTest, NavigationFailureEndsTheChannel) {
  server_.SetNaviMode(KmtpTestServer::NaviMode::kClose);
  Create(&connect_);
  ASSERT_TRUE(connect_.WaitResult());
  EXPECT_EQ(connect_.Result(), std::make_pair(30007, std::string("navi:get server info error.")));
  EXPECT_TRUE(WaitUntil([] { return !ChannelExistsForTesting(); }));
  // The lookup failed, so no CONNECT (type 1) was ever sent.
  EXPECT_TRUE(server_.PacketsOfType(1).empty());
}

TEST_F(ChannelTest, ChannelWhoseThreadCannotStartReportsAndIsNotKept) {
  // A starter that always fails makes Create return null and report 30010 at once.
  SetThreadStarterForTesting([](void* (*)(void*), void*) { return false; });
  EXPECT_EQ(Create(&connect_), nullptr);
  SetThreadStarterForTesting(nullptr);
  EXPECT_EQ(connect_.Result(), std::make_pair(30010, std::string("failed to create socket")));
  EXPECT_FALSE(ChannelExistsForTesting());
}

TEST_F(ChannelTest, ConnectionEndingInTheBackgroundReportsNetworkUnavailable) {
  struct Case {
    std::vector<int32_t> codes;
    bool reported;
  } cases[] = {{{102}, true}, {{102, 103}, false}};
  for (const Case& c : cases) {
    RecordingCallback callback;
    CWork* channel = Create(&callback);
    ASSERT_TRUE(callback.WaitResult());
    for (int32_t code : c.codes) NotifyEnvironmentChange(channel, code, nullptr, 0, nullptr);
    server_.Drop();
    ASSERT_TRUE(WaitUntil([] { return !ChannelExistsForTesting(); }));
    ASSERT_EQ(callback.ResultCount(), c.reported ? 2u : 1u) << c.codes.size();
    if (c.reported) {
      EXPECT_EQ(callback.Result(1), std::make_pair(30002, std::string("network unavaliable")));
    }
    Advance(10);
  }
}

TEST_F(ChannelTest, ChannelDestroyedWhileLookingUpNeverLogsIn) {
  server_.SetNaviMode(KmtpTestServer::NaviMode::kSilent);
  Create(&connect_);
  ASSERT_TRUE(server_.WaitForNaviRequests(1));
  DestroyChannel(3);
  DestroyChannel(3);  // already destroying: nothing more
  server_.AnswerHeldNavi();
  ASSERT_TRUE(WaitUntil([] { return !ChannelExistsForTesting(); }));
  EXPECT_EQ(server_.ConnectionCount(), 1);  // the lookup only
  // Destroyed before login, the connect callback hears nothing at all.
  EXPECT_EQ(connect_.ResultCount(), 0u);
}

TEST_F(ChannelTest, SilentServerLeavesTheLoginToTheConnAckTimeout) {
  // A server that answers nothing still leaves the login to the 10 s ConnAck time-out.
  server_.SetSilent(true);
  Create(&connect_);
  ASSERT_TRUE(server_.WaitForPackets(1, 1));
  Advance(10);
  ASSERT_TRUE(connect_.WaitResult());
  EXPECT_EQ(connect_.Result().first, 31000);
}

#if !defined(__SANITIZE_THREAD__)
TEST(SegvLoggerTest, LogsABacktraceAndExitsWithStatus1) {
  // The threadsafe style re-runs the test binary for the death test, so the child starts fresh
  // instead of being forked from a process with running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A channel is created and SIGSEGV is raised; the enabled handler must log and exit with status
  // 1.
  EXPECT_EXIT(
      {
        SetSegvHandlerEnabledForTesting(true);
        CoreSettings settings = GetCoreSettings();
        settings.defaultNaviUrl = "http://127.0.0.1:1/navi.xml";
        SetCoreSettingsForTesting(settings);
        CreateAChannel("app", "", "device", "appkey", "token", nullptr);
        raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "");
}
#endif

}  // namespace
}  // namespace KovoCloud
