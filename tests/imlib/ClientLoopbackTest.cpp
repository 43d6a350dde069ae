// The client facade end to end: the real core against the loopback Kmtp and
// navigation server. The facade's timers run on the virtual dispatch clock;
// the core's threads run in real time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "KovoIMLib/KVConnectAckListener.h"
#include "KovoIMLib/KVConnectionStatusChangeListener.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVNaviDataInfo.h"
#include "core/client/KovoCloudApi.h"
#include "core/transport/CoreTime.h"
#include "core/transport/KmtpProtocol.h"
#include "platform/Reachability.h"
#include "tests/imlib/ImlibFixture.h"
#include "tests/support/FaultySqliteVfs.h"

namespace imlib_test {
namespace {

using KovoTest::KmtpTestServer;
using KovoCloud::KMTP_CONNECT;
using KovoCloud::KMTP_DISCONNECT;

class ClientLoopbackTest : public ImlibTest {
 protected:
  void SetUp() override {
    ImlibTest::SetUp();
    StartServer();
  }
  // Stands between the core and the library's status adapter, counting
  // what the library has heard (after StartClient; outlives the core).
  struct StatusesHeard : KovoCloud::ExceptionListener {
    void OnConnectException(int32_t code, const char* text) override {
      KVIMClient::sharedKVIMClient().connectionStatusListener().OnConnectException(code, text);
      ++count;
    }
    std::atomic<int> count{0};
  };
  StatusesHeard& CountStatusesHeard() {
    SetExceptionListener(&statusesHeard_);
    return statusesHeard_;
  }
  int Connects() { return static_cast<int>(server_.PacketsOfType(KMTP_CONNECT).size()); }
  // A sign-out ended a login at "connecting": "signed out" is the status
  // and the delegate's last word (of `heard`), told once, after no
  // "connected"; no CONNECT followed the `connects` made by then, and the
  // connection there was ends.
  void ExpectSignedOutLast(KVIMClient& client, const std::vector<int64_t>& heard, int connects) {
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), ConnectionStatus_SignedOut) << ::testing::PrintToString(heard);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), ConnectionStatus_SignedOut), 1)
        << ::testing::PrintToString(heard);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), ConnectionStatus_Connected), 0)
        << ::testing::PrintToString(heard);
    EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_SignedOut);
    EXPECT_EQ(Connects(), connects) << "a connect made after the sign-out";
    ASSERT_TRUE(DropUntilTheChannelEnds());
    EXPECT_FALSE(KovoCloud::KCloudClient::GetInstance()->IsConnected());
  }
  // Moves the dispatch clock in small steps until the server has a CONNECT
  // beyond `connects`: a reconnect makes its ConnectTo 0.1 s after it tells
  // "connecting", on a queue of its own.
  bool UntilConnectGoesOut(int connects) {
    return Pump([&] {
      clock_.advance(0.05);
      return Connects() > connects;
    });
  }
  // What the server may answer a CONNECT it held, sent when a test says:
  // nothing, a success or a refusal (`heard`: the library has something to
  // hear). Sent to the newest connection, which may have ended.
  struct HeldAnswer {
    const char* name;
    std::function<void()> send;
    bool heard;
  };
  std::vector<HeldAnswer> HeldAnswers() {
    return {{"unanswered", [] {}, false},
            {"answered with success", [this] { server_.SendConnAck(0, me_); }, true},
            {"refused", [this] { server_.SendConnAck(2, ""); }, true}};
  }
  // Signs out with `signOut` (logout or disconnect, whose log line is
  // `line`) on a thread of its own, held once its status is set and before
  // the core is told, while `meanwhile` runs on this thread.
  void SignOutOnAnotherThread(const std::function<void()>& signOut, const std::string& line,
                              const std::function<void()>& meanwhile) {
    // Shared with the sink, which another thread may still be in as this
    // returns.
    struct Hold {
      std::string line;
      std::atomic<std::thread::id> holding{};
      std::atomic<bool> held{false};
      std::atomic<bool> release{false};
    };
    auto hold = std::make_shared<Hold>();
    hold->line = line;
    kovo::SetLogSinkForTesting([this, hold](std::string_view text) {
      log_.add(std::string(text));
      if (text.find(hold->line) != std::string_view::npos &&
          std::this_thread::get_id() == hold->holding.load()) {
        hold->held = true;
        Eventually([&] { return hold->release.load(); }, std::chrono::seconds(10));
      }
    });
    std::thread thread([&] {
      hold->holding = std::this_thread::get_id();
      signOut();
    });
    EXPECT_TRUE(Eventually([&] { return hold->held.load(); }));
    meanwhile();
    hold->release = true;
    thread.join();
    kovo::SetLogSinkForTesting([this](std::string_view text) { log_.add(std::string(text)); });
  }
  // The network changes between its two reachable kinds, and the change is
  // handled.
  void ChangeNetwork() {
    reachable_ = reachable_ == 2 ? 3 : 2;
    network_->setStatus(reachable_);
    kovo::RunLoop::main().runUntilIdle();
  }
  // A text message from "peer" pushed on "s_msg".
  void PushText(const std::string& text, int64_t time, uint16_t id = 1) {
    const std::string body = bodies_.Down("peer", 1, "", "KV:TxtMsg",
                                          "{\"content\":\"" + text + "\"}", time);
    ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Bytes(body), id));
  }
  // Connects with `token`; `answered` hears the answer ("ok <user>" or
  // "error <code>").
  static void ConnectHeard(KVIMClient& client, const std::string& token, Heard<std::string>& answered) {
    client.connectWithToken(token, [&answered](const std::string& user) { answered.add("ok " + user); },
                            [&answered](KVErrorCode code) { answered.add("error " + std::to_string(code)); },
                            nullptr);
  }

  // How a signed-in connection ends as its login's sign-in is told, and
  // where that leaves the library.
  struct ConnectionEnd {
    const char* name;
    std::function<void()> end;
    KVConnectionStatus status;  // where it ends
    int retries;                // CONNECTs after the login's own
  };
  std::vector<ConnectionEnd> ConnectionEnds() {
    return {{"dropped", [this] { server_.Drop(); }, ConnectionStatus_Connected, 1},
            {"kicked", [this] { ASSERT_TRUE(server_.SendDisconnect(1)); }, ConnectionStatus_KickedOffline, 0}};
  }
  // The end stands: past the retry's first delay, the login (begun with
  // `connects` CONNECTs made, making `own` itself) is answered once as
  // `user` (when the application made it: `answered`) and was followed by
  // the retries the end says, and the status, the delegate's last word
  // too, is where it leaves the library: "connected" only on a live
  // connection.
  void ExpectEndStands(KVIMClient& client, const ConnectionEnd& c, int connects, int own,
                       const Heard<std::string>* answered, const std::string& user) {
    ASSERT_TRUE(Pump([&] {
      clock_.advance(0.5);
      return (answered == nullptr || answered->size() == 1) &&
             Connects() == connects + own + c.retries && client.getConnectionStatus() == c.status;
    })) << "status " << client.getConnectionStatus() << ", heard "
        << ::testing::PrintToString(status_->heard.values());
    clock_.advance(600);
    Pump([] { return false; }, std::chrono::milliseconds(100));
    if (answered != nullptr) {
      EXPECT_EQ(answered->values(), std::vector<std::string>{"ok " + user});
    }
    EXPECT_EQ(Connects(), connects + own + c.retries);
    EXPECT_EQ(client.getConnectionStatus(), c.status);
    EXPECT_EQ(status_->heard.values().back(), c.status);
    // The core's mark: set before the library hears a login's success, and
    // cleared before it hears an end, so it agrees at once.
    EXPECT_EQ(KovoCloud::KCloudClient::GetInstance()->IsConnected(),
              c.status == ConnectionStatus_Connected);
  }

 private:
  StatusesHeard statusesHeard_;
  int reachable_ = 2;
};

TEST_F(ClientLoopbackTest, FreshConnectReportsSuccessOnAGlobalQueueAndCachesTheNavigation) {
  KVIMClient& client = StartClient();
  const std::string token = "token-" + me_;
  Heard<std::string> succeeded;
  std::atomic<bool> onMain{true};
  client.connectWithToken(
      token,
      [&](const std::string& userId) {
        onMain = kovo::RunLoop::isMainThread();
        succeeded.add(userId);
      },
      [](KVErrorCode code) { ADD_FAILURE() << code; }, nullptr);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connecting);
  ASSERT_TRUE(Pump([&] { return succeeded.size() == 1; }));
  EXPECT_EQ(succeeded.values()[0], me_);
  EXPECT_FALSE(onMain.load());
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{10, 10, 0}));
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
  ASSERT_NE(client.currentUserInfo(), nullptr);
  EXPECT_EQ(client.currentUserInfo()->userId, me_);
  EXPECT_EQ(client.currentToken(), token);

  // The fresh navigation reply is kept as received and parsed.
  EXPECT_EQ(kovo::UserDefaults::standard().stringForKey(KVNaviDataManager::kNaviDataKey),
            server_.DefaultNaviXml());
  auto navi = KVNaviDataManager::sharedInstance().getNaviData();
  ASSERT_NE(navi, nullptr);
  EXPECT_EQ(navi->server, "127.0.0.1:" + std::to_string(server_.port()));

  // The token never reaches a log line, the library's or the core's.
  EXPECT_FALSE(LogHas(token));
  EXPECT_FALSE(client.deviceId().size() > 0);
}

// The application's success block finds the core connected, and a text it
// sends there is stored sending at once (not failed) and goes out, behind
// the one sent while the login was under way. The core's thread, as it lets
// that earlier text go, waits until the block has run unless the core
// counts itself connected by then: a core that counted only once the
// library had heard the login is caught whichever thread is faster.
TEST_F(ClientLoopbackTest, TheSuccessBlockFindsTheCoreConnectedAndItsTextSending) {
  KVIMClient& client = StartClient();
  // A stored login: its user is the one the texts are sent as from the
  // moment it begins.
  Connect(client, "token-" + me_);
  ASSERT_TRUE(LogOutAndDrop(client));
  auto* core = KovoCloud::KCloudClient::GetInstance();
  ASSERT_FALSE(core->IsConnected());
  KmtpTestServer::Answer unanswered;  // the texts stay sending
  unanswered.silent = true;
  server_.AnswerPublish("ppMsgP", unanswered);
  auto blockRan = std::make_shared<std::atomic<bool>>(false);
  auto heldOnce = std::make_shared<std::atomic<bool>>(false);
  KovoCloud::SetLogSinkForTesting([this, blockRan, heldOnce, core](std::string_view line) {
    log_.add(std::string(line));
    if (line.find("send publish") == std::string_view::npos ||
        line.find("method:(ppMsgP)") == std::string_view::npos || heldOnce->exchange(true)) {
      return;
    }
    Eventually([&] { return blockRan->load() || core->IsConnected(); }, std::chrono::seconds(30));
  });
  // However the test ends, the core's thread goes on first.
  struct SinkReset {
    Heard<std::string>& log;
    std::atomic<bool>& release;
    ~SinkReset() {
      release = true;
      KovoCloud::SetLogSinkForTesting([&log = log](std::string_view line) { log.add(std::string(line)); });
    }
  } sinkReset{log_, *blockRan};

  server_.SetConnAckSilent(true);
  const int connects = Connects();
  struct InBlock {
    bool connected = false;
    int64_t messageId = 0;
    std::optional<int64_t> storedStatus;
  };
  auto inBlock = std::make_shared<InBlock>();
  client.connectWithToken(
      "token-" + me_,
      [&client, core, inBlock, blockRan](const std::string&) {
        inBlock->connected = core->IsConnected();
        std::shared_ptr<KVMessage> sent = client.sendMessage(
            1, "peer", KVTextMessage::messageWithContent(std::string("from the block")), std::nullopt,
            nullptr, nullptr);
        inBlock->messageId = sent ? sent->messageId : 0;
        // By its id: the server's time, learnt from the login, may date it
        // before the text sent while the login was under way.
        if (const auto stored = client.getHistoryMessages(1, "peer", -1, 10)) {
          for (const auto& row : *stored) {
            if (row->messageId == inBlock->messageId) {
              inBlock->storedStatus = static_cast<int64_t>(row->sentStatus);
            }
          }
        }
        *blockRan = true;
      },
      [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; }, nullptr);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, static_cast<size_t>(connects) + 1));
  // A text sent while the login is under way waits in the core for it.
  const size_t sends = LogCount("SendMessage after");
  client.sendMessage(1, "peer", KVTextMessage::messageWithContent(std::string("while signing in")),
                     std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(Eventually([&] { return LogCount("SendMessage after") > sends; }));
  ASSERT_TRUE(server_.SendConnAck(0, me_));
  ASSERT_TRUE(Pump([&] { return blockRan->load(); }))
      << "no success block: the core let the earlier text go before it counted itself connected";
  EXPECT_TRUE(heldOnce->load()) << "the earlier text never went out";
  EXPECT_TRUE(inBlock->connected) << "the core was not connected in the success block";
  EXPECT_GT(inBlock->messageId, 0);
  EXPECT_EQ(inBlock->storedStatus, std::optional<int64_t>(SentStatus_SENDING));
  ASSERT_TRUE(server_.WaitFor([](const std::vector<KmtpTestServer::Packet>& packets) {
    return std::count_if(packets.begin(), packets.end(), [](const KmtpTestServer::Packet& p) {
             return p.type == KovoCloud::KMTP_PUBLISH && p.topic == "ppMsgP";
           }) == 2;
  })) << "both texts go out";
}

TEST_F(ClientLoopbackTest, RefusedTokensAnswerAtOnceWithoutTouchingTheServer) {
  KVIMClient& client = StartClient();
  const std::optional<std::string> refused[] = {
      std::nullopt, std::string(), std::string(" t1"), std::string("t1\n"),
      std::string("t1\t"), std::string("\xE3\x80\x80t1"),  // ideographic space
  };
  for (const auto& token : refused) {
    status_->heard.clear();
    std::optional<KVErrorCode> error;
    client.connectWithToken(token, [](const std::string&) { ADD_FAILURE(); },
                            [&](KVErrorCode code) { error = code; }, nullptr);
    EXPECT_EQ(error, kKVConnectRefused) << token.value_or("<none>");  // on this thread, at once
    EXPECT_EQ(status_->heard.values(), std::vector<int64_t>{11});
    EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);
    EXPECT_EQ(client.currentToken(), std::nullopt);
  }
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(Connects(), 0);
  EXPECT_TRUE(server_.NaviRequests().empty());
}

