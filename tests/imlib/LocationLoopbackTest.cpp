// A location share end to end: the real client library and core against
// the loopback Kmtp server, the other member ("bob") played by the
// server's pushes. Network waits are bounded in real time; the share's
// refresh timer and report delays run on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocation.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"
#include "core/transport/KmtpProtocol.h"
#include "platform/Json.h"
#include "platform/LocationProvider.h"
#include "platform/ScriptedLocationProvider.h"
#include "tests/imlib/ImlibFixture.h"
#include "tests/imlib/LocationShareFixture.h"

namespace imlib_test {
namespace {

using KovoCloud::KMTP_PUBLISH;
using Lines = std::vector<std::string>;

// One message this side published: topic, class name, content and push
// text of its body.
struct Published {
  std::string topic;
  std::string target;
  std::string classname;
  std::string content;
  std::string pushText;
  int connection = 0;  // the server's number of the connection it came on
};

class LocationLoopbackTest : public ImlibTest {
 protected:
  void SetUp() override {
    ImlibTest::SetUp();
    kovo::LocationProvider::setShared(provider_);
    StartServer();
    ServeLocationSharing();
  }
  void TearDown() override {
    ImlibTest::TearDown();
    kovo::LocationProvider::setShared(nullptr);
  }

  // Messages this side published to the server so far (PUBLISH packets
  // whose body is an upstream message).
  std::vector<Published> PublishedMessages() {
    std::vector<Published> out;
    for (const auto& packet : server_.PacketsOfType(KMTP_PUBLISH)) {
      const std::string bytes(packet.payload.begin(), packet.payload.end());
      KovoCloud::CProtoMessage body = bodies_.Parse("UpStreamMessage", bytes);
      if (!body.IsValid()) continue;
      out.push_back({packet.topic, packet.targetId, body.GetText("classname"),
                     body.GetText("content"), body.GetText("pushText"), packet.connection});
    }
    return out;
  }
  // Waits (real time) until this side has published a message of the class.
  bool WaitForPublished(const std::string& classname, size_t count = 1) {
    return Pump([&] {
      size_t n = 0;
      for (const auto& m : PublishedMessages()) n += m.classname == classname;
      return n >= count;
    });
  }
  size_t PublishedCount(const std::string& classname) {
    size_t n = 0;
    for (const auto& m : PublishedMessages()) n += m.classname == classname;
    return n;
  }

  // bob's message to this user, pushed as the server does.
  void PushFromBob(const std::string& classname, const std::string& content, uint16_t id) {
    const std::string body = bodies_.Down("bob", 1, "", classname, content, 1690000000000 + id);
    ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Bytes(body), id));
  }

  // Turns the main loop (real time) and lets virtual time run what is due.
  bool Until(const std::function<bool()>& done) {
    return Pump([&] {
      clock_.runUntilIdle();
      return done();
    });
  }

  std::shared_ptr<kovo::ScriptedLocationProvider> provider_ =
      std::make_shared<kovo::ScriptedLocationProvider>(
          kovo::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  std::shared_ptr<ObserverRecorder> observer_ = std::make_shared<ObserverRecorder>(&clock_);
};

TEST_F(LocationLoopbackTest, TheUserStartsBobJoinsLocationsFlowBothWaysAndTheShareEnds) {
  KVIMClient& client = StartClient();
  KVRealTimeLocationService& service = KVRealTimeLocationService::sharedService();
  EXPECT_EQ(client.kvListener().messageInterceptor().get(), &service) << "wired by init";
  Connect(client, "token-" + me_);
  // The fresh navigation data configures the service.
  ASSERT_TRUE(Pump([&] { return service.configured() && service.timeInterval() == 5; }));

  std::shared_ptr<KVRealTimeLocationProxy> proxy;
  service.getRealTimeLocation(
      ConversationType_PRIVATE, "bob",
      [&](const std::shared_ptr<KVRealTimeLocationProxy>& share) { proxy = share; },
      [](KVRealTimeLocationErrorCode code) { ADD_FAILURE() << "error " << code; });
  ASSERT_NE(proxy, nullptr);
  auto share = std::static_pointer_cast<KVRealTimeLocation>(proxy);
  share->addRealTimeLocationObserver(observer_);
  Until([] { return true; });

  // This side starts: the start goes to bob as an ordinary message with its
  // push text, and the conversation shows it as sent.
  share->startRealTimeLocation();
  ASSERT_TRUE(Until([&] { return PublishedCount("KV:RLStart") == 1; }));
  const Published start = PublishedMessages().back();
  EXPECT_EQ(start.topic, "ppMsgP");
  EXPECT_EQ(start.target, "bob");
  EXPECT_EQ(start.pushText, "你收到一条位置共享消息");
  ASSERT_TRUE(Until([&] {
    for (const auto& d : receiver_->heard.values()) {
      if (d.message->objectName == "KV:RLStart") return true;
    }
    return false;
  }));
  for (const auto& d : receiver_->heard.values()) {
    if (d.message->objectName != "KV:RLStart") continue;
    EXPECT_EQ(d.message->sentStatus, SentStatus_SENT);
    EXPECT_GT(d.message->messageId, 0) << "stored by the library";
  }
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_OUTGOING);
  // The server's clock moves on after the start: its answers are dated
  // later. With one fixed time, the local end notice (dated from the last
  // answer) could take the start's time and content, which the store reads
  // as the start saved again.
  ASSERT_TRUE(Until([&] { return LogHas("send start message success!"); }));
  KovoTest::KmtpTestServer::Answer later;
  later.seconds += 100;
  server_.SetDefaultAnswer(later);

