// The kit end to end: the real core against the loopback Kmtp server, the
// client library, and the kit as receive and status delegate.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "KovoIMLib/RealTimeLocation/KVRealTimeLocation.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"
#include "core/transport/KmtpProtocol.h"
#include "platform/ScriptedLocationProvider.h"
#include "tests/kit/KitFixture.h"

namespace kit_test {
namespace {

using KovoCloud::KMTP_CONNECT;
using KovoCloud::KMTP_DISCONNECT;

// What the application hears of its users, in order: the library's ends
// ("end <user>") and sign-ins ("sign-in <user>"), and every message the
// kit dispatches ("message <text>").
class UserStory {
 public:
  UserStory() {
    kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
    const auto userOf = [](const kovo::Notification& n) {
      const kovo::Json* user = kovo::JsonValue::member(n.userInfo, "userId");
      return user != nullptr && user->is_string() ? user->get<std::string>() : std::string();
    };
    auto heard = heard_;
    observations_ = {
        center.addObserver(KVIMClient::kCurrentUserEndedNotification, nullptr,
                           [heard, userOf](const kovo::Notification& n) { heard->add("end " + userOf(n)); }),
        center.addObserver(KVIMClient::kCurrentUserSignedInNotification, nullptr,
                           [heard, userOf](const kovo::Notification& n) { heard->add("sign-in " + userOf(n)); }),
        center.addObserver(kKVKitDispatchMessageNotification, nullptr, [heard](const kovo::Notification& n) {
          auto text = std::dynamic_pointer_cast<KVTextMessage>(std::static_pointer_cast<KVMessage>(n.object)->content);
          heard->add("message " + (text ? text->content.value_or("") : std::string("?")));
        }),
    };
  }
  ~UserStory() {
    for (const auto& token : observations_) kovo::NotificationCenter::defaultCenter().removeObserver(token);
  }
  std::vector<std::string> values() const { return heard_->values(); }
  bool has(const std::string& value) const {
    const std::vector<std::string> heard = values();
    return std::find(heard.begin(), heard.end(), value) != heard.end();
  }
  // The same, with a sign-in of the user signed in already (a reconnect's,
  // with no end between) left out.
  std::vector<std::string> told() const {
    std::vector<std::string> told;
    std::string lastAboutUser;  // the last end or sign-in kept
    for (const std::string& value : values()) {
      const bool signIn = value.rfind("sign-in ", 0) == 0;
      if (signIn && value == lastAboutUser) continue;
      if (signIn || value.rfind("end ", 0) == 0) lastAboutUser = value;
      told.push_back(value);
    }
    return told;
  }
  void clear() { heard_->clear(); }