TEST_F(ClientLoopbackTest, SameTokenAgainAndConnectWhileConnectingAreRefused) {
  KVIMClient& client = StartClient();
  const std::string token = "token-" + me_;
  Connect(client, token);
  status_->heard.clear();
  std::optional<KVErrorCode> error;
  client.connectWithToken(token, nullptr, [&](KVErrorCode code) { error = code; }, nullptr);
  EXPECT_EQ(error, kKVConnectRefused);
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{0}));
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
  EXPECT_TRUE(LogHas("不要用同一个token多次connect"));

  // A connect in progress: the second is refused on a global queue.
  client.logout();
  server_.Drop();
  ASSERT_TRUE(Pump([] { return !KovoCloud::ChannelExistsForTesting(); }));
  server_.SetConnAckSilent(true);
  client.connectWithToken("other-" + me_, nullptr, nullptr, nullptr);
  Heard<KVErrorCode> refused;
  std::atomic<bool> onMain{true};
  client.connectWithToken("third-" + me_, nullptr,
                          [&](KVErrorCode code) {
                            onMain = kovo::RunLoop::isMainThread();
                            refused.add(code);
                          },
                          nullptr);
  ASSERT_TRUE(Pump([&] { return refused.size() == 1; }));
  EXPECT_EQ(refused.values()[0], kKVConnectRefused);
  EXPECT_FALSE(onMain.load());
  EXPECT_EQ(client.currentToken(), "other-" + me_);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connecting);

  // Two at once, from two threads: one goes on, the other is refused.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(LogOutAndDrop(client));
    const int connects = Connects();
    auto refusedTokens = std::make_shared<Heard<std::string>>();
    std::vector<std::thread> threads;
    for (const char* name : {"a-", "b-"}) {
      const std::string token = name + std::to_string(round) + "-" + me_;
      threads.emplace_back([&client, refusedTokens, token] {
        client.connectWithToken(token, nullptr,
                                [refusedTokens, token](KVErrorCode code) {
                                  if (code == kKVConnectRefused) refusedTokens->add(token);
                                },
                                nullptr);
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(Pump([&] { return refusedTokens->size() == 1 && Connects() == connects + 1; }));
    EXPECT_NE(client.currentToken(), refusedTokens->values()[0]);
    EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connecting);
  }
}

// Whoever hears a status reads it: the delegate, asking for the status as
// it is told one, reads that one, the first "connecting" of a connect
// included (from unconnected, from kicked, from signed out), and when a
// repeat of the token is refused.
TEST_F(ClientLoopbackTest, EveryStatusIsSetBeforeItIsTold) {
  struct Reading : StatusRecorder {
    void onConnectionStatusChanged(KVConnectionStatus status) override {
      StatusRecorder::onConnectionStatusChanged(status);
      read.add(KVIMClient::sharedKVIMClient().getConnectionStatus());
    }
    Heard<int64_t> read;
  };
  KVIMClient& client = StartClient();
  auto reading = std::make_shared<Reading>();
  client.setKVConnectionStatusChangeDelegate(reading);
  const std::string token = "token-" + me_;
  Connect(client, token);
  client.connectWithToken(token, nullptr, nullptr, nullptr);
  ASSERT_TRUE(server_.SendDisconnect(1));
  ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_KickedOffline; }));
  Connect(client, token);
  ASSERT_TRUE(LogOutAndDrop(client));
  Connect(client, token);
  EXPECT_EQ(reading->heard.values(), (std::vector<int64_t>{10, 10, 0, 0, 6, 10, 10, 0, 10, 10, 0}));
  EXPECT_EQ(reading->read.values(), reading->heard.values());
}

TEST_F(ClientLoopbackTest, ServerRefusalsReachTheRightCallback) {
  KVIMClient& client = StartClient();
  // Token incorrect with its callback: the delegate hears nothing of it.
  server_.SetConnAck(4);
  std::atomic<int> incorrect{0};
  client.connectWithToken("bad-" + me_, nullptr, [](KVErrorCode) { ADD_FAILURE(); },
                          [&] { ++incorrect; });
  ASSERT_TRUE(Pump([&] { return incorrect.load() == 1; }));
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);
  EXPECT_EQ(client.currentToken(), std::nullopt);
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{10, 10}));

  // Without the callback the delegate hears 31004 (reported, never kept).
  status_->heard.clear();
  client.connectWithToken("bad2-" + me_, nullptr, nullptr, nullptr);
  ASSERT_TRUE(Pump([&] { return status_->heard.size() == 3; }));
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{10, 10, 31004}));
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);

  // Another refusal goes to the error callback unchanged, and is not retried.
  status_->heard.clear();
  server_.SetConnAck(2);
  Heard<KVErrorCode> errors;
  client.connectWithToken("id-" + me_, nullptr, [&](KVErrorCode code) { errors.add(code); },
                          nullptr);
  ASSERT_TRUE(Pump([&] { return errors.size() == 1; }));
  EXPECT_EQ(errors.values()[0], 31002);
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{10, 10, 11}));
  const int connects = Connects();
  clock_.advance(600);
  EXPECT_EQ(Connects(), connects);
  EXPECT_FALSE(LogHas("schedule new timer"));
}

TEST_F(ClientLoopbackTest, PushedTextReachesTheDelegateOnceAsATextMessage) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  PushText("hello there", 1690000000001);
  PushText("hello there", 1690000000001, 2);  // the same message again: not reported
  PushText("second", 1690000000002, 3);
  ASSERT_TRUE(Pump([&] { return receiver_->heard.size() == 2; }));
  const auto heard = receiver_->heard.values();
  auto text = std::dynamic_pointer_cast<KVTextMessage>(heard[0].message->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hello there");
  EXPECT_EQ(heard[0].left, 0);
  EXPECT_FALSE(heard[0].onMain) << "delivered on the core's thread";
  EXPECT_EQ(heard[0].message->messageDirection, MessageDirection_RECEIVE);
  EXPECT_EQ(heard[0].message->senderUserId, "peer");
  EXPECT_EQ(heard[0].message->objectName, "KV:TxtMsg");
  EXPECT_GT(heard[0].message->messageId, 0);
  EXPECT_EQ(heard[0].message->extra, "");
  // Contents stay out of the log: the object name and the length instead.
  EXPECT_FALSE(LogHas("hello there"));
  EXPECT_TRUE(LogHas("received message(KV:TxtMsg) with content: <"));
}

TEST_F(ClientLoopbackTest, APullOfThreeArrivesWithLeftCountsTwoOneZero) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  ASSERT_TRUE(Pump([&] {
    return KovoCloud::KCloudClient::GetInstance()->AccountsLoaded() &&
           !KovoCloud::KCloudClient::GetInstance()->IsPulling();
  }));
  Script("pullMsg", bodies_.Pull(1690000000900,
                                 {{"{\"content\":\"m1\"}", 1690000000101},
                                  {"{\"content\":\"m2\"}", 1690000000102},
                                  {"{\"content\":\"m3\"}", 1690000000103}},
                                 1, "", "peer"));
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Bytes(bodies_.Notify(1, 1690000000500))));
  ASSERT_TRUE(Pump([&] { return receiver_->heard.size() == 3; }));
  const auto heard = receiver_->heard.values();
  const char* texts[] = {"m1", "m2", "m3"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(heard[i].left, 2 - i);
    auto text = std::dynamic_pointer_cast<KVTextMessage>(heard[i].message->content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, texts[i]);
  }
}

// A new push device token and a connect made on another thread at the same
// moment: whichever takes the status first goes on, and the connect's
// caller always hears its answer (its blocks are neither replaced by the
// re-login nor left waiting for an answer nobody hears).
TEST_F(ClientLoopbackTest, AConnectRacingANewDeviceTokenIsAnswered) {
  KVIMClient& client = StartClient();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string next = me_ + "-next-" + std::to_string(round);
    server_.SetConnAck(0, me_);
    Connect(client, "token-" + me_ + "-" + std::to_string(round));
    server_.SetConnAck(0, next);
    auto answers = std::make_shared<Heard<std::string>>();
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go.load()) {
      }
      client.connectWithToken("token-" + next,
                              [answers](const std::string& user) { answers->add(user); },
                              [answers](KVErrorCode code) { answers->add(std::to_string(code)); },
                              nullptr);
    });
    go = true;
    client.setDeviceToken("device-token-" + std::to_string(round));
    other.join();
    ASSERT_TRUE(Pump(
        [&] {
          clock_.advance(0.1);  // the re-login 0.3 s later, then its hop
          return answers->size() == 1 &&
                 client.getConnectionStatus() == ConnectionStatus_Connected;
        },
        std::chrono::seconds(5)));
    const std::string answer = answers->values()[0];
    EXPECT_TRUE(answer == next || answer == std::to_string(kKVConnectRefused)) << answer;
    Pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(answers->size(), 1u);
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A new push device token signs the same user in again: a pull answer
// being delivered as it comes is heard whole, in order, as across a drop
// and the library's retry.
TEST_F(ClientLoopbackTest, ANewDeviceTokenKeepsThePullUnderWayHeardWhole) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  auto* core = KovoCloud::KCloudClient::GetInstance();
  ASSERT_TRUE(Pump([&] { return core->AccountsLoaded() && !core->IsPulling(); }));
  constexpr int kCount = 60;
  std::vector<std::pair<std::string, int64_t>> messages;
  for (int i = 0; i < kCount; ++i) {
    messages.push_back({"{\"content\":\"m" + std::to_string(i) + "\"}", 1690000000101 + i});
  }
  Script("pullMsg", bodies_.Pull(1690000000900, messages, 1, "", "peer"));
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Bytes(bodies_.Notify(1, 1690000000500))));
  ASSERT_TRUE(Pump([&] { return receiver_->heard.size() >= 1; }));
  Script("pullMsg", bodies_.Pull(1690000000900, {}));  // the next login's pull finds nothing new
  const int connects = Connects();

  client.setDeviceToken("device-token-2");
  ASSERT_TRUE(Pump([&] {
    clock_.advance(0.1);  // the reconnect 0.3 s later, then its hop to the reconnect queue
    return Connects() == connects + 1 && client.getConnectionStatus() == ConnectionStatus_Connected &&
           core->DeliveriesIdle();
  }));
  EXPECT_EQ(server_.PacketsOfType(KMTP_DISCONNECT).size(), 1u) << "the old device signed out";
  const auto heard = receiver_->heard.values();
  ASSERT_EQ(heard.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    auto text = std::dynamic_pointer_cast<KVTextMessage>(heard[i].message->content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, "m" + std::to_string(i));
  }
}

TEST_F(ClientLoopbackTest, AFrameThatStallsEndsTheConnectionAndTheRetryDeliversAgain) {
  // The core's clock moves only when the test moves it.
  auto nowMs = std::make_shared<std::atomic<int64_t>>(KovoCloud::GetTimeMs());
  KovoCloud::SetClockForTesting([nowMs] { return nowMs->load(); });
  KovoCloud::SetMonotonicClockForTesting([nowMs] { return nowMs->load(); });
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  auto* core = KovoCloud::KCloudClient::GetInstance();
  // Nothing else on its way: the login's pull and account list answered.
  ASSERT_TRUE(Pump([&] { return core->AccountsLoaded() && !core->IsPulling(); }));
  // The bytes the socket has read, as its log lines say.
  const auto bytesRead = [this] {
    size_t total = 0;
    for (const std::string& line : log_.values()) {
      const size_t at = line.find("onRawData:(");
      if (at != std::string::npos) total += std::stoul(line.substr(at + 11));
    }
    return total;
  };
  // Garbage that passes the header check announces 1 MiB: the push after
  // it is taken as part of that body.
  const std::vector<uint8_t> head = KmtpTestServer::FrameHead(3, 1, 1u << 20);
  const std::vector<uint8_t> push = KmtpTestServer::PublishFrame(
      1, "s_msg", "",
      Bytes(bodies_.Down("peer", 1, "", "KV:TxtMsg", R"({"content":"swallowed"})",
                         1690000000001)),
      1);
  const size_t read = bytesRead();
  ASSERT_TRUE(server_.SendRaw(head));
  ASSERT_TRUE(server_.SendRaw(push));
  // All of it read before the clock moves: a read after would be progress.
  ASSERT_TRUE(Pump([&] { return bytesRead() >= read + head.size() + push.size(); }));
  *nowMs += 19000;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
  *nowMs += 1000;
  ASSERT_TRUE(Pump([] { return !KovoCloud::ChannelExistsForTesting(); }));
  EXPECT_TRUE(LogHas("incomplete package without progress for 20 seconds, close it"));
  EXPECT_TRUE(receiver_->heard.values().empty());

  // 30013: the library's retry connects again after its first delay.
  clock_.advance(1.2);
  ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; }));
  EXPECT_EQ(Connects(), 2);
  PushText("after", 1690000000002, 2);
  ASSERT_TRUE(Pump([&] { return receiver_->heard.size() == 1; }));
  auto text = std::dynamic_pointer_cast<KVTextMessage>(receiver_->heard.values()[0].message->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "after");
}

TEST_F(ClientLoopbackTest, KickGivesStatusSixAndNothingReconnectsByItself) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  status_->heard.clear();
  ASSERT_TRUE(server_.SendDisconnect(1));
  ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_KickedOffline; }));
  EXPECT_EQ(status_->heard.values(), std::vector<int64_t>{6});
  const int connects = Connects();

  network_->setStatus(0);
  kovo::RunLoop::main().runUntilIdle();
  network_->setStatus(3);
  kovo::RunLoop::main().runUntilIdle();
  kovo::Application::shared().didEnterBackground();
  clock_.advance(10);
  kovo::Application::shared().willEnterForeground();
  clock_.advance(600);
  EXPECT_EQ(Connects(), connects);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_KickedOffline);
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{6, 1, 4})) << "only the network";

  // A new connect may use the same token after a kick.
  Connect(client, "token-" + me_);
}