  // An own fix, sent at the next tick as a status message.
  ASSERT_TRUE(provider_->deliverLocations({kovo::Location(31.5, 121.25)}));
  clock_.advance(5);
  ASSERT_TRUE(WaitForPublished("KV:RL"));
  Published own = PublishedMessages().back();
  EXPECT_EQ(own.topic, "ppMsgS");
  kovo::Json ownJson = kovo::JsonText::parse(own.content).value_or(kovo::Json());
  EXPECT_EQ(ownJson.value("latitude", 0.0), 31.5);
  EXPECT_EQ(ownJson.value("longitude", 0.0), 121.25);

  // bob joins: the share connects and answers with the own location.
  const size_t ownBefore = PublishedCount("KV:RL");
  PushFromBob("KV:RLJoin", "{}", 11);
  ASSERT_TRUE(Until([&] { return share->getStatus() == RealTimeLocationStatus_CONNECTED; }));
  ASSERT_TRUE(WaitForPublished("KV:RL", ownBefore + 1));
  EXPECT_EQ(share->getParticipants(), (Lines{me_, "bob"}));

  // bob's location arrives and is reported.
  PushFromBob("KV:RL", R"({"latitude":31.25,"longitude":121.5})", 12);
  ASSERT_TRUE(Until([&] { return share->getLocation("bob").has_value(); }));
  EXPECT_EQ(Where(*share->getLocation("bob")), "31.25,121.5");
  clock_.advance(1);
  const Lines reports = observer_->take();
  EXPECT_NE(std::find(reports.begin(), reports.end(), "join bob"), reports.end());
  EXPECT_NE(std::find(reports.begin(), reports.end(), "location bob 31.25,121.5"), reports.end());
  EXPECT_NE(std::find(reports.begin(), reports.end(), "status 3"), reports.end());
  for (const auto& d : receiver_->heard.values()) {
    EXPECT_NE(d.message->objectName, "KV:RLJoin") << "taken out of the stream";
    EXPECT_NE(d.message->objectName, "KV:RL");
  }

  // This side quits: the quit goes out and bob is left sharing alone.
  share->quitRealTimeLocation();
  ASSERT_TRUE(WaitForPublished("KV:RLQuit"));
  ASSERT_TRUE(Until([&] { return share->getStatus() == RealTimeLocationStatus_INCOMING; }));

  // bob quits as well: the share ends and the end notice is stored and
  // shown.
  PushFromBob("KV:RLQuit", "{}", 13);
  ASSERT_TRUE(Until([&] {
    for (const auto& d : receiver_->heard.values()) {
      if (d.message->objectName == "KV:RLEnd") return true;
    }
    return false;
  }));
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_IDLE);
  EXPECT_TRUE(share->getParticipants().empty());
  for (const auto& d : receiver_->heard.values()) {
    if (d.message->objectName == "KV:RLEnd") {
      EXPECT_GT(d.message->messageId, 0) << "stored locally";
    }
  }
  EXPECT_EQ(PublishedCount("KV:RLEnd"), 0u) << "never sent";
  EXPECT_FALSE(provider_->isUpdating());
}