 private:
  std::shared_ptr<Heard<std::string>> heard_ = std::make_shared<Heard<std::string>>();
  std::vector<kovo::NotificationCenter::Token> observations_;
};

// A kit delegate slow with the first message it is handed (so the user
// line is busy) until released (at most 10 s), or that calls `inside` from
// that call instead.
struct HoldingDelegate : KitDelegate {
  void onKVIMReceiveMessage(const std::shared_ptr<KVMessage>& message, int32_t left) override {
    KitDelegate::onKVIMReceiveMessage(message, left);
    if (entered.exchange(true)) return;
    if (inside) {
      inside();
      return;
    }
    Eventually([this] { return release.load(); }, std::chrono::seconds(10));
  }
  std::function<void()> inside;  // set before the first message comes
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};

class KitLoopbackTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    StartServer();
  }
  void TearDown() override {
    KitTest::TearDown();
    kovo::LocationProvider::setShared(nullptr);
  }
  size_t Connects() { return server_.PacketsOfType(KMTP_CONNECT).size(); }
  // What the kit keeps for the signed-in user: the quiet-hours switch on,
  // a cached name; the voice-call package has the user from the login.
  void KeepUserState() {
    queries_->setQuietHours(std::pair{std::optional<std::string>("06:00:00"), 30});
    kit().appEnterBackground();
    ASSERT_TRUE(kit().disableMessageNotificaiton());
    kit().refreshUserInfoCache(std::make_shared<KVUserInfo>("bob", "Bob", std::nullopt), "bob");
    ASSERT_EQ(voip_->calls().back(), "user " + me_);
  }
  // ... all of it still there, and the voice-call package never left
  // without the user since its call number `since`.
  void ExpectUserStateKept(size_t since) {
    EXPECT_TRUE(kit().disableMessageNotificaiton());
    std::shared_ptr<KVUserInfo> cached = KVUserInfoCache::sharedCache().fetchUserInfo("bob");
    EXPECT_EQ(cached ? cached->name() : "none", "Bob");
    const std::vector<std::string> calls = voip_->calls();
    for (size_t i = since; i < calls.size(); ++i) EXPECT_NE(calls[i], "user ") << "call " << i;
    EXPECT_EQ(calls.back(), "user " + me_);
  }
  // Connects through the kit and waits as Connect does.
  void ConnectKit(const std::string& token) {
    ConnectAndWait([&](auto success, auto error) {
      kit().connectWithToken(token, std::move(success), std::move(error), nullptr);
    });
  }
  // A user whose login the core keeps, signed in once through the kit and
  // out again: their token is another user's stored login.
  std::string StoredLoginsUser() {
    const std::string stored = me_ + "-stored";
    server_.SetConnAck(0, stored);
    ConnectKit("token-" + stored);
    EXPECT_TRUE(LogOutAndDrop(KVIMClient::sharedKVIMClient()));
    return stored;
  }
  // "<me>-<round>" signed in through the kit, the app then in the
  // background, with nothing notified or told so far.
  std::string SignedInInTheBackground(int round, UserStory& story) {
    const std::string user = me_ + "-" + std::to_string(round);
    server_.SetConnAck(0, user);
    ConnectKit("token-" + user);
    kovo::Application::shared().didEnterBackground();
    kovo::RunLoop::main().runUntilIdle();
    notifier_->clear();
    story.clear();
    return user;
  }
  // The two users of a round, the first signed in through the kit.
  std::pair<std::string, std::string> FirstSignedInOfTwo(int round) {
    const std::string first = me_ + "-first-" + std::to_string(round);
    server_.SetConnAck(0, first);
    ConnectKit("token-" + first);
    return {first, me_ + "-next-" + std::to_string(round)};
  }
  // Nothing of a message began after the one `holding` held: no dispatch,
  // no message handed on, no custom-notification question, no
  // notification.
  void ExpectNothingBeganAfterTheHeldMessage(const UserStory& story, const HoldingDelegate& holding) {
    const std::vector<std::string> told = story.values();
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& t) { return t.rfind("message ", 0) == 0; }),
              0)
        << ::testing::PrintToString(told);
    EXPECT_EQ(holding.received.size(), 1u) << "only the message held";
    EXPECT_EQ(holding.customNotifications.size(), 0u);
    EXPECT_TRUE(Bodies().empty());
  }
  void PushText(const std::string& from, const std::string& text, int64_t time, uint16_t id) {
    const std::string body =
        bodies_.Down(from, 1, "", "KV:TxtMsg", "{\"content\":\"" + text + "\"}", time);
    ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Bytes(body), id));
  }
};

TEST_F(KitLoopbackTest, APushedTextBecomesOneLocalNotification) {
  users_->add("peer", "王老师");
  kit().setUserInfoDataSource(users_);
  kit().setReceiveMessageDelegate(delegate_);
  kit().setClientQueries(nullptr);  // the kit's own look-ups
  kit().initWithAppKey("appkey-test");
  ConnectKit("token-" + me_);
  EXPECT_EQ(voip_->calls(),
            (std::vector<std::string>{"appKey appkey-test", "register", "provider",
                                      "token <" + std::to_string(("token-" + me_).size()) + " chars>",
                                      "user " + me_}));

  kovo::Application::shared().didEnterBackground();
  Script("qryPPush", "x");  // the server holds no block for the conversation
  PushText("peer", "明天第一节课调到 8:30", 1690000000001, 1);
  ASSERT_TRUE(Pump([&] { return !notifier_->presented().empty(); }));

  auto presented = notifier_->presented();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].notification.alertBody, "王老师:明天第一节课调到 8:30");
  EXPECT_EQ(presented[0].notification.userInfo,
            (kovo::Json{{"kv", {{"cType", "PR"}, {"fId", "peer"}, {"oName", "KV:TxtMsg"}, {"tId", "peer"}}}}));
  EXPECT_TRUE(presented[0].onMainThread);
  EXPECT_EQ(dispatched.values()[0].userInfo, (kovo::Json{{"left", 0}}));
  ASSERT_EQ(delegate_->received.size(), 1u);
  EXPECT_EQ(delegate_->received.values()[0].first->senderUserId, "peer");
  EXPECT_EQ(Plays(), 0u);
}