// The connection ends as the login's sign-in is told, before the main
// queue tells the status: dropped, the library's retry connects again;
// kicked, the user stays signed in elsewhere. Either way the connect is
// answered as signed in, and the delegate's last word is the status.
TEST_F(ClientLoopbackTest, ADropOrKickAsTheSignInIsToldStands) {
  KVIMClient& client = StartClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
  std::function<void()> onSignIn;
  const kovo::NotificationCenter::Token observation = center.addObserver(
      KVIMClient::kCurrentUserSignedInNotification, nullptr, [&](const kovo::Notification&) {
        if (!onSignIn) return;
        std::exchange(onSignIn, nullptr)();
        // Heard by the library before this returns.
        Eventually([&] { return !core->IsConnected(); });
        Eventually([] { return false; }, std::chrono::milliseconds(100));
      });
  const std::unique_ptr<void, std::function<void(void*)>> observed(
      &center, [&](void*) { center.removeObserver(observation); });
  int round = 0;
  for (const ConnectionEnd& c : ConnectionEnds()) {
    SCOPED_TRACE(c.name);
    const int connects = Connects();
    status_->heard.clear();
    onSignIn = c.end;
    Heard<std::string> answered;
    ConnectHeard(client, "token-" + std::to_string(++round) + "-" + me_, answered);
    ExpectEndStands(client, c, connects, 1, &answered, me_);
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// The same, heard before the sign-in is told: the next user's login is
// answered while the user line is held by the receive delegate, busy with
// the first user's message, and the connection drops (or the server kicks)
// as the core's user becomes the next one. The drop stands once the
// sign-in is told: the retry connects again; the kick stays the status.
TEST_F(ClientLoopbackTest, ADropOrKickWhileTheSignInWaitsOnTheUserLineStands) {
  KVIMClient& client = StartClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  int round = 0;
  for (const ConnectionEnd& c : ConnectionEnds()) {
    SCOPED_TRACE(c.name);
    ++round;
    auto holding = std::make_shared<HoldingReceiver>();
    client.setReceiveMessageDelegate(holding, {});
    const std::string first = me_ + "-first-" + std::to_string(round);
    const std::string next = me_ + "-next-" + std::to_string(round);
    server_.SetConnAck(0, first);
    Connect(client, "token-" + first);
    PushText("for the first", 1690000000000 + round, static_cast<uint16_t>(round));
    Eventually([&] { return holding->entered.load(); });
    ASSERT_TRUE(holding->entered.load());

    const int connects = Connects();
    status_->heard.clear();
    server_.SetConnAck(0, next);
    Heard<std::string> answered;
    ConnectHeard(client, "token-" + next, answered);
    Eventually([&] { return core->GetUserId() == next && core->IsConnected(); });
    ASSERT_TRUE(core->IsConnected());
    c.end();
    Eventually([&] { return !core->IsConnected(); });
    ASSERT_FALSE(core->IsConnected());
    // The main queue takes what it is given meanwhile; the sign-in waits.
    Pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connecting);
    holding->release = true;
    ExpectEndStands(client, c, connects, 1, &answered, next);
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// The same, as the library's reconnect (a network change: the token in
// force) is given the signed-in connection again at once, which ends as
// the core hands it over (held at its log line of it), before the success
// is told. The core's clock stands still: the core gives a reconnect only
// a connection a few seconds old, however slow the machine.
TEST_F(ClientLoopbackTest, ADropOrKickAsAReconnectIsGivenTheConnectionAgainStands) {
  const int64_t now = KovoCloud::GetMonotonicMs();
  KovoCloud::SetMonotonicClockForTesting([now] { return now; });
  KVIMClient& client = StartClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  int round = 0;
  for (const ConnectionEnd& c : ConnectionEnds()) {
    SCOPED_TRACE(c.name);
    ++round;
    Connect(client, "token-" + std::to_string(round) + "-" + me_);
    const int connects = Connects();
    status_->heard.clear();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    KovoCloud::SetLogSinkForTesting([this, ended, end = c.end, core](std::string_view line) {
      log_.add(std::string(line));
      if (line.find("channel reuse") == std::string_view::npos || ended->exchange(true)) return;
      end();
      Eventually([core] { return !core->IsConnected(); }, std::chrono::seconds(5));
    });
    network_->setStatus(round % 2 == 1 ? 3 : 2);
    kovo::RunLoop::main().runUntilIdle();
    ExpectEndStands(client, c, connects, 0, nullptr, me_);
    EXPECT_TRUE(ended->load()) << "given again";
    KovoCloud::SetLogSinkForTesting([this](std::string_view line) { log_.add(std::string(line)); });
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A drop or a kick heard while a reconnect's answer waits on the user line
// (behind a slow receive delegate) ended that reconnect's connection, and
// nothing after it: when a later login begins before the line goes on (the
// application signs out and connects again, the library's retry once the
// reconnect's 120 s are up, another network change), the end is told to
// nobody and starts no retry, and that later login ends connected on its
// own live connection. The core's clock stands still, so that the
// reconnect is given the signed-in connection again at once.
TEST_F(ClientLoopbackTest, AnEndHeardBeforeALaterLoginBeganIsNotThatLogins) {
  const int64_t now = KovoCloud::GetMonotonicMs();
  KovoCloud::SetMonotonicClockForTesting([now] { return now; });
  KVIMClient& client = StartClient();
  StatusesHeard& statuses = CountStatusesHeard();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  int reachable = 2;
  const auto changeNetwork = [&] {
    reachable = reachable == 2 ? 3 : 2;
    network_->setStatus(reachable);
    kovo::RunLoop::main().runUntilIdle();
    clock_.advance(0.2);  // the reconnect's connect, 0.1 s on
  };
  std::string token;
  struct Later {
    const char* name;
    std::function<void(Heard<std::string>& answered)> begin;
    bool answered;  // the application's connect, answered
  };
  const Later laters[] = {
      {"the application signs out and connects again",
       [&](Heard<std::string>& answered) {
         client.logout();
         ConnectHeard(client, token, answered);
       },
       true},
      {"the library's retry once the reconnect's time is up",
       [&](Heard<std::string>&) {
         clock_.advance(120);  // the reconnect's connect timer
         clock_.advance(1);    // the retry's first delay
         clock_.advance(0.2);  // and its connect, 0.1 s on
       },
       false},
      {"another network change", [&](Heard<std::string>&) { changeNetwork(); }, false},
  };
  int round = 0;
  for (const Later& later : laters) {
    for (const ConnectionEnd& c : ConnectionEnds()) {
      SCOPED_TRACE(std::string(later.name) + ", " + c.name);
      ++round;
      token = "token-" + std::to_string(round) + "-" + me_;
      client.setReceiveMessageDelegate(receiver_, {});
      Connect(client, token);
      auto holding = std::make_shared<HoldingReceiver>();
      client.setReceiveMessageDelegate(holding, {});
      PushText("held", 1690000000000 + round, static_cast<uint16_t>(round));
      Eventually([&] { return holding->entered.load(); });
      ASSERT_TRUE(holding->entered.load());

      // The reconnect, given the connection again: its answer is on the
      // line once its connect has returned.
      const size_t givenAgain = LogCount("channel reuse");
      changeNetwork();
      auto returned = std::make_shared<std::atomic<bool>>(false);
      client.reconnectQueue().async([returned] { *returned = true; });
      Eventually([&] { return returned->load(); });
      ASSERT_EQ(LogCount("channel reuse"), givenAgain + 1);
      const int heardBefore = statuses.count.load();
      c.end();
      Eventually([&] { return statuses.count.load() > heardBefore; });
      ASSERT_FALSE(core->IsConnected());

      const int connects = Connects();
      status_->heard.clear();
      Heard<std::string> answered;
      later.begin(answered);
      Eventually([&] { return core->IsConnected(); });
      ASSERT_TRUE(core->IsConnected()) << "the later login's connection";
      const size_t retries = LogCount("schedule new timer");
      holding->release = true;
      ASSERT_TRUE(Pump([&] {
        return client.getConnectionStatus() == ConnectionStatus_Connected &&
               answered.size() == (later.answered ? 1u : 0u);
      })) << "status " << client.getConnectionStatus() << ", heard "
          << ::testing::PrintToString(status_->heard.values());
      clock_.advance(600);
      Pump([] { return false; }, std::chrono::milliseconds(100));

      EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
      EXPECT_TRUE(core->IsConnected());
      EXPECT_EQ(Connects(), connects + 1) << "the later login's CONNECT only";
      EXPECT_EQ(LogCount("schedule new timer"), retries) << "a retry started";
      const std::vector<int64_t> heard = status_->heard.values();
      EXPECT_EQ(std::count(heard.begin(), heard.end(), ConnectionStatus_KickedOffline), 0);
      EXPECT_EQ(std::count(heard.begin(), heard.end(), ConnectionStatus_Unknown), 0);
      ASSERT_FALSE(heard.empty());
      EXPECT_EQ(heard.back(), ConnectionStatus_Connected);
      if (later.answered) {
        EXPECT_EQ(answered.values(), std::vector<std::string>{"ok " + me_});
      }
      ASSERT_TRUE(LogOutAndDrop(client));
    }
  }
}

// A status delegate that acts on what it is told, after recording it.
struct ActingRecorder : StatusRecorder {
  std::function<void(KVConnectionStatus)> on;
  void onConnectionStatusChanged(KVConnectionStatus status) override {
    StatusRecorder::onConnectionStatusChanged(status);
    if (on) on(status);
  }
};

// A network change as the application may pass it on, at once, on the
// main thread: posted with the status in its user information.
void PostNetworkChange(int status) {
  kovo::NotificationCenter::defaultCenter().post(kovo::Reachability::kChangedNotification, nullptr,
                                                 kovo::Json{{"status", status}});
}

// The application's connect with an empty token is refused and clears the
// token, the core's connection staying up; the library's reconnects then
// find no token and give up before they connect: one (a network change's,
// the return from the background's), or two begun before the first gives
// up (a network change's, whose "connecting" hears another network change;
// one that took the token and waits to connect as the network goes and
// comes back around the refusal). The connection there is stays the one
// whose ends stand: kicked, "kicked" is told and stays; dropped, the drop
// is told (with no token, nothing is retried).
TEST_F(ClientLoopbackTest, AnEndAfterReconnectsThatFoundNoTokenStands) {
  KVIMClient& client = StartClient();
  auto delegate = std::make_shared<ActingRecorder>();
  client.setKVConnectionStatusChangeDelegate(delegate);
  auto* core = KovoCloud::KCloudClient::GetInstance();
  Heard<std::string> refused;
  const auto refuse = [&] { ConnectHeard(client, "", refused); };
  const std::pair<const char*, std::function<void()>> giveUps[] = {
      {"a network change", [&] { refuse(); ChangeNetwork(); }},
      {"the return from the background",
       [&] {
         refuse();
         kovo::Application::shared().didEnterBackground();
         kovo::Application::shared().willEnterForeground();
         kovo::RunLoop::main().runUntilIdle();
       }},
      {"a network change whose connecting hears another",
       [&] {
         refuse();
         delegate->on = [&](KVConnectionStatus status) {
           if (status != ConnectionStatus_Connecting) return;
           delegate->on = nullptr;
           PostNetworkChange(2);
         };
         ChangeNetwork();
       }},
      {"a reconnect with the token waiting as the network goes and comes back around the refusal",
       [&] {
         ChangeNetwork();
         network_->setStatus(0);
         kovo::RunLoop::main().runUntilIdle();
         refuse();
         ChangeNetwork();
         clock_.advance(1);  // the first reconnect's time to connect
         Pump([] { return false; }, std::chrono::milliseconds(100));
       }},
  };
  struct End {
    const char* name;
    std::function<void()> end;
    KVConnectionStatus told;
  };
  const End ends[] = {
      {"kicked", [this] { ASSERT_TRUE(server_.SendDisconnect(1)); }, ConnectionStatus_KickedOffline},
      {"dropped", [this] { server_.Drop(); }, ConnectionStatus_Unknown},
  };
  int round = 0;
  for (const auto& [giveUp, begin] : giveUps) {
    for (const End& e : ends) {
      SCOPED_TRACE(std::string(giveUp) + ", " + e.name);
      Connect(client, "token-" + std::to_string(++round) + "-" + me_);
      const int connects = Connects();
      refused.clear();
      begin();
      ASSERT_TRUE(Pump([&] { return refused.size() == 1; }));
      EXPECT_EQ(refused.values()[0], "error " + std::to_string(kKVConnectRefused));
      ASSERT_EQ(client.currentToken(), std::nullopt);
      ASSERT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);
      ASSERT_TRUE(core->IsConnected());
      ASSERT_EQ(Connects(), connects);

      delegate->heard.clear();
      e.end();
      ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == e.told; }))
          << "status " << client.getConnectionStatus() << ", heard "
          << ::testing::PrintToString(delegate->heard.values());
      clock_.advance(600);
      Pump([] { return false; }, std::chrono::milliseconds(100));
      EXPECT_EQ(client.getConnectionStatus(), e.told);
      EXPECT_EQ(delegate->heard.values(), std::vector<int64_t>{e.told});
      EXPECT_EQ(Connects(), connects);
      ASSERT_TRUE(LogOutAndDrop(client));
    }
  }
}

// A sign-out from the status delegate at a connect's "connecting" is the
// delegate's last word, told once: "signed out" stays the status, and
// nothing of the connect it ended (a connection, a status as it gives up)
// follows; also when the connect was carried on by a network change's
// reconnect, signed out of at its own "connecting", and when the delegate
// signs out twice in the one call, at any of the library's connects. A
// connect refused
// after the sign-out (an empty token: "unconnected") is the last word
// then, whether the sign-out came at the reconnect's "connecting" or in
// its wait before it connects.
TEST_F(ClientLoopbackTest, ASignOutAtAConnectsConnectingIsTheLastStatusTold) {
  KVIMClient& client = StartClient();
  auto delegate = std::make_shared<ActingRecorder>();
  client.setKVConnectionStatusChangeDelegate(delegate);
  auto* core = KovoCloud::KCloudClient::GetInstance();
  Heard<std::string> answered;
  int round = 0;
  const auto signOut = [&] { client.logout(); };
  const auto signOutThenRefused = [&] {
    client.logout();
    ConnectHeard(client, "", answered);
  };
  const auto logoutTwice = [&] {
    client.logout();
    client.logout();
  };
  const auto logoutThenDisconnect = [&] {
    client.logout();
    client.disconnect(true);
  };
  const auto disconnectTwice = [&] {
    client.disconnect(false);
    client.disconnect(true);
  };
  const auto nextToken = [&] {
    ConnectHeard(client, "token-next-" + std::to_string(round) + "-" + me_, answered);
  };
  kovo::Application& app = kovo::Application::shared();
  struct Case {
    const char* name;
    std::function<void()> before;  // once signed in
    std::function<void()> connect;
    // What the delegate does at each "connecting" it hears, in turn.
    std::vector<std::function<void()>> atConnecting;
    std::function<void()> after;  // once `connect` has returned
    KVConnectionStatus last;
  };
  const Case cases[] = {
      {"the application's connect", [] {},
       [&] { ConnectHeard(client, "token-next-" + std::to_string(round) + "-" + me_, answered); },
       {signOut}, [] {}, ConnectionStatus_SignedOut},
      {"a network change's reconnect with the token", [] {}, [this] { ChangeNetwork(); },
       {signOut}, [] {}, ConnectionStatus_SignedOut},
      {"a network change's reconnect after the token was refused",
       [&] { ConnectHeard(client, "", answered); }, [this] { ChangeNetwork(); }, {signOut}, [] {},
       ConnectionStatus_SignedOut},
      {"the reconnect that carries the application's connect on", [] {},
       [&] { ConnectHeard(client, "token-next-" + std::to_string(round) + "-" + me_, answered); },
       {[] { PostNetworkChange(3); }, signOut}, [] {}, ConnectionStatus_SignedOut},
      {"a network change's reconnect, then a refused connect", [] {},
       [this] { ChangeNetwork(); }, {signOutThenRefused}, [] {}, ConnectionStatus_Unconnected},
      {"a network change's reconnect signed out of in its wait, then a refused connect", [] {},
       [this] { ChangeNetwork(); }, {}, signOutThenRefused, ConnectionStatus_Unconnected},
      {"the application's connect, signed out twice", [] {}, nextToken, {logoutTwice}, [] {},
       ConnectionStatus_SignedOut},
      {"the application's connect after a kick, signed out twice",
       [&] {
         ASSERT_TRUE(server_.SendDisconnect(1));
         ASSERT_TRUE(
             Pump([&] { return client.getConnectionStatus() == ConnectionStatus_KickedOffline; }));
       },
       nextToken, {logoutThenDisconnect}, [] {}, ConnectionStatus_SignedOut},
      {"the reconnect that carries the application's connect on, signed out twice", [] {},
       nextToken, {[] { PostNetworkChange(3); }, disconnectTwice}, [] {},
       ConnectionStatus_SignedOut},
      {"a network change's reconnect with the token, signed out twice", [] {},
       [this] { ChangeNetwork(); }, {disconnectTwice}, [] {}, ConnectionStatus_SignedOut},
      {"a network change's reconnect after the token was refused, signed out twice",
       [&] { ConnectHeard(client, "", answered); }, [this] { ChangeNetwork(); },
       {logoutThenDisconnect}, [] {}, ConnectionStatus_SignedOut},
      {"the retry after a drop, signed out twice", [] {},
       [&] {
         server_.Drop();
         ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Unknown; }));
         clock_.advance(1.2);  // the retry's first delay
       },
       {logoutTwice}, [] {}, ConnectionStatus_SignedOut},
      {"the return from the background, signed out twice", [] {},
       [&] {
         app.didEnterBackground();
         clock_.advance(121);  // suspended: the transport leaves
         ASSERT_TRUE(DropUntilTheChannelEnds());
         app.willEnterForeground();
       },
       {disconnectTwice}, [] {}, ConnectionStatus_SignedOut},
      {"a new device token's re-login, signed out twice", [] {},
       [&] {
         client.setDeviceToken("device-token-" + std::to_string(round));
         clock_.advance(0.4);  // the re-login's reconnect, 0.3 s on
       },
       {logoutThenDisconnect}, [] {}, ConnectionStatus_SignedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect(client, "token-" + std::to_string(++round) + "-" + me_);
    c.before();
    const int connects = Connects();
    delegate->heard.clear();
    size_t step = 0;
    delegate->on = [&](KVConnectionStatus status) {
      if (status != ConnectionStatus_Connecting || step >= c.atConnecting.size()) return;
      c.atConnecting[step++]();
    };
    c.connect();
    c.after();
    ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == c.last; }));
    clock_.advance(600);
    Pump([] { return false; }, std::chrono::milliseconds(100));
    delegate->on = nullptr;
    EXPECT_EQ(client.getConnectionStatus(), c.last);
    const std::vector<int64_t> heard = delegate->heard.values();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), c.last) << ::testing::PrintToString(heard);
    EXPECT_LE(std::count(heard.begin(), heard.end(), ConnectionStatus_SignedOut), 1)
        << ::testing::PrintToString(heard);
    EXPECT_EQ(Connects(), connects) << "a connection made for the connect signed out of";
    ASSERT_TRUE(DropUntilTheChannelEnds());
    EXPECT_FALSE(core->IsConnected());
  }
}