// A user's shares end with them: at their sign-out, and when a connect
// starts that may be another user's. Each share is quit as that user, on
// their own connection (bob hears it), forgets its members, stops
// tracking and takes nothing more; the next user's request gets a new
// share, and their device's position reaches nobody through the old one.
TEST_F(LocationLoopbackTest, SharesEndWithTheirUser) {
  enum class End { kSignOut, kStoredLogin, kUnknownToken };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"signed out", End::kSignOut},
      {"another user's stored login", End::kStoredLogin},
      {"a token the core does not know", End::kUnknownToken},
  };
  KVIMClient& client = StartClient();
  KVRealTimeLocationService& service = KVRealTimeLocationService::sharedService();
  auto signIn = [&](const std::string& user) {
    server_.SetConnAck(0, user);
    Connect(client, "token-" + user);
  };
  uint16_t pushId = 100;
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = me_ + "-" + std::to_string(++serial);
    const std::string next = user + "-next";
    if (c.end == End::kStoredLogin) {
      ASSERT_NO_FATAL_FAILURE(signIn(next));
    }
    ASSERT_NO_FATAL_FAILURE(signIn(user));
    ASSERT_TRUE(Pump([&] { return service.configured(); }));
    const int connection = server_.PacketsOfType(KovoCloud::KMTP_CONNECT).back().connection;

    // Sharing with bob.
    auto share = service.getRealTimeLocation(ConversationType_PRIVATE, "bob");
    share->addRealTimeLocationObserver(observer_);
    share->startRealTimeLocation();
    PushFromBob("KV:RLJoin", "{}", ++pushId);
    ASSERT_TRUE(Until([&] { return share->getStatus() == RealTimeLocationStatus_CONNECTED; }));
    ASSERT_TRUE(provider_->isUpdating());
    observer_->take();

    const size_t quits = PublishedCount("KV:RLQuit");
    if (c.end == End::kSignOut) {
      client.logout();
    } else {
      server_.SetConnAck(0, next);
      client.connectWithToken("token-" + next, nullptr, nullptr, nullptr);
    }
    ASSERT_TRUE(WaitForPublished("KV:RLQuit", quits + 1));
    size_t seen = 0;
    for (const Published& published : PublishedMessages()) {
      if (published.classname != "KV:RLQuit" || ++seen <= quits) continue;
      EXPECT_EQ(published.connection, connection) << "the quit went out as " << user;
    }

    ASSERT_TRUE(Until([&] { return !provider_->isUpdating(); }));
    EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_IDLE);
    EXPECT_TRUE(share->getParticipants().empty());
    clock_.advance(1);
    const Lines reports = observer_->take();
    EXPECT_NE(std::find(reports.begin(), reports.end(), "quit bob"), reports.end());

    const size_t positions = PublishedCount("KV:RL");
    share->startRealTimeLocation();
    auto fresh = service.getRealTimeLocation(ConversationType_PRIVATE, "bob");
    EXPECT_NE(fresh, share);
    EXPECT_EQ(fresh->getStatus(), RealTimeLocationStatus_IDLE);
    EXPECT_TRUE(fresh->getParticipants().empty());
    EXPECT_FALSE(provider_->deliverLocations({kovo::Location(31.5, 121.25)}));
    clock_.advance(5);
    Until([] { return true; });
    EXPECT_EQ(PublishedCount("KV:RL"), positions);
    EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_IDLE);
    if (c.end != End::kSignOut) {
      ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; }));
    }
  }
}