// A new push device token signs the old device out and the same user in
// again: not the user's sign-out, so their location share goes on, and the
// kit keeps its switch, its cache and the voice-call package's user.
TEST_F(KitLoopbackTest, ANewDeviceTokenSignsTheSameUserInAgainKeepingWhatIsTheirs) {
  ServeLocationSharing();
  kovo::LocationProvider::setShared(std::make_shared<kovo::ScriptedLocationProvider>(
      kovo::LocationAuthorizationStatus::kAuthorizedWhenInUse));
  kit().initWithAppKey("appkey-test");
  ConnectKit("token-" + me_);
  KVRealTimeLocationService& service = KVRealTimeLocationService::sharedService();
  ASSERT_TRUE(Pump([&] { return service.configured(); }));
  std::shared_ptr<KVRealTimeLocation> share = service.getRealTimeLocation(ConversationType_PRIVATE, "bob");
  ASSERT_NE(share, nullptr);
  share->startRealTimeLocation();
  ASSERT_TRUE(Pump([&] { return share->getStatus() == RealTimeLocationStatus_OUTGOING; }));
  ASSERT_NO_FATAL_FAILURE(KeepUserState());
  const size_t since = voip_->calls().size();

  KVIMClient& client = KVIMClient::sharedKVIMClient();
  client.setDeviceToken("device-token-2");
  ASSERT_TRUE(Pump([&] {
    clock_.advance(0.1);  // the reconnect 0.3 s later, then its hop to the reconnect queue
    return Connects() == 2 && client.getConnectionStatus() == ConnectionStatus_Connected;
  }));
  const std::vector<KovoTest::KmtpTestServer::Packet> disconnects = server_.PacketsOfType(KMTP_DISCONNECT);
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].messageId, 4) << "the old device signed out";
  EXPECT_EQ(client.currentToken(), "token-" + me_);
  ASSERT_NE(client.currentUserInfo(), nullptr);
  EXPECT_EQ(client.currentUserInfo()->userId, me_);
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_OUTGOING);
  EXPECT_EQ(service.getRealTimeLocation(ConversationType_PRIVATE, "bob"), share);
  ExpectUserStateKept(since);
}

// The same user's refreshed token, a token the core does not know, ends
// nothing of theirs once it is answered for them: at once, or on the
// library's own retry after the first login was lost, whose answer gives
// the voice-call package the user as any login does.
TEST_F(KitLoopbackTest, TheSameUsersRefreshedTokenKeepsWhatIsTheirs) {
  const std::pair<const char*, bool> cases[] = {{"answered at once", false},
                                                {"answered on the library's retry", true}};
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  kit().initWithAppKey("appkey-test");
  ConnectKit("token-" + me_);
  int serial = 0;
  for (const auto& [name, retried] : cases) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(KeepUserState());
    const size_t since = voip_->calls().size();
    const size_t connects = Connects();
    const std::string token = "token-" + me_ + "-refreshed-" + std::to_string(++serial);
    server_.SetConnAckSilent(retried);
    kit().connectWithToken(token, nullptr, nullptr, nullptr);
    if (retried) {
      ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, connects + 1));
      server_.SetConnAckSilent(false);
      server_.Drop();  // the login's connection ends unanswered
    }
    ASSERT_TRUE(Pump([&] {
      clock_.advance(0.25);  // the retry's first delay
      return client.getConnectionStatus() == ConnectionStatus_Connected;
    }));
    EXPECT_EQ(Connects(), connects + (retried ? 2 : 1));
    EXPECT_EQ(client.currentToken(), token);
    ExpectUserStateKept(since);
  }
}