// The same rule once the login's CONNECT has gone out, the server holding
// its answer: a sign-out on the main thread or on another one, at the
// "connecting" of the application's connect or of any reconnect of the
// library's, makes "signed out" the last word, told once, whatever the
// server answers afterwards (nothing, a success or a refusal).
TEST_F(ClientLoopbackTest, ASignOutOnceTheConnectHasGoneOutIsTheLastStatusTold) {
  KVIMClient& client = StartClient();
  Heard<std::string> answered;
  int round = 0;
  kovo::Application& app = kovo::Application::shared();
  struct Kind {
    const char* name;
    std::function<void()> connect;  // the CONNECT goes out before it returns
  };
  const Kind kinds[] = {
      {"the application's connect",
       [&] {
         const int connects = Connects();
         ConnectHeard(client, "token-next-" + std::to_string(round) + "-" + me_, answered);
         ASSERT_TRUE(Pump([&] { return Connects() > connects; }));
       }},
      // On a connection that has dropped: one still up is given to the
      // reconnect again, and answered at once.
      {"a network change's reconnect",
       [&] {
         const int connects = Connects();
         server_.Drop();
         ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Unknown; }));
         ChangeNetwork();
         ASSERT_TRUE(UntilConnectGoesOut(connects));
       }},
      {"the retry after a drop",
       [&] {
         const int connects = Connects();
         server_.Drop();
         ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Unknown; }));
         ASSERT_TRUE(UntilConnectGoesOut(connects));
       }},
      {"the return from the background",
       [&] {
         app.didEnterBackground();
         clock_.advance(121);  // suspended: the transport leaves
         ASSERT_TRUE(DropUntilTheChannelEnds());
         const int connects = Connects();
         app.willEnterForeground();
         ASSERT_TRUE(UntilConnectGoesOut(connects));
       }},
      {"a new device token's re-login",
       [&] {
         const int connects = Connects();
         client.setDeviceToken("device-token-" + std::to_string(round));
         ASSERT_TRUE(UntilConnectGoesOut(connects));
       }},
  };
  const std::vector<HeldAnswer> answers = HeldAnswers();
  // Signs out, and has the server answer the login: on the main thread
  // after the sign-out, on another thread while the sign-out is under way,
  // the library hearing the answer before the sign-out goes on.
  struct Place {
    const char* name;
    std::function<void(const HeldAnswer&)> signOut;
  };
  const Place places[] = {
      {"on the main thread",
       [&](const HeldAnswer& answer) {
         client.logout();
         answer.send();
       }},
      {"on another thread",
       [&](const HeldAnswer& answer) {
         SignOutOnAnotherThread([&] { client.disconnect(); }, "-[KVIMClient disconnect]", [&] {
           const size_t ignored = LogCount("ignored (");
           answer.send();
           if (answer.heard) {
             EXPECT_TRUE(Pump([&] { return LogCount("ignored (") > ignored; }));
           }
         });
       }},
  };
  for (const Kind& kind : kinds) {
    for (const Place& place : places) {
      for (const HeldAnswer& answer : answers) {
        SCOPED_TRACE(std::string(kind.name) + ", signed out " + place.name + ", " + answer.name);
        server_.SetConnAckSilent(false);
        Connect(client, "token-" + std::to_string(++round) + "-" + me_);
        server_.SetConnAckSilent(true);
        status_->heard.clear();
        kind.connect();
        const int connects = Connects();
        ASSERT_EQ(status_->heard.values().back(), ConnectionStatus_Connecting);
        place.signOut(answer);
        ASSERT_TRUE(Pump([&] {
          return client.getConnectionStatus() == ConnectionStatus_SignedOut &&
                 status_->heard.values().back() == ConnectionStatus_SignedOut;
        })) << ::testing::PrintToString(status_->heard.values());
        clock_.advance(600);
        Pump([] { return false; }, std::chrono::milliseconds(100));
        ExpectSignedOutLast(client, status_->heard.values(), connects);
      }
    }
  }
}

// At a told "connecting", with the login's CONNECT gone out and its answer
// held, connects come between sign-outs: one made on the main thread while
// another thread's sign-out runs (refused, -1000), and one accepted between
// two sign-outs. "Signed out" is the last word, told once, whatever the
// server answers the connects afterwards.
TEST_F(ClientLoopbackTest, ConnectsBetweenSignOutsAtConnectingLeaveSignedOutToldOnce) {
  KVIMClient& client = StartClient();
  int round = 0;
  const auto nextToken = [&] { return "token-next-" + std::to_string(round) + "-" + me_; };
  struct Case {
    const char* name;
    // Signs out at the told "connecting"; `refused` hears the answers of
    // the connects it makes.
    std::function<void(Heard<std::string>& refused)> between;
    std::vector<std::string> refusedHeard;
    // What the delegate hears from the first connect on: a connect that
    // begins tells its own statuses.
    std::vector<int64_t> heard;
  };
  const auto refusedWhileAnotherThreadSignsOut = [&](Heard<std::string>& refused) {
    SignOutOnAnotherThread([&] { client.logout(); }, "-[KVIMClient logout]",
                           [&] { ConnectHeard(client, nextToken(), refused); });
  };
  const Case cases[] = {
      {"a connect refused while another thread signs out", refusedWhileAnotherThreadSignsOut,
       {"error -1000"}, {10, 10, 12}},
      {"a connect refused while another thread signs out, then a second sign-out",
       [&](Heard<std::string>& refused) {
         refusedWhileAnotherThreadSignsOut(refused);
         client.disconnect(false);
       },
       {"error -1000"}, {10, 10, 12}},
      {"a connect between two sign-outs",
       [&](Heard<std::string>& refused) {
         client.logout();
         const int connects = Connects();
         ConnectHeard(client, nextToken(), refused);
         ASSERT_TRUE(Pump([&] { return Connects() > connects; }));
         std::thread([&] { client.disconnect(); }).join();
       },
       {"error -1000"}, {10, 10, 12, 10, 10, 12}},
  };
  // Sent once the connects are made: to a connection the sign-out has
  // ended, as a rule, or still on its way out.
  for (const Case& c : cases) {
    for (const HeldAnswer& answer : HeldAnswers()) {
      SCOPED_TRACE(std::string(c.name) + ", " + answer.name);
      server_.SetConnAckSilent(false);
      Connect(client, "token-" + std::to_string(++round) + "-" + me_);
      server_.SetConnAckSilent(true);
      status_->heard.clear();
      Heard<std::string> answered;
      const int connects = Connects();
      ConnectHeard(client, "token-now-" + std::to_string(round) + "-" + me_, answered);
      ASSERT_TRUE(Pump([&] { return Connects() > connects; }));
      Heard<std::string> refused;
      c.between(refused);
      answer.send();
      ASSERT_TRUE(Pump([&] {
        return answered.size() == 1 && refused.size() == c.refusedHeard.size() &&
               status_->heard.values().back() == ConnectionStatus_SignedOut;
      })) << ::testing::PrintToString(status_->heard.values());
      clock_.advance(600);
      Pump([] { return false; }, std::chrono::milliseconds(100));
      EXPECT_EQ(status_->heard.values(), c.heard);
      EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_SignedOut);
      EXPECT_EQ(answered.values(), std::vector<std::string>{"error -1000"});
      EXPECT_EQ(refused.values(), c.refusedHeard);
      ASSERT_TRUE(DropUntilTheChannelEnds());
    }
  }
}