// A discussion is shared only after the server has told its members.
// A connect made on another thread while a sign-out is still finishing
// (signed out, the user's shares being quit behind a send under way, its
// disconnect still to come) is refused as a connect made while one runs:
// the rest of the sign-out would have undone it, left "connected" with
// nothing connected and no token. Once the sign-out is done, it connects.
TEST_F(LocationLoopbackTest, AConnectMadeAsASignOutQuitsTheSharesIsRefused) {
  KVIMClient& client = StartClient();
  Connect(client, "token-" + me_);
  KVRealTimeLocationService& service = KVRealTimeLocationService::sharedService();
  ASSERT_TRUE(Until([&] { return service.configured(); }));
  std::shared_ptr<KVRealTimeLocation> share = service.getRealTimeLocation(ConversationType_PRIVATE, "bob");
  ASSERT_NE(share, nullptr);
  share->startRealTimeLocation();
  ASSERT_TRUE(Until([&] { return share->getStatus() == RealTimeLocationStatus_OUTGOING; }));
  // A send under way holds the sign-out's quit of the share.
  auto open = std::make_shared<std::atomic<bool>>(false);
  client.sendMessageQueue().async([open] { Eventually([open] { return open->load(); }); });

  std::thread signingOut([&client] { client.logout(); });
  ASSERT_TRUE(Eventually([&] { return client.getConnectionStatus() == ConnectionStatus_SignedOut; }));
  const std::string next = me_ + "-next";
  server_.SetConnAck(0, next);
  auto answers = std::make_shared<Heard<std::string>>();
  const auto answer = [answers] {
    return std::make_pair([answers](const std::string& user) { answers->add("ok " + user); },
                          [answers](KVErrorCode code) { answers->add("error " + std::to_string(code)); });
  };
  std::thread connecting([&] {
    auto [success, error] = answer();
    client.connectWithToken("token-" + next, success, error, nullptr);
  });
  connecting.join();
  *open = true;
  signingOut.join();
  ASSERT_TRUE(Pump([&] { return answers->size() == 1; }));
  EXPECT_EQ(answers->values(), std::vector<std::string>{"error -1000"});
  EXPECT_EQ(client.getConnectionStatus(), ConnectionStatus_SignedOut);
  EXPECT_EQ(client.currentToken(), std::nullopt);
  auto* core = KovoCloud::KCloudClient::GetInstance();
  EXPECT_FALSE(Eventually([&] { return core->IsConnected(); }, std::chrono::milliseconds(300)));

  answers->clear();
  auto [success, error] = answer();
  client.connectWithToken("token-" + next, success, error, nullptr);
  ASSERT_TRUE(Pump([&] { return answers->size() == 1 && core->IsConnected(); }));
  EXPECT_EQ(answers->values(), std::vector<std::string>{"ok " + next});
  EXPECT_EQ(client.currentToken(), "token-" + next);
}

TEST_F(LocationLoopbackTest, ADiscussionIsCheckedAgainstTheServersMemberList) {
  struct Case {
    const char* name;
    std::string discussionId;
    size_t members;  // in the server's answer
    uint16_t status;  // of the server's answer
    const char* expected;
  };
  const Case cases[] = {
      {"at the limit", "d-five", 5, 0, "share"},
      {"over the limit", "d-six", 6, 0, "error 2"},
      {"refused by the server", "d-gone", 2, 20406, "error 3"},
  };
  KVIMClient& client = StartClient();
  KVRealTimeLocationService& service = KVRealTimeLocationService::sharedService();
  Connect(client, "token-" + me_);
  ASSERT_TRUE(Pump([&] { return service.configured() && service.maxParticipantsCount() == 5; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KovoCloud::CProtoMessage info = bodies_.New("ChannelInfoOutput");
    info.SetInt("type", 2);
    info.SetText("channelId", c.discussionId);
    info.SetText("channelName", "Team");
    info.SetText("adminUserId", me_);
    for (size_t i = 0; i < c.members; ++i) {
      info.SetText("firstTenUserIds", i == 0 ? me_ : "m" + std::to_string(i));
    }
    KovoTest::KmtpTestServer::Answer answer;
    const std::string body = KovoCloud::testing::BodyBuilder::Bytes(info);
    answer.payload.assign(body.begin(), body.end());
    answer.status = c.status;
    server_.AnswerQuery("dizInf", answer);

    auto outcome = std::make_shared<Heard<std::string>>();
    service.getRealTimeLocation(
        ConversationType_DISCUSSION, c.discussionId,
        [outcome](const std::shared_ptr<KVRealTimeLocationProxy>& share) {
          outcome->add(share ? "share" : "no share");
        },
        [outcome](KVRealTimeLocationErrorCode code) {
          outcome->add("error " + std::to_string(code));
        });
    ASSERT_TRUE(Pump([&] { return outcome->size() > 0; }));
    EXPECT_EQ(outcome->values(), std::vector<std::string>{c.expected});
  }
  size_t lookups = 0;
  for (const auto& packet : server_.PacketsOfType(KovoCloud::KMTP_QUERY)) {
    lookups += packet.topic == "dizInf";
  }
  EXPECT_EQ(lookups, 3u) << "one server lookup per request";
}

}  // namespace
}  // namespace imlib_test