// The next user's first messages are theirs: a login answered for another
// user, whose first pushed message reaches the kit while the library's
// answer still waits on a busy main queue, is handled as that user's:
// not muted by the first user's quiet hours, and not dropped when its
// sender's name comes once the login has been heard; nor lost when an
// observer of the first user's end throws.
TEST_F(KitLoopbackTest, TheNextUsersFirstMessageIsTheirsOnABusyMainQueue) {
  // Names answered only when the test says so.
  struct LateUsers : KVIMUserInfoDataSource {
    bool getUserInfoWithUserId(const std::string& userId, Completion completion) override {
      if (completion) waiting.add([userId, completion] {
        completion(std::make_shared<KVUserInfo>(userId, "王老师", std::nullopt));
      });
      return true;
    }
    Heard<std::function<void()>> waiting;
  };
  struct Case {
    const char* name;
    bool quiet;     // the first user's quiet hours are on
    bool nameLate;  // the sender's name comes once the login is heard
    bool endThrows;  // an observer of the first user's end throws
  };
  const Case cases[] = {
      {"the first user's quiet hours on", true, false, false},
      {"the sender's name comes once the login is heard", false, true, false},
      {"an observer of the first user's end throws", false, false, true},
  };
  auto late = std::make_shared<LateUsers>();
  users_->add("peer", "王老师");
  kit().setReceiveMessageDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    kit().setUserInfoDataSource(users_);
    const auto [first, next] = FirstSignedInOfTwo(round);
    queries_->setQuietHours(std::pair{std::optional<std::string>(c.quiet ? "06:00:00" : "12:00:00"), 30});
    kovo::Application::shared().didEnterBackground();
    kovo::RunLoop::main().runUntilIdle();
    ASSERT_EQ(kit().disableMessageNotificaiton(), c.quiet);
    if (c.nameLate) kit().setUserInfoDataSource(late);
    notifier_->clear();
    kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
    kovo::NotificationCenter::Token throwing;
    if (c.endThrows) {
      throwing = center.addObserver(KVIMClient::kCurrentUserEndedNotification, nullptr,
                                    [](const kovo::Notification&) {
                                      throw std::runtime_error("the application's fault");
                                    });
    }
    const std::unique_ptr<void, std::function<void(void*)>> observed(
        &center, [&](void*) { center.removeObserver(throwing); });

    // A token the core does not know, answered for the next user; the main
    // queue does not turn until the next user's first message is in.
    server_.SetConnAck(0, next);
    kit().connectWithToken("token-" + next, nullptr, nullptr, nullptr);
    auto* core = KovoCloud::KCloudClient::GetInstance();
    Eventually([&] { return core->GetUserId() == next; });
    ASSERT_EQ(core->GetUserId(), next);
    const size_t received = delegate_->received.size();
    PushText("peer", "hello", 1690000000001 + round, static_cast<uint16_t>(round));
    Eventually([&] { return delegate_->received.size() > received; });
    ASSERT_EQ(delegate_->received.size(), received + 1);

    ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; }));
    if (c.nameLate) {
      ASSERT_TRUE(Pump([&] { return late->waiting.size() == 1; }));
      late->waiting.values()[0]();
      late->waiting.clear();
    }
    // Asked for by the delivery thread once the delegate's call is done.
    EXPECT_TRUE(Pump([&] { return !Bodies().empty(); }));
    Pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(Bodies(), std::vector<std::string>{"王老师:hello"});
    ASSERT_NE(client.currentUserInfo(), nullptr);
    EXPECT_EQ(client.currentUserInfo()->userId, next);
    EXPECT_EQ(voip_->calls().back(), "user " + next);

    kovo::Application::shared().willEnterForeground();
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// The earlier user's end is told before the next user's sign-in, and both
// before the next user's first message, which comes on the delivery thread
// while the login's answer waits on the main queue, the end slow there;
// whether the login is answered at once or on the library's retry after
// its first connection ended unanswered. The voice-call package is left
// with the next user.
TEST_F(KitLoopbackTest, TheEarlierUsersEndComesBeforeTheNextUsersSignInAndFirstMessage) {
  // Clearing the user off the main thread takes a while: up to a second,
  // or until the next user is set.
  struct SlowToClear : RecordingVoIPCallPackage {
    void setCurrentUserId(const std::string& userId) override {
      if (userId.empty() && !kovo::RunLoop::isMainThread()) {
        clearing = true;
        Eventually([this] { return calls().back() == "user " + next(); }, std::chrono::seconds(1));
      }
      RecordingVoIPCallPackage::setCurrentUserId(userId);
    }
    std::string next() {
      std::lock_guard<std::mutex> lock(mutex);
      return nextUser;
    }
    std::mutex mutex;
    std::string nextUser;
    std::atomic<bool> clearing{false};
  };
  auto voip = std::make_shared<SlowToClear>();
  KVVoIPCallPackage::setShared(voip);
  kit().setReceiveMessageDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  UserStory order;
  const std::pair<const char*, bool> cases[] = {{"answered at once", false},
                                                {"answered on the library's retry", true}};
  int round = 0;
  for (const auto& [name, retried] : cases) {
    SCOPED_TRACE(name);
    ++round;
    const auto [first, next] = FirstSignedInOfTwo(round);
    {
      std::lock_guard<std::mutex> lock(voip->mutex);
      voip->nextUser = next;
    }
    voip->clearing = false;
    order.clear();

    // A token the core does not know, answered for the next user.
    const size_t connects = Connects();
    server_.SetConnAck(0, next);
    server_.SetConnAckSilent(retried);
    kit().connectWithToken("token-" + next, nullptr, nullptr, nullptr);
    if (retried) {
      ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, connects + 1));
      server_.SetConnAckSilent(false);
      server_.Drop();  // the login's connection ends unanswered
      const size_t made = LogCount("CC-Biz:Call connectTo()");
      ASSERT_TRUE(Pump([&] {
        clock_.advance(0.25);  // the retry's first delay
        return LogCount("CC-Biz:Call connectTo()") > made;
      }));
    }
    // The main queue does not turn until the next user's first message is
    // in, or the earlier user's end is under way on the delivery thread.
    auto* core = KovoCloud::KCloudClient::GetInstance();
    Eventually([&] { return core->GetUserId() == next; });
    ASSERT_EQ(core->GetUserId(), next);
    const size_t received = delegate_->received.size();
    PushText("peer", "hello-" + std::to_string(round), 1690000000001 + round,
             static_cast<uint16_t>(round));
    Eventually([&] { return voip->clearing.load() || delegate_->received.size() > received; });
    ASSERT_TRUE(Pump([&] {
      return delegate_->received.size() > received &&
             client.getConnectionStatus() == ConnectionStatus_Connected;
    }));
    // Dispatched by the thread that handed it on, once the delegate's call
    // is done.
    EXPECT_TRUE(Pump([&] { return order.has("message hello-" + std::to_string(round)); }));
    Pump([] { return false; }, std::chrono::milliseconds(100));

    EXPECT_EQ(order.values(), (std::vector<std::string>{"end " + first, "sign-in " + next,
                                                         "message hello-" + std::to_string(round)}));
    EXPECT_EQ(voip->calls().back(), "user " + next);
    ASSERT_NE(client.currentUserInfo(), nullptr);
    EXPECT_EQ(client.currentUserInfo()->userId, next);
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A network change during the next user's login, while its answer is
// awaited (the reconnect that carries the login on connects 0.1 s later)
// or queued on the main queue as the answer comes: the answer still signs
// the next user in, and their first message reaches the app once, after
// their sign-in.
TEST_F(KitLoopbackTest, ANetworkChangeDuringTheNextUsersLoginLosesNoneOfTheirMessages) {
  kit().setReceiveMessageDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  UserStory story;
  const std::pair<const char*, bool> cases[] = {{"made while the answer is awaited", true},
                                                {"queued as the answer comes", false}};
  int reachable = 2;
  int round = 0;
  for (const auto& [name, awaited] : cases) {
    SCOPED_TRACE(name);
    ++round;
    const auto [first, next] = FirstSignedInOfTwo(round);
    story.clear();

    // A token the core does not know, answered for the next user.
    const size_t connects = Connects();
    server_.SetConnAck(0, next);
    server_.SetConnAckSilent(awaited);
    kit().connectWithToken("token-" + next, nullptr, nullptr, nullptr);
    reachable = reachable == 2 ? 3 : 2;
    if (awaited) {
      ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, connects + 1));
      network_->setStatus(reachable);
      kovo::RunLoop::main().runUntilIdle();
      server_.SetConnAckSilent(false);
      ASSERT_TRUE(server_.SendConnAck(0, next));
    } else {
      network_->setStatus(reachable);  // on the main queue, ahead of the answer
    }
    Eventually([&] { return core->GetUserId() == next; });
    ASSERT_EQ(core->GetUserId(), next);
    kovo::RunLoop::main().runUntilIdle();
    // The greeting comes while the reconnect's connect waits its 0.1 s (a
    // publish that came as that connect is made would wait for the pull
    // of its login).
    const size_t received = delegate_->received.size();
    const std::string hello = "hello-" + std::to_string(round);
    PushText("peer", hello, 1690000000001 + round, static_cast<uint16_t>(round));
    ASSERT_TRUE(Pump([&] { return delegate_->received.size() > received; })) << "not handed on";
    ASSERT_TRUE(Pump([&] {
      clock_.advance(0.05);
      return client.getConnectionStatus() == ConnectionStatus_Connected;
    }));
    // Dispatched by the thread that handed it on, once the delegate's call
    // is done.
    EXPECT_TRUE(Pump([&] { return story.has("message " + hello); }));
    Pump([] { return false; }, std::chrono::milliseconds(100));

    EXPECT_EQ(story.told(), (std::vector<std::string>{"end " + first, "sign-in " + next, "message " + hello}));
    EXPECT_EQ(delegate_->received.size(), received + 1);
    ASSERT_NE(client.currentUserInfo(), nullptr);
    EXPECT_EQ(client.currentUserInfo()->userId, next);
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A notification of a user's message, due on the main queue (the app in
// the background) as that user ends, is not shown: when the app switches
// to another user's stored login, when another user's new login is
// answered (their first message handed on before the main queue turns),
// and when the user signs out.
TEST_F(KitLoopbackTest, NoNotificationOfAUserIsShownOnceTheirEndIsTold) {
  enum class End { kStoredLogin, kNewLogin, kSignOut };
  const std::pair<const char*, End> cases[] = {{"another user's stored login", End::kStoredLogin},
                                               {"another user's new login", End::kNewLogin},
                                               {"a sign-out", End::kSignOut}};
  users_->add("peer", "王老师");
  kit().setUserInfoDataSource(users_);
  kit().setReceiveMessageDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  UserStory story;
  const std::string stored = StoredLoginsUser();
  int round = 0;
  for (const auto& [name, end] : cases) {
    SCOPED_TRACE(name);
    ++round;
    const std::string user = SignedInInTheBackground(round, story);

    // The user's message: its notification is due once the kit has asked
    // the delegate whether it presents its own.
    const size_t asked = delegate_->customNotifications.size();
    PushText("peer", "a-" + std::to_string(round), 1690000000001 + round, static_cast<uint16_t>(round));
    Eventually([&] { return delegate_->customNotifications.size() > asked; });
    ASSERT_GT(delegate_->customNotifications.size(), asked);
    std::vector<std::string> shown;  // none of the user's
    switch (end) {
      case End::kStoredLogin:
        server_.SetConnAck(0, stored);
        kit().connectWithToken("token-" + stored, nullptr, nullptr, nullptr);
        break;
      case End::kNewLogin: {
        const std::string next = user + "-next";
        server_.SetConnAck(0, next);
        kit().connectWithToken("token-" + next, nullptr, nullptr, nullptr);
        Eventually([&] { return core->GetUserId() == next; });
        ASSERT_EQ(core->GetUserId(), next);
        const size_t received = delegate_->received.size();
        PushText("peer", "b-" + std::to_string(round), 1690000000101 + round, static_cast<uint16_t>(100 + round));
        Eventually([&] { return delegate_->received.size() > received; });
        ASSERT_GT(delegate_->received.size(), received);
        shown = {"王老师:b-" + std::to_string(round)};
        break;
      }
      case End::kSignOut:
        kit().logout();
        break;
    }
    // Told without the main queue (on this thread, or on the delivery
    // thread where it was handing the message on).
    const auto ended = [&] {
      const std::vector<std::string> told = story.values();
      return std::find(told.begin(), told.end(), "end " + user) != told.end();
    };
    Eventually(ended);
    ASSERT_TRUE(ended());
    ASSERT_TRUE(Pump([&] { return client.getConnectionStatus() != ConnectionStatus_Connecting; }));
    // The next user's is asked for by the delivery thread once the
    // delegate's call is done.
    if (!shown.empty()) {
      EXPECT_TRUE(Pump([&] { return !Bodies().empty(); }));
    }
    Pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(Bodies(), shown);

    kovo::Application::shared().willEnterForeground();
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// A user's message is being handed on, the kit's delegate slow with it (so
// the user line is busy), as the application connects with another user's
// stored login: on the main thread, or from inside that delegate's call.
// From that connect on nothing more of the earlier user's messages begins:
// neither the rest of this one (the dispatch, the custom-notification
// question, a notification) nor the next one, queued behind it.
TEST_F(KitLoopbackTest, NothingOfAUsersMessageBeginsOnceAnotherUsersStoredLoginIsConnected) {
  users_->add("peer", "王老师");
  kit().setUserInfoDataSource(users_);
  kit().initWithAppKey("appkey-test");
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  UserStory story;
  const std::string stored = StoredLoginsUser();
  const auto connectStored = [&] {
    server_.SetConnAck(0, stored);
    kit().connectWithToken("token-" + stored, nullptr, nullptr, nullptr);
  };
  const std::pair<const char*, bool> cases[] = {{"on the main thread", false},
                                                {"from inside the delegate's call", true}};
  int round = 0;
  for (const auto& [name, inside] : cases) {
    SCOPED_TRACE(name);
    ++round;
    auto holding = std::make_shared<HoldingDelegate>();
    if (inside) holding->inside = connectStored;
    kit().setReceiveMessageDelegate(holding);
    SignedInInTheBackground(round, story);

    const std::string r = std::to_string(round);
    PushText("peer", "a-" + r, 1690000000001 + 2 * round, static_cast<uint16_t>(2 * round));
    PushText("peer", "b-" + r, 1690000000002 + 2 * round, static_cast<uint16_t>(2 * round + 1));
    Eventually([&] { return holding->entered.load(); });
    ASSERT_TRUE(holding->entered.load());
    if (!inside) {
      connectStored();
      holding->release = true;
    }
    ASSERT_TRUE(Pump([&] {
      return core->GetUserId() == stored && client.getConnectionStatus() == ConnectionStatus_Connected;
    }));
    Pump([] { return false; }, std::chrono::milliseconds(100));

    ExpectNothingBeganAfterTheHeldMessage(story, *holding);
    kovo::Application::shared().willEnterForeground();
    ASSERT_TRUE(LogOutAndDrop(client));
  }
}

// The user told has a message held by the kit's slow delegate (so the
// user line is busy) as the application connects another user's stored
// login: the switch to that user waits on the line, and their first
// message waits behind it. The network goes, and the application connects
// the told user's stored login again: from then on nothing of the other
// user's message begins (no dispatch, no custom-notification question, no
// notification), and the told user ends connected.
TEST_F(KitLoopbackTest, NothingOfAnotherUsersMessageBeginsOnceTheToldUserConnectsAgain) {
  users_->add("peer", "王老师");
  kit().setUserInfoDataSource(users_);
  kit().initWithAppKey("appkey-test");
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  UserStory story;
  const std::string stored = StoredLoginsUser();
  auto holding = std::make_shared<HoldingDelegate>();
  kit().setReceiveMessageDelegate(holding);
  const std::string user = SignedInInTheBackground(1, story);
  // The core's delivery thread stays free to hand the other user's
  // message on.
  imlib_test::HeldLine line(holding->release, user, "peer", "a");
  Eventually([&] { return holding->entered.load(); });
  ASSERT_TRUE(holding->entered.load());

  server_.SetConnAck(0, stored);
  const size_t logins = LogCount("DownloadAccounts>>>");  // logged as a login counts connected
  kit().connectWithToken("token-" + stored, nullptr, nullptr, nullptr);
  Eventually([&] { return LogCount("DownloadAccounts>>>") > logins; });
  ASSERT_EQ(core->GetUserId(), stored);
  const size_t delivered = LogCount("[RM]:");
  PushText("peer", "b", 1690000000002, 2);
  Eventually([&] { return LogCount("[RM]:") > delivered && core->DeliveriesIdle(); });
  ASSERT_GT(LogCount("[RM]:"), delivered) << "the core delivered it";

  network_->setStatus(0);
  kovo::RunLoop::main().runUntilIdle();
  server_.SetConnAck(0, user);
  kit().connectWithToken("token-" + user, nullptr, nullptr, nullptr);
  line.Release();
  ASSERT_TRUE(Pump([&] {
    return core->GetUserId() == user && client.getConnectionStatus() == ConnectionStatus_Connected;
  }));
  Pump([] { return false; }, std::chrono::milliseconds(100));

  ExpectNothingBeganAfterTheHeldMessage(story, *holding);
  ASSERT_NE(client.currentUserInfo(), nullptr);
  EXPECT_EQ(client.currentUserInfo()->userId, user);
  kovo::Application::shared().willEnterForeground();
}

TEST_F(KitLoopbackTest, AShortDropIsNotPostedWhenTheConnectionComesBack) {
  kit().setConnectionStatusDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  kit().onConnectionStatusChanged(ConnectionStatus_Unconnected);
  clock_.advance(1);
  ConnectKit("token-" + me_);
  clock_.advance(2);
  clock_.advance(5);
  // 10 (connecting, told twice by the library) and 0 at once; 11 never.
  EXPECT_EQ(posted.values(), (std::vector<int32_t>{10, 10, 0}));
  EXPECT_EQ(delegate_->statuses.values(), (std::vector<int64_t>{11, 10, 10, 0}));
}

TEST_F(KitLoopbackTest, ARefusedTokenReachesOnlyAGivenCallback) {
  kit().setConnectionStatusDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  server_.SetConnAck(4);
  std::atomic<int> incorrect{0};
  kit().connectWithToken("bad-" + me_, [](const std::string&) { ADD_FAILURE(); },
                         [](KVErrorCode) { ADD_FAILURE(); }, [&] { ++incorrect; });
  ASSERT_TRUE(Pump([&] { return incorrect.load() == 1; }));

  // Without callbacks the refusal ends quietly; the kit's own wrapper takes
  // it, so the library does not report 31004 as a status.
  kit().connectWithToken("bad2-" + me_, nullptr, nullptr, nullptr);
  ASSERT_TRUE(Pump([&] { return server_.PacketsOfType(KovoCloud::KMTP_CONNECT).size() == 2; }));
  ASSERT_TRUE(Pump([&] { return KVIMClient::sharedKVIMClient().getConnectionStatus() == ConnectionStatus_Unconnected; }));
  clock_.advance(1);
  EXPECT_EQ(incorrect.load(), 1);
  for (int64_t status : delegate_->statuses.values()) EXPECT_NE(status, ConnectionStatus_TokenIncorrect);
}

}  // namespace
}  // namespace kit_test