// The "signed out" a sign-out on another thread owes is told once that
// sign-out is done, also when a report told on the main thread meanwhile
// ends the last tell under way: a connect the delegate makes from its call
// stands.
TEST_F(ClientLoopbackTest, AConnectFromTheOwedSignedOutStands) {
  KVIMClient& client = StartClient();
  auto delegate = std::make_shared<ActingRecorder>();
  client.setKVConnectionStatusChangeDelegate(delegate);
  int round = 0;
  struct Report {
    const char* name;
    std::optional<int> monitorStatus;
  };
  const Report reports[] = {{"no report", std::nullopt},
                            {"the network changes", 2},
                            {"the network is lost", 0}};
  for (const Report& report : reports) {
    SCOPED_TRACE(report.name);
    server_.SetConnAckSilent(false);
    Connect(client, "token-" + std::to_string(++round) + "-" + me_);
    server_.SetConnAckSilent(true);
    Heard<std::string> answered;
    const int connects = Connects();
    ConnectHeard(client, "token-next-" + std::to_string(round) + "-" + me_, answered);
    ASSERT_TRUE(Pump([&] { return Connects() > connects; }));
    delegate->heard.clear();
    Heard<std::string> again;
    bool connected = false;
    delegate->on = [&](KVConnectionStatus status) {
      if (status != ConnectionStatus_SignedOut || connected) return;
      connected = true;
      server_.SetConnAckSilent(false);
      ConnectHeard(client, "token-again-" + std::to_string(round) + "-" + me_, again);
    };
    SignOutOnAnotherThread([&] { client.disconnect(); }, "-[KVIMClient disconnect]", [&] {
      if (report.monitorStatus) PostNetworkChange(*report.monitorStatus);
    });
    ASSERT_TRUE(Pump([&] { return again.size() == 1; }))
        << ::testing::PrintToString(delegate->heard.values());
    delegate->on = nullptr;
    EXPECT_EQ(again.values(), std::vector<std::string>{"ok " + me_});
    EXPECT_EQ(answered.values(), std::vector<std::string>{"error -1000"});
    EXPECT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; }));
    const std::vector<int64_t> heard = delegate->heard.values();
    const std::vector<int64_t> tail = {ConnectionStatus_SignedOut, ConnectionStatus_Connecting,
                                       ConnectionStatus_Connecting, ConnectionStatus_Connected};
    ASSERT_GE(heard.size(), tail.size()) << ::testing::PrintToString(heard);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), heard.end() - tail.size()))
        << ::testing::PrintToString(heard);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), ConnectionStatus_SignedOut), 1)
        << ::testing::PrintToString(heard);
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// What settles a login at "connecting" after the network's loss was
// reported (a connect refused for its empty token, the server's refusal, a
// drop before the answer: each tells "unconnected") is the last status: a
// sign-out after it tells nothing.
TEST_F(ClientLoopbackTest, ALoginSettledAfterAReportOwesNoSignedOut) {
  KVIMClient& client = StartClient();
  Heard<std::string> answered;
  int round = 0;
  const std::pair<const char*, std::function<void()>> settles[] = {
      {"a connect refused for its empty token", [&] { ConnectHeard(client, "", answered); }},
      {"the server's refusal", [this] { server_.SendConnAck(2, ""); }},
      {"a drop before the answer", [this] { server_.Drop(); }},
  };
  for (const auto& [name, settle] : settles) {
    SCOPED_TRACE(name);
    server_.SetConnAckSilent(false);
    Connect(client, "token-" + std::to_string(++round) + "-" + me_);
    server_.SetConnAckSilent(true);
    status_->heard.clear();
    const int connects = Connects();
    ConnectHeard(client, "token-next-" + std::to_string(round) + "-" + me_, answered);
    ASSERT_TRUE(Pump([&] { return Connects() > connects; }));
    PostNetworkChange(0);
    settle();
    const std::vector<int64_t> settled = {ConnectionStatus_Connecting, ConnectionStatus_Connecting,
                                          ConnectionStatus_NetworkUnavailable,
                                          ConnectionStatus_Unconnected};
    ASSERT_TRUE(Pump([&] { return status_->heard.values() == settled; }))
        << ::testing::PrintToString(status_->heard.values());
    client.logout();
    clock_.advance(600);
    Pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(status_->heard.values(), settled);
    EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_SignedOut);
    ASSERT_TRUE(DropUntilTheChannelEnds());
  }
}

// A network's report told while a login is at "connecting" (reachable
// again, or lost: the status then moves to "unconnected" untold) says
// nothing of how far the login has got: a sign-out after it, on the main
// thread or another, in the report's own call, or in the "connecting" call
// that heard it, still owes "signed out", told once and last. The login's
// CONNECT has gone out, the server holding its answer, except where the
// sign-out comes in the "connecting" call.
TEST_F(ClientLoopbackTest, AReportAtConnectingLeavesTheSignedOutASignOutOwes) {
  KVIMClient& client = StartClient();
  auto delegate = std::make_shared<ActingRecorder>();
  client.setKVConnectionStatusChangeDelegate(delegate);
  Heard<std::string> answered;
  int round = 0;
  const auto dropped = [&] {
    server_.Drop();
    ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Unknown; }));
  };
  struct Kind {
    const char* name;
    std::function<void()> begin;  // the delegate hears "connecting"
  };
  const Kind kinds[] = {
      {"the application's connect",
       [&] { ConnectHeard(client, "token-next-" + std::to_string(round) + "-" + me_, answered); }},
      {"a network change's reconnect",
       [&] {
         dropped();
         ChangeNetwork();
       }},
      {"the retry after a drop",
       [&] {
         dropped();
         clock_.advance(1.2);  // the retry's first delay
         kovo::RunLoop::main().runUntilIdle();
       }},
  };
  struct Report {
    const char* name;
    int monitorStatus;
    KVConnectionStatus told;
  };
  const Report reports[] = {{"the network changes", 2, ConnectionStatus_ReachableLocal},
                            {"the network is lost", 0, ConnectionStatus_NetworkUnavailable}};
  int connectsAtSignOut = -1;
  const auto signOut = [&] {
    connectsAtSignOut = Connects();
    client.logout();
  };
  enum class Where { kAfterOnMain, kAfterOnAnotherThread, kInTheReportsCall, kInTheConnectingCall };
  const std::pair<const char*, Where> places[] = {
      {"after the report, on the main thread", Where::kAfterOnMain},
      {"after the report, on another thread", Where::kAfterOnAnotherThread},
      {"in the report's call", Where::kInTheReportsCall},
      {"in the connecting call, after the report", Where::kInTheConnectingCall},
  };
  for (const Kind& kind : kinds) {
    for (const Report& report : reports) {
      for (const auto& [place, where] : places) {
        SCOPED_TRACE(std::string(kind.name) + ", " + report.name + ", signed out " + place);
        server_.SetConnAckSilent(false);
        Connect(client, "token-" + std::to_string(++round) + "-" + me_);
        server_.SetConnAckSilent(true);
        delegate->heard.clear();
        connectsAtSignOut = -1;
        bool acted = false;
        if (where == Where::kInTheConnectingCall) {
          delegate->on = [&](KVConnectionStatus status) {
            if (acted || status != ConnectionStatus_Connecting) return;
            acted = true;
            PostNetworkChange(report.monitorStatus);
            signOut();
          };
          kind.begin();
        } else {
          const int connects = Connects();
          kind.begin();
          ASSERT_TRUE(UntilConnectGoesOut(connects));
          ASSERT_EQ(delegate->heard.values().back(), ConnectionStatus_Connecting);
          if (where == Where::kInTheReportsCall) {
            delegate->on = [&](KVConnectionStatus status) {
              if (acted || status != report.told) return;
              acted = true;
              signOut();
            };
          }
          PostNetworkChange(report.monitorStatus);
          if (where == Where::kAfterOnMain) {
            signOut();
          } else if (where == Where::kAfterOnAnotherThread) {
            connectsAtSignOut = Connects();
            std::thread([&] { client.disconnect(); }).join();
          }
        }
        ASSERT_TRUE(Pump([&] {
          const std::vector<int64_t> heard = delegate->heard.values();
          return client.getConnectionStatus() == ConnectionStatus_SignedOut && !heard.empty() &&
                 heard.back() == ConnectionStatus_SignedOut;
        })) << "status " << client.getConnectionStatus() << ", heard "
            << ::testing::PrintToString(delegate->heard.values());
        clock_.advance(600);
        Pump([] { return false; }, std::chrono::milliseconds(100));
        delegate->on = nullptr;
        const std::vector<int64_t> heard = delegate->heard.values();
        const auto connecting = std::find(heard.begin(), heard.end(), ConnectionStatus_Connecting);
        EXPECT_NE(std::find(connecting, heard.end(), report.told), heard.end())
            << "the report, told at connecting: " << ::testing::PrintToString(heard);
        ExpectSignedOutLast(client, heard, connectsAtSignOut);
      }
    }
  }
}

// Another user's login is answered on its connection while a network
// change's reconnect, with the same token, is given that connection again
// at once: the connect is answered, and signed in, as the user its own
// answer names, never as the user signed in before. The connection's
// thread is held, by the core's log line of the answer, until the
// reconnect has been given the connection. The core's clock stands still,
// so that the connection is young enough to be given again however slow
// the machine.
TEST_F(ClientLoopbackTest, AConnectionGivenAgainAsItsLoginIsAnsweredIsThatLoginsUser) {
  const int64_t now = KovoCloud::GetMonotonicMs();
  KovoCloud::SetMonotonicClockForTesting([now] { return now; });
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  const std::string next = me_ + "-next";
  server_.SetConnAck(0, next);
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto givenAgain = std::make_shared<std::atomic<bool>>(false);
  KovoCloud::SetLogSinkForTesting([this, next, held, givenAgain](std::string_view line) {
    log_.add(std::string(line));
    if (line.find("channel reuse") != std::string_view::npos) *givenAgain = true;
    if (line.find("userId is: " + next) != std::string_view::npos && !held->exchange(true)) {
      Eventually([givenAgain] { return givenAgain->load(); }, std::chrono::seconds(5));
    }
  });
  Heard<std::string> answered;
  client.connectWithToken("token-" + next, [&](const std::string& user) { answered.add("ok " + user); },
                          [&](KVErrorCode code) { answered.add("error " + std::to_string(code)); },
                          nullptr);
  Eventually([&] { return held->load(); });
  ASSERT_TRUE(held->load());
  network_->setStatus(3);
  kovo::RunLoop::main().runUntilIdle();
  clock_.advance(0.2);  // the reconnect's connect, 0.1 s on
  ASSERT_TRUE(Pump([&] {
    return answered.size() == 1 && client.getConnectionStatus() == ConnectionStatus_Connected;
  }));
  Pump([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(givenAgain->load());
  EXPECT_EQ(answered.values(), std::vector<std::string>{"ok " + next});
  ASSERT_NE(client.currentUserInfo(), nullptr);
  EXPECT_EQ(client.currentUserInfo()->userId, next);
  EXPECT_EQ(KovoCloud::KCloudClient::GetInstance()->GetUserId(), next);
}

// A message the server pushes as the same user reconnects (a network
// change: the token in force) is stored as it comes, and acknowledged,
// even when it is read while the core's connect looks up the token's
// stored login (held there by the test); the push after it, which carries
// the pull position, loses nothing, with the worker pulling as in real use
// and the server answering each pull from the position asked for. Each
// message reaches the application once.
TEST_F(ClientLoopbackTest, AMessagePushedAsTheSameUserReconnectsIsStoredAndHeardOnce) {
  const auto steadyMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  // Far from the clock's start, so that a forced pull is due at a login.
  KovoCloud::SetMonotonicClockForTesting([steadyMs] { return steadyMs() + 86400000; });
  KovoCloud::KCloudClient::SetWorkerEnabledForTesting(true);
  KovoTest::FaultySqliteVfs::Install();
  // What the server holds for the user: a pull gets what is later than the
  // position it asks from.
  struct Mailbox {
    std::mutex mutex;
    std::vector<std::pair<std::string, int64_t>> messages;
  };
  auto mailbox = std::make_shared<Mailbox>();
  auto pulls = std::make_shared<std::atomic<int>>(0);
  // The server's own, as it answers on its thread.
  auto serverBodies = std::make_shared<KovoCloud::testing::BodyBuilder>();
  server_.RespondToQuery("pullMsg", [serverBodies, mailbox, pulls](const KmtpTestServer::Packet& query) {
    const int64_t from =
        serverBodies->Parse("SyncRequestMsg", std::string(query.payload.begin(), query.payload.end()))
            .GetInt("syncTime");
    std::vector<std::pair<std::string, int64_t>> later;
    int64_t position = from;
    {
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      for (const auto& message : mailbox->messages) {
        if (message.second <= from) continue;
        later.push_back(message);
        position = std::max(position, message.second);
      }
    }
    ++*pulls;
    KmtpTestServer::Answer answer;
    const std::string body = serverBodies->Pull(position, later, 1, {}, "peer");
    answer.payload.assign(body.begin(), body.end());
    return answer;
  });
  const auto push = [&](const std::string& text, int64_t time, uint16_t id, int64_t status) {
    const std::string content = "{\"content\":\"" + text + "\"}";
    {
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      mailbox->messages.emplace_back(content, time);
    }
    const std::string body = bodies_.Down("peer", 1, "", "KV:TxtMsg", content, time, status);
    return server_.PushPublish(1, "s_msg", "", Bytes(body), id);
  };
  const auto acknowledgedIn = [](const std::vector<KmtpTestServer::Packet>& packets, uint16_t id) {
    return std::any_of(packets.begin(), packets.end(), [id](const KmtpTestServer::Packet& packet) {
      return packet.type == KovoCloud::KMTP_PUBACK && packet.messageId == id;
    });
  };
  const auto acknowledged = [&](uint16_t id) { return acknowledgedIn(server_.Packets(), id); };

  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  ASSERT_TRUE(Pump([&] { return pulls->load() >= 1; }));  // the login's
  auto* core = KovoCloud::KCloudClient::GetInstance();
  constexpr uint16_t kDuring = 11;
  auto held = std::make_shared<std::atomic<bool>>(false);
  struct HookRemoved {
    ~HookRemoved() { KovoTest::FaultySqliteVfs::SetOpenHook(nullptr); }
  } hookRemoved;
  KovoTest::FaultySqliteVfs::SetOpenHook(
      [&, held, reconnects = client.reconnectQueue()](const char*, int flags) {
        if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || kovo::DispatchQueue::current() != reconnects ||
            held->exchange(true)) {
          return;
        }
        // Inside the connect: the message comes and is taken as it would be.
        if (!push("during", 1690000000001, kDuring, 0)) return;
        server_.WaitFor([&](const std::vector<KmtpTestServer::Packet>& packets) {
          return acknowledgedIn(packets, kDuring);
        }, std::chrono::seconds(5));
      });
  network_->setStatus(3);
  kovo::RunLoop::main().runUntilIdle();
  ASSERT_TRUE(Pump([&] {
    clock_.advance(0.05);  // the reconnect's connect, 0.1 s on
    return held->load() && client.getConnectionStatus() == ConnectionStatus_Connected;
  }));
  EXPECT_TRUE(acknowledged(kDuring)) << "stored as it came";
  ASSERT_TRUE(push("after", 1690000000002, 12, /*moves the position*/ 1));
  // Settled: both handed on, and no pull under way.
  ASSERT_TRUE(Pump([&] {
    return receiver_->heard.size() >= 2 && core->StoringIdle() && core->DeliveriesIdle() &&
           !core->IsPulling();
  }));
  Pump([] { return false; }, std::chrono::milliseconds(200));
  std::vector<std::string> heard;
  for (const Delivery& delivery : receiver_->heard.values()) {
    auto text = std::dynamic_pointer_cast<KVTextMessage>(delivery.message->content);
    heard.push_back(text ? text->content.value_or("") : "?");
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"during", "after"}));
}

TEST_F(ClientLoopbackTest, FailedConnectsRetryOnTheWholeScheduleThenStop) {
  // When each retry was scheduled, on the virtual clock.
  auto scheduledAt = std::make_shared<Heard<double>>();
  kovo::SetLogSinkForTesting([this, scheduledAt](std::string_view line) {
    log_.add(std::string(line));
    if (line.find("schedule new timer with internal") != std::string_view::npos) {
      scheduledAt->add(clock_.now());
    }
  });
  KVIMClient& client = StartClient();
  server_.SetNaviMode(KmtpTestServer::NaviMode::kClose);
  Heard<KVErrorCode> errors;
  client.connectWithToken("token-" + me_, nullptr, [&](KVErrorCode code) { errors.add(code); },
                          nullptr);
  ASSERT_TRUE(Pump([&] { return errors.size() == 1; }));
  ASSERT_TRUE(Pump([] { return !KovoCloud::ChannelExistsForTesting(); }));
  const KVErrorCode failure = errors.values()[0];
  ASSERT_GT(failure, 30001);
  ASSERT_LE(failure, 31000);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);

  const double schedule[] = {1, 5, 10, 30, 60, 180};
  size_t lookups = server_.NaviRequests().size();
  for (size_t i = 0; i < std::size(schedule); ++i) {
    const double delay = schedule[i];
    // Each delay counts from the failure that scheduled it, which the main
    // queue may hear while the clock is still moving (inside the hop below)
    // or only once it has stopped.
    const std::vector<double> scheduled = scheduledAt->values();
    ASSERT_EQ(scheduled.size(), i + 1) << "one retry scheduled per failure, before " << delay;
    const size_t failures = LogCount("KVConnectAckListener status ==>");
    const size_t fired = LogCount("timer fired");
    clock_.advance(scheduled.back() + delay - 0.01 - clock_.now());
    ASSERT_EQ(LogCount("timer fired"), fired) << "too early for " << delay;
    ASSERT_EQ(server_.NaviRequests().size(), lookups) << "too early for " << delay;
    clock_.advance(0.2);  // the timer, then the 0.1 s hop to the reconnect queue
    ASSERT_TRUE(Pump([&] { return LogCount("KVConnectAckListener status ==>") == failures + 1; }))
        << "no attempt after " << delay;
    EXPECT_EQ(server_.NaviRequests().size(), lookups + 1);
    lookups = server_.NaviRequests().size();
    // Real seconds pass between attempts: the failed channel has ended by
    // the next one (the core would reuse one that is still winding down).
    ASSERT_TRUE(Pump([] { return !KovoCloud::ChannelExistsForTesting(); }));
  }
  // The seventh failure schedules nothing.
  clock_.advance(1000);
  EXPECT_EQ(server_.NaviRequests().size(), lookups);
  EXPECT_EQ(scheduledAt->size(), std::size(schedule));
  EXPECT_EQ(errors.size(), 1u) << "the caller heard the first failure only";

  // A network change starts the count again.
  network_->setStatus(3);
  clock_.advance(0.2);
  ASSERT_TRUE(Pump([&] { return server_.NaviRequests().size() == lookups + 1; }));
  ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Unconnected; }));
  ASSERT_TRUE(Pump([] { return !KovoCloud::ChannelExistsForTesting(); }));
  lookups = server_.NaviRequests().size();
  clock_.advance(1.2);
  EXPECT_TRUE(Pump([&] { return server_.NaviRequests().size() == lookups + 1; }));
}

TEST_F(ClientLoopbackTest, AReconnectThatHearsNothingTimesOutAfter120Seconds) {
  KVIMClient& client = StartClient();
  server_.SetNaviMode(KmtpTestServer::NaviMode::kClose);
  client.connectWithToken("token-" + me_, nullptr, nullptr, nullptr);
  ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Unconnected; }));
  ASSERT_TRUE(Pump([] { return !KovoCloud::ChannelExistsForTesting(); }));
  server_.SetNaviMode(KmtpTestServer::NaviMode::kReply);
  server_.SetConnAckSilent(true);
  clock_.advance(1.2);  // the first retry connects, and no answer comes
  ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, 1));
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connecting);
  status_->heard.clear();
  clock_.advance(119);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connecting);
  clock_.advance(1);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unknown);
  EXPECT_TRUE(status_->heard.values().empty()) << "the time-out is not reported";
  EXPECT_TRUE(LogHas("schedule new timer with internal 5")) << "and the retry goes on";
}

TEST_F(ClientLoopbackTest, BackgroundDisconnectsAfter120SecondsAndForegroundReconnects) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  status_->heard.clear();
  kovo::Application& app = kovo::Application::shared();

  // Back within 120 s: nothing changes.
  app.didEnterBackground();
  EXPECT_EQ(client.sdkRunningMode(), 0u);
  EXPECT_EQ(app.backgroundTaskCount(), 1u);
  clock_.advance(119);
  app.willEnterForeground();
  EXPECT_EQ(client.sdkRunningMode(), 1u);
  EXPECT_EQ(app.backgroundTaskCount(), 0u);
  clock_.advance(300);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
  EXPECT_TRUE(server_.PacketsOfType(KMTP_DISCONNECT).empty());
  EXPECT_EQ(Connects(), 1);

  // 120 s in the background: the core is told 107 and the transport leaves
  // with DISCONNECT code 2; status 11 without a report; the task ends 1 s on.
  app.didEnterBackground();
  clock_.advance(120);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_DISCONNECT, 1));
  EXPECT_EQ(server_.PacketsOfType(KMTP_DISCONNECT)[0].messageId, 2);
  server_.Drop();  // as a real server does after DISCONNECT
  ASSERT_TRUE(Pump([] { return !KovoCloud::ChannelExistsForTesting(); }));
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);
  EXPECT_EQ(app.backgroundTaskCount(), 1u);
  clock_.advance(1);
  EXPECT_EQ(app.backgroundTaskCount(), 0u);
  EXPECT_TRUE(status_->heard.values().empty());

  // Suspended: exceptions are ignored and nothing retries.
  clock_.advance(1000);
  EXPECT_EQ(Connects(), 1);

  app.willEnterForeground();
  EXPECT_EQ(status_->heard.values(), std::vector<int64_t>{10});
  EXPECT_EQ(Connects(), 1) << "the reconnect waits its 0.1 s";
  clock_.advance(0.1);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, 2));
  ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; }));
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{10, 0}));
}

TEST_F(ClientLoopbackTest, NetworkChangesAreReportedAndReconnectWhenReachable) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  status_->heard.clear();
  network_->setStatus(0);
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(status_->heard.values(), std::vector<int64_t>{1});
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);
  clock_.advance(300);
  EXPECT_EQ(Connects(), 1) << "unreachable: no reconnect";

  network_->setStatus(1);
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{1, 5, 10}));
  clock_.advance(0.1);
  ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; }));
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{1, 5, 10, 0}));
}

TEST_F(ClientLoopbackTest, ASuccessArrivingAfterSignOutRevivesNothing) {
  KVIMClient& client = StartClient();
  std::atomic<int> succeeded{0};
  const size_t finished = LoginsFinished();
  client.connectWithToken("token-" + me_, [&](const std::string&) { ++succeeded; }, nullptr,
                          nullptr);
  // The acknowledgement waits on the main queue while the user signs out.
  auto* core = KovoCloud::KCloudClient::GetInstance();
  ASSERT_TRUE(Eventually([&] { return LoginsFinished() > finished; }));
  ASSERT_TRUE(core->IsConnected());
  client.logout();
  kovo::RunLoop::main().runUntilIdle();
  clock_.advance(1);
  EXPECT_EQ(succeeded.load(), 0);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_SignedOut);
  EXPECT_EQ(client.currentUserInfo(), nullptr);
  // The sign-out at a told "connecting" is the last word.
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{10, 10, 12}));
  EXPECT_TRUE(LogHas("connect acknowledged after sign-out"));
}

// A login's answer is the answer of the connect that asked for it: one
// still waiting on the main queue when the application signs out, and
// maybe connects as another user at once or from the end of the first,
// is nobody's. The later connect hears only its own answer, and the first
// user's end is told once.
TEST_F(ClientLoopbackTest, AnAnswerWaitingAsTheApplicationSignsOutIsNobodys) {
  KVIMClient& client = StartClient();
  const std::string next = me_ + "-next";
  const std::string first = "token-" + me_;
  // The first user's login is stored: a connect with the token makes them
  // current at its start.
  Connect(client, first);
  ASSERT_TRUE(LogOutAndDrop(client));
  kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
  auto ended = std::make_shared<Heard<std::string>>();
  auto signedIn = std::make_shared<Heard<std::string>>();
  const auto userOf = [](const kovo::Notification& n) {
    const kovo::Json* user = kovo::JsonValue::member(n.userInfo, "userId");
    return user != nullptr && user->is_string() ? user->get<std::string>() : std::string("none");
  };
  std::function<void()> onEnd;
  const kovo::NotificationCenter::Token observations[] = {
      center.addObserver(KVIMClient::kCurrentUserEndedNotification, nullptr,
                         [&, ended](const kovo::Notification& n) {
                           ended->add(userOf(n));
                           if (onEnd) std::exchange(onEnd, nullptr)();
                         }),
      center.addObserver(KVIMClient::kCurrentUserSignedInNotification, nullptr,
                         [&, signedIn](const kovo::Notification& n) { signedIn->add(userOf(n)); }),
  };
  const std::unique_ptr<void, std::function<void(void*)>> observed(&center, [&](void*) {
    for (const auto& token : observations) center.removeObserver(token);
  });
  auto firstSucceeded = std::make_shared<Heard<std::string>>();
  auto nextSucceeded = std::make_shared<Heard<std::string>>();
  const auto connectNext = [&client, next, nextSucceeded, this] {
    server_.SetConnAck(0, next);
    client.connectWithToken("token-" + next,
                            [nextSucceeded](const std::string& user) { nextSucceeded->add(user); },
                            [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; },
                            nullptr);
  };
  struct Case {
    const char* name;
    bool nextConnects;
    bool fromTheEndObserver;
  };
  const Case cases[] = {
      {"signed out", false, false},
      {"signed out, another user's connect in the same turn", true, false},
      {"signed out, another user's connect from the end of the first user", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ended->clear();
    signedIn->clear();
    firstSucceeded->clear();
    nextSucceeded->clear();
    status_->heard.clear();
    server_.SetConnAck(0, me_);
    const size_t finished = LoginsFinished();
    client.connectWithToken(first,
                            [firstSucceeded](const std::string& user) { firstSucceeded->add(user); },
                            nullptr, nullptr);
    // The answer waits on the main queue, which does not turn here.
    auto* core = KovoCloud::KCloudClient::GetInstance();
    ASSERT_TRUE(Eventually([&] { return LoginsFinished() > finished; }));
    ASSERT_TRUE(core->IsConnected());
    if (c.fromTheEndObserver) onEnd = connectNext;
    client.logout();
    if (c.nextConnects && !c.fromTheEndObserver) connectNext();
    if (c.nextConnects) {
      ASSERT_TRUE(Pump([&] { return nextSucceeded->size() == 1; }));
    }
    clock_.advance(1);
    Pump([] { return false; }, std::chrono::milliseconds(200));

    EXPECT_EQ(firstSucceeded->size(), 0u);
    EXPECT_EQ(ended->values(), std::vector<std::string>{me_});
    const std::vector<std::string> nextOnly = c.nextConnects ? std::vector<std::string>{next}
                                                             : std::vector<std::string>{};
    EXPECT_EQ(nextSucceeded->values(), nextOnly);
    EXPECT_EQ(signedIn->values(), nextOnly);
    const std::vector<int64_t> statuses = status_->heard.values();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ConnectionStatus_Connected),
              c.nextConnects ? 1 : 0);
    EXPECT_EQ(client.getConnectionStatus(),
              c.nextConnects ? ConnectionStatus_Connected : ConnectionStatus_SignedOut);
    const std::shared_ptr<KVUserInfo> current = client.currentUserInfo();
    EXPECT_EQ(current ? current->userId : std::nullopt,
              c.nextConnects ? std::optional<std::string>(next) : std::nullopt);

    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A failed login leaves no connect running before anybody hears of it: a
// connect made again from its error or token-incorrect block, or by the
// status delegate hearing it, goes on and signs in.
TEST_F(ClientLoopbackTest, AConnectMadeAsALoginFailsGoesOn) {
  struct Acting : KVConnectionStatusChangeDelegate {
    std::function<void(KVConnectionStatus)> on;
    void onConnectionStatusChanged(KVConnectionStatus status) override {
      if (on) on(status);
    }
  };
  KVIMClient& client = StartClient();
  auto delegate = std::make_shared<Acting>();
  client.setKVConnectionStatusChangeDelegate(delegate);
  const std::string next = me_ + "-next";
  enum class From { kErrorBlock, kTokenIncorrectBlock, kStatusDelegate };
  struct Case {
    const char* name;
    int refusal;  // the server's CONNACK code for the first login
    From from;
  };
  const Case cases[] = {
      {"the error block, while the status delegate hears the failure", 2, From::kErrorBlock},
      {"the token-incorrect block", 4, From::kTokenIncorrectBlock},
      {"the status delegate hearing the failure", 2, From::kStatusDelegate},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    auto succeeded = std::make_shared<Heard<std::string>>();
    auto refused = std::make_shared<Heard<KVErrorCode>>();
    auto again = std::make_shared<std::atomic<bool>>(false);
    auto made = std::make_shared<std::atomic<bool>>(false);
    const std::string token = "again-" + std::to_string(round) + "-" + next;
    const auto connectAgain = [&client, token, succeeded, refused, again, made, next, this] {
      if (again->exchange(true)) return;
      server_.SetConnAck(0, next);
      client.connectWithToken(token, [succeeded](const std::string& user) { succeeded->add(user); },
                              [refused](KVErrorCode code) { refused->add(code); }, nullptr);
      *made = true;
    };
    // The error block runs on a global queue while the delegate is told:
    // the delegate waits until it has connected again.
    delegate->on = [&, c](KVConnectionStatus status) {
      if (status != ConnectionStatus_Unconnected) return;
      if (c.from == From::kStatusDelegate) connectAgain();
      if (c.from == From::kErrorBlock) {
        Eventually([made] { return made->load(); }, std::chrono::seconds(5));
      }
    };
    server_.SetConnAck(c.refusal);
    client.connectWithToken(
        "refused-" + std::to_string(round) + "-" + me_, nullptr,
        [&, c, connectAgain](KVErrorCode) {
          if (c.from == From::kErrorBlock) connectAgain();
        },
        [&, c, connectAgain] {
          if (c.from == From::kTokenIncorrectBlock) connectAgain();
        });
    ASSERT_TRUE(Pump([&] { return succeeded->size() + refused->size() == 1; }));
    EXPECT_EQ(refused->values(), std::vector<KVErrorCode>{});
    EXPECT_EQ(succeeded->values(), std::vector<std::string>{next});
    EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
    delegate->on = nullptr;
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// Every connect of the application's is answered exactly once, whatever
// comes between: a network change while it waits, or as it begins (the
// library's reconnect carries it on), a second connect made from its
// sign-in observer or from the status delegate hearing "connected" (it
// ends first: -1000), a sign-out as it begins, from either "connecting"
// it tells (-1000, and nothing of it stays: neither its token nor its
// user), the same token again once it has signed in (the second connect
// is refused, and the delegate's last word is "connected" again), a token
// refused while it waits (it keeps its own), a new push device token
// while it waits (the re-login with the new device follows its answer,
// also when the reconnect carrying it on went on with the connection of
// the old device). And what the library started before a sign-out connects
// nobody once logout() has returned: a reconnect's connect under way as
// it comes is ended by it. "Signed in"
// is told once per login, and never "connected" for a login a later
// connect has replaced.
TEST_F(ClientLoopbackTest, EveryConnectIsAnsweredOnceWhateverComesBetween) {
  struct Acting : StatusRecorder {
    // Acts once, at the `times`-th telling of `awaited` (a connect tells
    // "connecting" a second time once its login has begun).
    KVConnectionStatus awaited = ConnectionStatus_Connected;
    int times = 1;
    std::function<void()> act;
    void onConnectionStatusChanged(KVConnectionStatus status) override {
      StatusRecorder::onConnectionStatusChanged(status);
      if (act && status == awaited && --times == 0) std::exchange(act, nullptr)();
    }
  };
  KVIMClient& client = StartClient();
  auto delegate = std::make_shared<Acting>();
  client.setKVConnectionStatusChangeDelegate(delegate);
  auto* core = KovoCloud::KCloudClient::GetInstance();
  kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
  auto signedIn = std::make_shared<Heard<std::string>>();
  std::function<void(const std::string&)> onSignIn;
  const kovo::NotificationCenter::Token observation = center.addObserver(
      KVIMClient::kCurrentUserSignedInNotification, nullptr, [&, signedIn](const kovo::Notification& n) {
        const kovo::Json* id = kovo::JsonValue::member(n.userInfo, "userId");
        const std::string user = id != nullptr && id->is_string() ? id->get<std::string>() : "none";
        signedIn->add(user);
        if (onSignIn) std::exchange(onSignIn, nullptr)(user);
      });
  const std::unique_ptr<void, std::function<void(void*)>> observed(
      &center, [&](void*) { center.removeObserver(observation); });
  const std::string next = me_ + "-next";
  const auto answer = [](const std::shared_ptr<Heard<std::string>>& heard) {
    return std::make_pair([heard](const std::string& user) { heard->add("ok " + user); },
                          [heard](KVErrorCode code) { heard->add("error " + std::to_string(code)); });
  };
  auto nextAnswers = std::make_shared<Heard<std::string>>();
  std::string token;      // the first connect's
  std::string nextToken;  // the connect a listener makes
  // Another user's connect, made from a listener of the first's login.
  const auto connectNext = [&, nextAnswers] {
    server_.SetConnAck(0, next);
    auto [success, error] = answer(nextAnswers);
    client.connectWithToken(nextToken, success, error, nullptr);
  };
  int reachable = 2;
  const auto changeNetwork = [&] {
    reachable = reachable == 2 ? 3 : 2;
    network_->setStatus(reachable);
    kovo::RunLoop::main().runUntilIdle();
  };
  size_t connects = 0;     // CONNECTs the server had when the case began
  size_t disconnects = 0;  // and DISCONNECTs
  size_t finished = 0;     // logins the core had finished (LoginsFinished)
  struct Case {
    const char* name;
    std::function<void()> before;  // before the first connect is made
    // Drives the case once the first connect is made; `first` hears its
    // answer.
    std::function<void(Heard<std::string>& first)> act;
    std::string answered;                 // what the first connect hears
    std::vector<std::string> nextAnswered;  // what the connect made by a listener hears
    std::vector<std::string> signIns;
    // "connected" told: not for a login replaced first, again after a
    // refused connect.
    size_t connectedTold;
  };
  const auto signedInAtOnce = [&](Heard<std::string>& first) {
    ASSERT_TRUE(Pump([&] { return first.size() == 1 && nextAnswers->size() == 1; }));
  };
  // The status delegate signs out at the `times`-th "connecting" of a
  // connect with the first case's token (a stored login, whose user it
  // makes current).
  const auto signOutAsItBegins = [&](int times) {
    return [&, times] {
      token = "token-1-" + me_;
      delegate->awaited = ConnectionStatus_Connecting;
      delegate->times = times;
      delegate->act = [&] { client.logout(); };
    };
  };
  // Nothing of that connect stays, and the token connects again.
  const auto signedOutAsItBegan = [&](Heard<std::string>& first) {
    ASSERT_TRUE(Pump([&] { return first.size() == 1; }));
    EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_SignedOut);
    EXPECT_EQ(client.currentToken(), std::nullopt);
    EXPECT_EQ(client.currentUserInfo(), nullptr);
    EXPECT_FALSE(Eventually([&] { return core->IsConnected(); }, std::chrono::milliseconds(300)));
    EXPECT_EQ(delegate->heard.values().back(), ConnectionStatus_SignedOut) << "the delegate's last word";
    auto again = std::make_shared<Heard<std::string>>();
    auto [success, error] = answer(again);
    client.connectWithToken(token, success, error, nullptr);
    ASSERT_TRUE(Pump([&] { return again->size() == 1; }));
    EXPECT_EQ(again->values(), std::vector<std::string>{"ok " + me_});
  };
  const Case cases[] = {
      {"a network change while it waits", [&] { server_.SetConnAckSilent(true); },
       [&](Heard<std::string>& first) {
         ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, connects + 1));
         const size_t lines = LogCount("ignored (") + LogCount("KVConnectAckListener status ==>");
         changeNetwork();
         // The login's connection ends unanswered before the reconnect's
         // connect, 0.1 s on, is made.
         server_.SetConnAckSilent(false);
         server_.Drop();
         ASSERT_TRUE(Pump([&] {
           return LogCount("ignored (") + LogCount("KVConnectAckListener status ==>") > lines;
         }));
         ASSERT_TRUE(Pump([&] {
           clock_.advance(0.05);
           return first.size() == 1 && client.getConnectionStatus() == ConnectionStatus_Connected;
         }));
       },
       "ok " + me_, {}, {me_}, 1},
      {"a network change as it begins",
       [&] {
         delegate->awaited = ConnectionStatus_Connecting;
         delegate->times = 2;
         delegate->act = changeNetwork;
       },
       [&](Heard<std::string>& first) {
         ASSERT_TRUE(Pump([&] {
           clock_.advance(0.05);
           return first.size() == 1 && client.getConnectionStatus() == ConnectionStatus_Connected;
         }));
         EXPECT_EQ(client.currentToken(), token);
       },
       "ok " + me_, {}, {me_}, 1},
      {"a second connect made from its sign-in observer", [&] { onSignIn = [&](const std::string&) { connectNext(); }; },
       signedInAtOnce, "error -1000", {"ok " + next}, {me_, next}, 1},
      {"a second connect made from the status delegate hearing connected",
       [&] { delegate->act = connectNext; }, signedInAtOnce, "error -1000", {"ok " + next},
       {me_, next}, 2},
      {"a sign-out as it begins", signOutAsItBegins(2), signedOutAsItBegan, "error -1000", {}, {me_}, 1},
      {"a sign-out as it is first told connecting", signOutAsItBegins(1), signedOutAsItBegan, "error -1000",
       {}, {me_}, 1},
      {"the same token again once signed in", nullptr,
       [&](Heard<std::string>& first) {
         ASSERT_TRUE(Pump([&] { return first.size() == 1; }));
         auto refused = std::make_shared<Heard<std::string>>();
         auto [success, error] = answer(refused);
         client.connectWithToken(token, success, error, nullptr);
         EXPECT_EQ(refused->values(), std::vector<std::string>{"error -1000"});
         // The delegate's last word is the status, which stays.
         EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
         EXPECT_EQ(delegate->heard.values().back(), ConnectionStatus_Connected);
       },
       "ok " + me_, {}, {me_}, 2},
      {"the same token again from the status delegate hearing the network go", nullptr,
       [&](Heard<std::string>& first) {
         ASSERT_TRUE(Pump([&] { return first.size() == 1; }));
         auto refused = std::make_shared<Heard<std::string>>();
         delegate->awaited = ConnectionStatus_NetworkUnavailable;
         delegate->act = [&, refused] {
           auto [success, error] = answer(refused);
           client.connectWithToken(token, success, error, nullptr);
         };
         network_->setStatus(0);
         kovo::RunLoop::main().runUntilIdle();
         EXPECT_EQ(refused->values(), std::vector<std::string>{"error -1000"});
         EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Unconnected);
         EXPECT_EQ(delegate->heard.values().back(), ConnectionStatus_Unconnected) << "the delegate's last word";
         // Back: the library reconnects by itself.
         network_->setStatus(reachable);
         kovo::RunLoop::main().runUntilIdle();
         ASSERT_TRUE(Pump([&] {
           clock_.advance(0.05);
           return client.getConnectionStatus() == ConnectionStatus_Connected;
         }));
       },
       "ok " + me_, {}, {me_, me_}, 2},
      {"a token refused while it waits", nullptr,
       [&](Heard<std::string>& first) {
         // Its login has connected; the answer waits on the main queue.
         ASSERT_TRUE(Eventually([&] { return LoginsFinished() > finished; }));
         ASSERT_TRUE(core->IsConnected());
         auto refused = std::make_shared<Heard<std::string>>();
         auto [success, error] = answer(refused);
         client.connectWithToken(std::string(" " + token), success, error, nullptr);
         EXPECT_EQ(refused->values(), std::vector<std::string>{"error -1000"});
         EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connecting);
         ASSERT_TRUE(Pump([&] { return first.size() == 1; }));
         EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
         EXPECT_EQ(client.currentToken(), token) << "the token in force, for the retry after a drop";
       },
       "ok " + me_, {}, {me_}, 1},
      {"a new push device token while it waits", nullptr,
       [&](Heard<std::string>& first) {
         // The login has connected with the old device; its answer waits on
         // the main queue.
         ASSERT_TRUE(Eventually([&] { return LoginsFinished() > finished; }));
         ASSERT_TRUE(core->IsConnected());
         client.setDeviceToken("device-token-2");
         ASSERT_TRUE(Pump([&] {
           clock_.advance(0.1);  // the re-login 0.3 s later, then its hop
           return first.size() == 1 && static_cast<size_t>(Connects()) == connects + 2 &&
                  client.getConnectionStatus() == ConnectionStatus_Connected;
         }));
         const std::vector<KmtpTestServer::Packet> connected = server_.PacketsOfType(KMTP_CONNECT);
         EXPECT_EQ(connected.back().topic, "device-token-2") << "the new device signed in";
         const std::vector<KmtpTestServer::Packet> ends = server_.PacketsOfType(KMTP_DISCONNECT);
         ASSERT_EQ(ends.size(), disconnects + 1);
         EXPECT_EQ(ends.back().messageId, 4) << "the old one out";
       },
       "ok " + me_, {}, {me_, me_}, 2},
      {"a network change, then a new push device token, while it waits", nullptr,
       [&](Heard<std::string>& first) {
         // Its login has connected; the answer waits on the main queue. The
         // reconnect that carries it on goes on with the same connection,
         // made with the old device.
         ASSERT_TRUE(Eventually([&] { return LoginsFinished() > finished; }));
         ASSERT_TRUE(core->IsConnected());
         changeNetwork();
         client.setDeviceToken("device-token-3");
         ASSERT_TRUE(Pump([&] {
           clock_.advance(0.1);
           return first.size() == 1 && client.getConnectionStatus() == ConnectionStatus_Connected &&
                  server_.PacketsOfType(KMTP_CONNECT).back().topic == "device-token-3";
         })) << "the new device never signed in";
       },
       "ok " + me_, {}, {me_, me_, me_}, 2},
      {"the library's reconnect under way as the application signs out", nullptr,
       [&](Heard<std::string>& first) {
         ASSERT_TRUE(Pump([&] { return first.size() == 1; }));
         // The connection is some seconds old by the core's clock: the
         // reconnect's connect, let go ahead by the library, replaces it, and
         // is held inside the core as it does (on the reconnect queue only).
         const auto steadyMs = [] {
           return std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
               .count();
         };
         const int64_t base = KovoCloud::GetMonotonicMs() - steadyMs();
         KovoCloud::SetMonotonicClockForTesting([=] { return steadyMs() + base + 5000; });
         auto held = std::make_shared<std::atomic<bool>>(false);
         auto release = std::make_shared<std::atomic<bool>>(false);
         const kovo::DispatchQueue reconnects = client.reconnectQueue();
         KovoCloud::SetSleepForTesting([held, release, reconnects](int32_t ms) {
           if (ms == 1000 && kovo::DispatchQueue::current() == reconnects) {
             *held = true;
             Eventually([release] { return release->load(); }, std::chrono::seconds(30));
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
           return 0;
         });
         changeNetwork();
         // Signs out on another thread once the reconnect's connect is held,
         // and lets that connect go once the sign-out has set its status,
         // not before (the connect would sign in, untouched by it). A
         // sign-out that waits for the connect under way returns only then,
         // and what the connect is answered meanwhile is nobody's.
         auto signOutBegun = std::make_shared<std::atomic<bool>>(false);
         std::thread releaser([&client, signOutBegun, release] {
           *signOutBegun = Eventually(
               [&client] { return client.getConnectionStatus() == ConnectionStatus_SignedOut; },
               std::chrono::seconds(30));
           *release = true;
         });
         auto loggedOut = std::make_shared<std::atomic<bool>>(false);
         std::thread signingOut([&client, held, loggedOut] {
           Eventually([held] { return held->load(); }, std::chrono::seconds(30));
           client.logout();
           *loggedOut = true;
         });
         // The reconnect's hop to its queue: returns once its connect has
         // been let go.
         clock_.advance(0.2);
         signingOut.join();
         releaser.join();
         ASSERT_TRUE(held->load());
         ASSERT_TRUE(signOutBegun->load()) << "the sign-out never began";
         ASSERT_TRUE(loggedOut->load());
         EXPECT_FALSE(Eventually([&] { return core->IsConnected(); }, std::chrono::seconds(1)))
             << "connected after logout() returned";
         EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_SignedOut);
         KovoCloud::SetSleepForTesting([](int32_t ms) {
           std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
           return 0;
         });
       },
       "ok " + me_, {}, {me_}, 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    connects = static_cast<size_t>(Connects());
    disconnects = server_.PacketsOfType(KMTP_DISCONNECT).size();
    signedIn->clear();
    nextAnswers->clear();
    delegate->heard.clear();
    token = "token-" + std::to_string(round) + "-" + me_;
    nextToken = "token-" + std::to_string(round) + "-" + next;
    server_.SetConnAck(0, me_);
    if (c.before) c.before();
    auto first = std::make_shared<Heard<std::string>>();
    auto [success, error] = answer(first);
    finished = LoginsFinished();
    client.connectWithToken(token, success, error, nullptr);
    ASSERT_NO_FATAL_FAILURE(c.act(*first));
    clock_.advance(1);
    Pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(first->values(), std::vector<std::string>{c.answered});
    EXPECT_EQ(nextAnswers->values(), c.nextAnswered);
    EXPECT_EQ(signedIn->values(), c.signIns);
    // "Connected" never twice for one login, nor after a later login's
    // "connecting".
    const std::vector<int64_t> statuses = delegate->heard.values();
    EXPECT_EQ(static_cast<size_t>(std::count(statuses.begin(), statuses.end(), ConnectionStatus_Connected)),
              c.connectedTold);
    if (client.getConnectionStatus() == ConnectionStatus_Connected) {
      EXPECT_EQ(statuses.back(), ConnectionStatus_Connected);
    }
    onSignIn = nullptr;
    delegate->act = nullptr;
    delegate->awaited = ConnectionStatus_Connected;
    delegate->times = 1;
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A message of a user whose end the application has heard is not handed
// on: the rest of the first user's pull answer, being delivered as the
// application switches to another user's stored login (signed out with
// push kept first, or not at all), stays in the first user's store. The
// receive delegate holds the first message until the switch has begun.
TEST_F(ClientLoopbackTest, NoMessageOfAUserIsHandedOnOnceTheirEndIsTold) {
  struct Holding : KVIMClientReceiveMessageDelegate {
    void onReceived(const std::shared_ptr<KVMessage>& message, int32_t,
                    const std::shared_ptr<void>&) override {
      auto text = std::dynamic_pointer_cast<KVTextMessage>(message->content);
      events.add(text ? text->content.value_or("") : "?");
      if (!held.exchange(true)) Eventually([this] { return release.load(); }, std::chrono::seconds(5));
    }
    Heard<std::string> events;  // message texts and "end <user>", in order
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
  };
  KVIMClient& client = StartClient();
  const std::string next = me_ + "-next";
  // The next user has a stored login.
  server_.SetConnAck(0, next);
  Connect(client, "token-" + next);
  ASSERT_TRUE(LogOutAndDrop(client));
  struct Case {
    const char* name;
    bool signsOutFirst;  // with disconnect(true): the core goes on delivering
  };
  const Case cases[] = {{"no sign-out", false}, {"signed out with push kept", true}};
  int64_t time = 1690000000000;  // each case's messages later than the last's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    time += 10000;
    auto holding = std::make_shared<Holding>();
    client.setReceiveMessageDelegate(holding, {});
    server_.SetConnAck(0, me_);
    Connect(client, "token-" + me_);
    auto* core = KovoCloud::KCloudClient::GetInstance();
    // The login's forced pull (the worker's, which the fixture leaves off)
    // replaces one left running by the delivery the last case ended.
    ASSERT_TRUE(Pump([&] { return core->AccountsLoaded(); }));
    core->WorkerTick();
    ASSERT_TRUE(Pump([&] { return !core->IsPulling(); }));
    std::atomic<bool> switched{false};
    kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
    const kovo::NotificationCenter::Token observation = center.addObserver(
        KVIMClient::kCurrentUserEndedNotification, nullptr, [&](const kovo::Notification& n) {
          const kovo::Json* user = kovo::JsonValue::member(n.userInfo, "userId");
          holding->events.add("end " + (user != nullptr && user->is_string() ? user->get<std::string>() : ""));
          // Told inside the call that switches: what the delivery under way
          // does next comes before that call goes on.
          if (switched.load()) return;
          holding->release = true;
          Eventually([&] { return holding->events.size() > 2; }, std::chrono::seconds(2));
        });
    const std::unique_ptr<void, std::function<void(void*)>> observed(
        &center, [&](void*) { center.removeObserver(observation); });

    std::vector<std::pair<std::string, int64_t>> pulled;
    for (int i = 0; i < 5; ++i) pulled.push_back({"{\"content\":\"a" + std::to_string(i) + "\"}", time + i});
    Script("pullMsg", bodies_.Pull(time + 900, pulled, 1, "", "peer"));
    ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Bytes(bodies_.Notify(1, time + 500))));
    ASSERT_TRUE(Eventually([&] { return holding->held.load(); }));
    Script("pullMsg", bodies_.Pull(time + 900, {}));  // the next user's login pulls nothing

    if (c.signsOutFirst) client.disconnect(true);
    server_.SetConnAck(0, next);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    client.connectWithToken("token-" + next, [answered](const std::string&) { *answered = true; },
                            [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; }, nullptr);
    switched = true;
    holding->release = true;
    ASSERT_TRUE(Pump([&] { return answered->load() && core->DeliveriesIdle(); }));
    Pump([] { return false; }, std::chrono::milliseconds(100));

    const std::vector<std::string> events = holding->events.values();
    const auto end = std::find(events.begin(), events.end(), "end " + me_);
    ASSERT_NE(end, events.end());
    EXPECT_EQ(events.front(), "a0");
    EXPECT_EQ(std::vector<std::string>(end + 1, events.end()), std::vector<std::string>{})
        << "handed on after the end of the user they were delivered for";
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A sign-out made while the user line is busy (the receive delegate holds
// a message) with another user's stored login switched to there already:
// none of that user's messages is handed on once logout() has been called,
// the one their login brought first included; it stays stored.
TEST_F(ClientLoopbackTest, NoMessageIsHandedOnOnceASignOutHasBegun) {
  struct Holding : KVIMClientReceiveMessageDelegate {
    void onReceived(const std::shared_ptr<KVMessage>& message, int32_t, const std::shared_ptr<void>&) override {
      auto text = std::dynamic_pointer_cast<KVTextMessage>(message->content);
      events.add(text ? text->content.value_or("") : "?");
      if (events.size() > 1) return;
      entered = true;
      Eventually([this] { return release.load(); }, std::chrono::seconds(10));
    }
    Heard<std::string> events;  // message texts and "logout", in order
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
  };
  KVIMClient& client = StartClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  const std::string next = me_ + "-next";
  server_.SetConnAck(0, next);
  Connect(client, "token-" + next);  // the next user's stored login
  ASSERT_TRUE(LogOutAndDrop(client));
  server_.SetConnAck(0, me_);
  Connect(client, "token-" + me_);
  auto holding = std::make_shared<Holding>();
  client.setReceiveMessageDelegate(holding, {});
  // The core's delivery thread stays free to deliver the next user's
  // message.
  HeldLine line(holding->release, me_, "peer", "hold");
  Eventually([&] { return holding->entered.load(); });
  ASSERT_TRUE(holding->entered.load());

  server_.SetConnAck(0, next);
  const size_t logins = LogCount("DownloadAccounts>>>");  // logged as a login counts connected
  Heard<std::string> answered;
  ConnectHeard(client, "token-" + next, answered);
  Eventually([&] { return LogCount("DownloadAccounts>>>") > logins; });
  ASSERT_EQ(core->GetUserId(), next);
  const size_t delivered = LogCount("[RM]:");
  PushText("for the next", 1690000000100, 21);
  Eventually([&] { return LogCount("[RM]:") > delivered && core->DeliveriesIdle(); });
  ASSERT_GT(LogCount("[RM]:"), delivered) << "the core delivered it";

  client.logout();
  holding->events.add("logout");
  line.Release();
  Pump([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(holding->events.values(), (std::vector<std::string>{"hold", "logout"}));
  EXPECT_EQ(answered.values(), std::vector<std::string>{"error -1000"});
}

// The end of the user is heard once the sign-out is done: a connect made
// by an observer of it is not undone by the sign-out's own disconnect, and
// keeps its token.
TEST_F(ClientLoopbackTest, AConnectMadeAsTheEndOfTheUserIsHeardStands) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  const std::string next = me_ + "-next";
  auto succeeded = std::make_shared<Heard<std::string>>();
  kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
  const kovo::NotificationCenter::Token observation = center.addObserver(
      KVIMClient::kCurrentUserEndedNotification, nullptr, [&](const kovo::Notification&) {
        server_.SetConnAck(0, next);
        client.connectWithToken("token-" + next,
                                [succeeded](const std::string& user) { succeeded->add(user); },
                                [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; },
                                nullptr);
      });
  // Observed for this test's body only, whatever ends it.
  const std::unique_ptr<void, std::function<void(void*)>> observed(
      &center, [&](void*) { center.removeObserver(observation); });
  client.logout();
  ASSERT_TRUE(Pump([&] { return succeeded->size() == 1; }));
  EXPECT_EQ(succeeded->values(), std::vector<std::string>{next});
  EXPECT_EQ(Connects(), 2);
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
  EXPECT_EQ(client.currentToken(), "token-" + next);
  ASSERT_NE(client.currentUserInfo(), nullptr);
  EXPECT_EQ(client.currentUserInfo()->userId, next);
}

// What a login's listeners do from their calls stands: a status delegate
// that signs out when told "connected" leaves the login signed out, its
// success untold; one that throws leaves it connected, its success told;
// an observer of the earlier user's end that signs out as another user's
// stored login starts leaves no connection made for it.
TEST_F(ClientLoopbackTest, WhatALoginsListenersDoFromTheirCallsStands) {
  struct Acting : KVConnectionStatusChangeDelegate {
    std::function<void(KVConnectionStatus)> on;
    void onConnectionStatusChanged(KVConnectionStatus status) override { on(status); }
  };
  KVIMClient& client = StartClient();
  const std::string other = me_ + "-other";
  struct Case {
    const char* name;
    std::function<void()> connect;  // once the listener below is in place
    std::function<void(KVConnectionStatus)> onStatus;
    bool signsOutAsTheUserEnds;
    int64_t status;
    bool succeeds;
  };
  auto succeeded = std::make_shared<std::atomic<int>>(0);
  auto connect = [&](const std::string& user, const std::string& token) {
    server_.SetConnAck(0, user);
    client.connectWithToken(token, [succeeded](const std::string&) { ++*succeeded; }, nullptr,
                            nullptr);
  };
  const Case cases[] = {
      {"a status delegate that signs out when told connected",
       [&] { connect(me_, "token-refreshed-" + me_); },
       [&](KVConnectionStatus status) {
         if (status == ConnectionStatus_Connected) client.logout();
       },
       false, ConnectionStatus_SignedOut, false},
      {"a status delegate that throws when told connected",
       [&] { connect(me_, "token-refreshed-" + me_); },
       [](KVConnectionStatus status) {
         if (status == ConnectionStatus_Connected) throw std::runtime_error("the application's fault");
       },
       false, ConnectionStatus_Connected, true},
      {"an end observer that signs out as another user's stored login starts",
       [&] { connect(other, "token-" + other); }, [](KVConnectionStatus) {}, true,
       ConnectionStatus_SignedOut, false},
  };
  // `other` has a stored login.
  server_.SetConnAck(0, other);
  Connect(client, "token-" + other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LogOutAndDrop(client));
    server_.SetConnAck(0, me_);
    Connect(client, "token-" + me_);
    auto delegate = std::make_shared<Acting>();
    delegate->on = c.onStatus;
    client.setKVConnectionStatusChangeDelegate(delegate);
    kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
    kovo::NotificationCenter::Token observation;
    if (c.signsOutAsTheUserEnds) {
      observation = center.addObserver(KVIMClient::kCurrentUserEndedNotification, nullptr,
                                       [&](const kovo::Notification&) { client.logout(); });
    }
    const std::unique_ptr<void, std::function<void(void*)>> observed(
        &center, [&](void*) { center.removeObserver(observation); });
    *succeeded = 0;
    const int connects = Connects();

    c.connect();
    if (!c.signsOutAsTheUserEnds) {
      ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == c.status && Connects() > connects; }));
    }
    clock_.advance(1);
    Pump([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(client.getConnectionStatus(), c.status);
    EXPECT_EQ(succeeded->load(), c.succeeds ? 1 : 0);
    // The core's mark: set before the library hears a login's success, and
    // cleared by a sign-out before logout() returns, so it agrees at once.
    EXPECT_EQ(KovoCloud::KCloudClient::GetInstance()->IsConnected(), c.succeeds);
    if (c.signsOutAsTheUserEnds) {
      EXPECT_EQ(Connects(), connects);
    }
    client.setKVConnectionStatusChangeDelegate(status_);
  }
}

TEST_F(ClientLoopbackTest, CachedNavigationDataIsReadAtTheNextStart) {
  const std::string xml =
      "<navi><server>s1</server><location>{\"configure\":1,\"maxParticipant\":5}</location></navi>";
  kovo::UserDefaults::standard().setObject(KVNaviDataManager::kNaviDataKey, xml);
  StartClient();
  // Location sharing is configured from it at once.
  EXPECT_TRUE(KVRealTimeLocationService::sharedService().configured());
  EXPECT_EQ(KVRealTimeLocationService::sharedService().maxParticipantsCount(), 5);
  auto navi = KVNaviDataManager::sharedInstance().getNaviData();
  ASSERT_NE(navi, nullptr);
  EXPECT_EQ(navi->server, "s1");
  EXPECT_EQ(navi->locationMaxParticipant, 5);
}

}  // namespace
}  // namespace imlib_test
