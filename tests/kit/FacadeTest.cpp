// The kit's facade: start and its wiring, the shipped resources, settings,
// connect refusals, the connection-status relay with its re-check, quiet
// hours at background entry, and user look-ups for the voice-call package.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "KovoIMKit/CustomObjects/KVOldMessageNotificationMessage.h"
#include "KovoIMLib/KVConnectAckListener.h"
#include "KovoIMLib/KVConnectionStatusChangeListener.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "core/client/KovoCloudApi.h"
#include "core/store/Records.h"
#include "platform/Files.h"
#include "tests/kit/KitFixture.h"

namespace kit_test {
namespace {

using kovo::Json;

class FacadeTest : public KitTest {
 protected:
  // A connect with a token the core does not know (no core runs here),
  // its login answered for `user`.
  void LoginAnsweredFor(const char* user) {
    KVIMClient& client = KVIMClient::sharedKVIMClient();
    client.connectWithToken("token-" + std::to_string(++connects_), nullptr, nullptr, nullptr);
    client.kvConnectAckListener().OnConnectAck(0, user);
  }

  int connects_ = 0;
};

uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}
uint64_t BigEndian64(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint64_t{BigEndian32(bytes, at)} << 32) | BigEndian32(bytes, at + 4);
}

TEST_F(FacadeTest, StartWiresTheClientLibraryAndTheVoiceCallPackage) {
  kit().setReceiveMessageDelegate(delegate_);
  kit().setConnectionStatusDelegate(delegate_);
  // A first start: the home has no documents folder yet.
  std::filesystem::remove_all(kovo::Paths::documents());
  kit().initWithAppKey("appkey-test");

  EXPECT_NE(GetClient(), nullptr) << "the core started";
  EXPECT_TRUE(KVIMClient::isKVIMKitExist());
  EXPECT_EQ(voip_->calls(), (std::vector<std::string>{"appKey appkey-test", "register", "provider"}));
  EXPECT_EQ(dynamic_cast<KVIM*>(voip_->userInfoProvider().get()), &kit());

  // The package's three call contents and the kit's three, none stored.
  const KVMessageMapper& mapper = KVMessageMapper::sharedMapper();
  for (const char* name : {"KV:VoipCallMsg", "KV:VoipAcceptMsg", "KV:VoipFinishMsg", "KV:HsMsg",
                           "KV:SpMsg", "KV:OldMsgNtf"}) {
    const KVContentClass* registered = mapper.messageClassWithTypeIdenfifier(name);
    ASSERT_NE(registered, nullptr) << name;
    EXPECT_EQ(registered->persistentFlag(), 0u) << name;
  }
  EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("KV:OldMsgNtf"),
            &KVContentClass::of<KVOldMessageNotificationMessage>());

  // The kit is the receive delegate: a message the core reports is routed.
  KovoCloud::CMessageRecord record;
  record.targetId.SetText("peer");
  record.senderUserId.SetText("peer");
  record.objectName.SetText("KV:OldMsgNtf");
  record.categoryId = 1;
  record.messageId = 3;
  record.direction = 1;
  KVIMClient::sharedKVIMClient().kvListener().OnReceived(&record, 0);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<KVOldMessageNotificationMessage>(dispatched.values()[0].message->content),
            nullptr);
  EXPECT_EQ(delegate_->received.size(), 1u);

  // ... and the status delegate: a server disconnect arrives as "kicked".
  KVIMClient::sharedKVIMClient().connectionStatusListener().OnConnectException(31010, "");
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(delegate_->statuses.values(), std::vector<int64_t>{ConnectionStatus_KickedOffline});
  EXPECT_EQ(posted.values(), std::vector<int32_t>{ConnectionStatus_KickedOffline});

  // The background move asks for the quiet hours.
  kovo::Application::shared().didEnterBackground();
  EXPECT_EQ(queries_->quietHoursQueries.size(), 1u);

  // An application that replaces the kit as receive delegate is warned.
  auto other = std::make_shared<imlib_test::ReceiveRecorder>();
  KVIMClient::sharedKVIMClient().setReceiveMessageDelegate(other, {});
  EXPECT_TRUE(LogHas("error:请不要直接设置KVIMClient的setReceiveMessageDelegate函数，请设置KVIM的代理！！！"));
}

TEST_F(FacadeTest, TheKitsResourcesAreInstalledPrivately) {
  const std::string bundle = kovo::Paths::bundleResources();
  for (const char* name : {"KovoCloud.bundle/sms-received.caf", "KovoCloudKit.strings"}) {
    struct stat info {};
    ASSERT_EQ(::stat((bundle + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  // The sound is a Core Audio file of 16-bit mono linear PCM whose data
  // chunk holds whole samples to its end.
  auto caf = kovo::Files::read(bundle + "/KovoCloud.bundle/sms-received.caf");
  ASSERT_TRUE(caf);
  ASSERT_GT(caf->size(), 68u);
  EXPECT_EQ(std::string(caf->begin(), caf->begin() + 4), "caff");
  EXPECT_EQ(std::string(caf->begin() + 8, caf->begin() + 12), "desc");
  EXPECT_EQ(BigEndian64(*caf, 12), 32u);
  EXPECT_EQ(std::string(caf->begin() + 28, caf->begin() + 32), "lpcm");
  EXPECT_EQ(BigEndian32(*caf, 36), 2u);   // bytes per packet
  EXPECT_EQ(BigEndian32(*caf, 44), 1u);   // channels
  EXPECT_EQ(BigEndian32(*caf, 48), 16u);  // bits
  EXPECT_EQ(std::string(caf->begin() + 52, caf->begin() + 56), "data");
  const uint64_t dataSize = BigEndian64(*caf, 56);
  EXPECT_EQ(64 + dataSize, caf->size());
  EXPECT_EQ((dataSize - 4) % 2, 0u);
  EXPECT_GT(dataSize, 4000u);

  // A resource changed on disk is put back at the next start.
  ASSERT_TRUE(kovo::Files::writeAtomically(bundle + "/KovoCloudKit.strings", {'x'}));
  EXPECT_EQ(KVKitBundle::localizedString("Yesterday"), "Yesterday");
  ASSERT_TRUE(KVKitBundle::install());
  EXPECT_EQ(KVKitBundle::localizedString("Yesterday"), "昨天");
}

TEST_F(FacadeTest, SettingsKeepTheirDefaultsAndTheAlertSwitchOutlivesARestart) {
  EXPECT_EQ(kit().globalMessagePortraitSize(), (kovo::Size{46, 46}));
  EXPECT_EQ(kit().globalConversationPortraitSize(), (kovo::Size{46, 46}));
  EXPECT_EQ(kit().globalNavigationBarTintColor(), kovo::Color::white());
  EXPECT_EQ(kit().portraitImageViewCornerRadius(), 4.0);
  EXPECT_FALSE(kit().disableMessageNotificaiton());
  kit().setGlobalConversationPortraitSize({50, 20});
  EXPECT_EQ(kit().globalConversationPortraitSize(), (kovo::Size{50, 36}));
  kit().setGlobalMessagePortraitSize({50, 20});
  EXPECT_EQ(kit().globalMessagePortraitSize(), (kovo::Size{50, 20}));

  // A fresh install reads NO and writes it.
  EXPECT_FALSE(kit().disableMessageAlertSound());
  EXPECT_EQ(kovo::UserDefaults::standard().objectForKey("kvMessageBeep"), Json(false));
  kit().setDisableMessageAlertSound(true);
  KVIM::resetForTesting();
  kovo::UserDefaults::resetStandardForTesting();  // read again from the file
  EXPECT_TRUE(kit().disableMessageAlertSound());
}

TEST_F(FacadeTest, RefusedConnectsReachOnlyTheCallbacksGiven) {
  for (const char* token : {"", " padded", "padded\n"}) {
    SCOPED_TRACE(token);
    std::optional<KVErrorCode> error;
    kit().connectWithToken(std::string(token), [](const std::string&) { ADD_FAILURE(); },
                           [&](KVErrorCode code) { error = code; }, [] { ADD_FAILURE(); });
    EXPECT_EQ(error, kKVConnectRefused) << "at once, unchanged";
    // No callbacks at all: nothing to call.
    kit().connectWithToken(std::string(token), nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(voip_->calls(), (std::vector<std::string>{"token <0 chars>", "token <0 chars>",
                                                      "token <7 chars>", "token <7 chars>",
                                                      "token <7 chars>", "token <7 chars>"}));
}

// --- Connection status relay -------------------------------------------------------

TEST_F(FacadeTest, StatusesAreToldAtOnceAndUnconnectedOnlyWhenItLasts) {
  kit().setConnectionStatusDelegate(delegate_);
  kit().onConnectionStatusChanged(ConnectionStatus_Connecting);
  EXPECT_EQ(posted.values(), std::vector<int32_t>{10});

  // The library still reads 11 (never connected) three seconds later.
  kit().onConnectionStatusChanged(ConnectionStatus_Unconnected);
  clock_.advance(2.9);
  EXPECT_EQ(posted.values(), std::vector<int32_t>{10});
  clock_.advance(0.1);
  EXPECT_EQ(posted.values(), (std::vector<int32_t>{10, 11}));

  // -1 posts what the library reads then, and each report is checked on
  // its own.
  posted.clear();
  kit().onConnectionStatusChanged(ConnectionStatus_Unknown);
  clock_.advance(1);
  kit().onConnectionStatusChanged(ConnectionStatus_Unconnected);
  clock_.advance(3);
  EXPECT_EQ(posted.values(), (std::vector<int32_t>{11, 11}));

  // Signed out meanwhile: nothing is posted.
  posted.clear();
  kit().onConnectionStatusChanged(ConnectionStatus_Unconnected);
  clock_.advance(1);
  KVIMClient::sharedKVIMClient().logout();
  clock_.advance(5);
  EXPECT_TRUE(posted.values().empty());

  // The delegate heard every report at once.
  EXPECT_EQ(delegate_->statuses.values(), (std::vector<int64_t>{10, 11, -1, 11, 11}));
}

// --- Quiet hours ---------------------------------------------------------------------

// Local midnight of 2023-11-15 in the fixture's zone (UTC+8).
constexpr double kMidnight = 1699977600;
constexpr double At(int h, int m, int s) { return kMidnight + h * 3600 + m * 60 + s; }

struct QuietCase {
  std::optional<std::string> start;
  int32_t span;
  double now;
  std::optional<bool> quiet;
};

TEST_F(FacadeTest, QuietHoursIncludeBothEndsAndOnlyTheirPartBeforeMidnight) {
  const QuietCase cases[] = {
      {"22:00:00", 60, At(22, 0, 0), true},
      {"22:00:00", 60, At(23, 0, 0), true},
      {"22:00:00", 60, At(23, 0, 1), false},
      {"22:00:00", 60, At(21, 59, 59), false},
      {"22:00:00", 60, At(22, 0, 0) + 0.999, true},  // whole seconds count
      {"23:00:00", 120, At(0, 30, 0), false},        // after midnight: outside
      {"23:00:00", 120, At(23, 59, 59), true},
      {"00:00:00", 0, At(0, 0, 0), true},
      {"00:00:00", 0, At(0, 0, 1), false},
      {"7:05:00", 10, At(7, 15, 0), true},
      {"06:00:00", 1439, At(5, 59, 59), false},
      {"06:00:00", -5, At(6, 0, 0), false},
      {"", 60, At(22, 0, 0), std::nullopt},
      {std::nullopt, 60, At(22, 0, 0), std::nullopt},
      {"22:00", 60, At(22, 0, 0), std::nullopt},
      {"24:00:00", 60, At(22, 0, 0), std::nullopt},
      {"22:00:00 ", 60, At(22, 0, 0), std::nullopt},
      {"22:-1:00", 60, At(22, 0, 0), std::nullopt},
      {"night", 60, At(22, 0, 0), std::nullopt},
  };
  for (const QuietCase& c : cases) {
    EXPECT_EQ(KVIM::isWithinQuietHours(c.start, c.span, c.now), c.quiet)
        << c.start.value_or("(none)") << " + " << c.span << " at " << static_cast<int64_t>(c.now);
  }
  // Times of day are read in the default zone: 22:30 in UTC+8 is 14:30 UTC.
  EXPECT_EQ(KVIM::isWithinQuietHours("22:00:00", 60, At(22, 30, 0)), true);
  kovo::TimeZone::setDefaultTimeZone(kovo::TimeZone::fixed("UTC", 0));
  EXPECT_EQ(KVIM::isWithinQuietHours("22:00:00", 60, At(22, 30, 0)), false);
  EXPECT_EQ(KVIM::isWithinQuietHours("14:00:00", 60, At(22, 30, 0)), true);
}

TEST_F(FacadeTest, BackgroundEntrySetsTheNotificationSwitchFromTheServersQuietHours) {
  // The clock reads 06:13:20 local time.
  queries_->setQuietHours(std::pair{std::optional<std::string>("06:00:00"), 30});
  kit().appEnterBackground();
  EXPECT_TRUE(kit().disableMessageNotificaiton());
  // No quiet hours set, or a failed query: the switch stays.
  queries_->setQuietHours(std::pair{std::optional<std::string>(""), 0});
  kit().appEnterBackground();
  queries_->setQuietHours(std::nullopt);
  kit().appEnterBackground();
  EXPECT_TRUE(kit().disableMessageNotificaiton());
  queries_->setQuietHours(std::pair{std::optional<std::string>("07:00:00"), 60});
  kit().appEnterBackground();
  EXPECT_FALSE(kit().disableMessageNotificaiton());
  EXPECT_EQ(queries_->quietHoursQueries.size(), 4u);
}

// --- What ends with a user ----------------------------------------------------------------

// Holds the answers to the quiet-hours question and to user look-ups until
// the test gives them: the first user's answers, coming late.
class LateAnswers : public ScriptedQueries,
                    public KVIMUserInfoDataSource,
                    public KVIMGroupUserInfoDataSource {
 public:
  void getNotificationQuietHours(QuietHoursSuccess success, ErrorBlock) override {
    hold([success] { success(std::string("06:00:00"), 30); });  // quiet at the fixture's 06:13
  }
  bool getUserInfoWithUserId(const std::string& userId,
                             KVIMUserInfoDataSource::Completion completion) override {
    hold([userId, completion] { completion(std::make_shared<KVUserInfo>(userId, "late", std::nullopt)); });
    return true;
  }
  bool getUserInfoWithUserId(const std::string& userId, const std::string&,
                             KVIMGroupUserInfoDataSource::Completion completion) override {
    hold([userId, completion] { completion(std::make_shared<KVUserInfo>(userId, "late", std::nullopt)); });
    return true;
  }
  void answerAll() {
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers.swap(held_);
    }
    for (auto& answer : answers) answer();
  }

 private:
  void hold(std::function<void()> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(answer));
  }
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
};

// At a sign-out and at another user's login, the kit keeps nothing of
// the user that ended for the next: the quiet-hours switch, cached users,
// group members and groups, the voice-call package's user; an answer to
// the earlier user's question that comes after fills nothing.
TEST_F(FacadeTest, WhatTheKitKeepsForAUserEndsWithThem) {
  Foreground();
  auto late = std::make_shared<LateAnswers>();
  KVUserInfoCache& users = KVUserInfoCache::sharedCache();
  auto user = [](const std::string& name) { return std::make_shared<KVUserInfo>("u1", name, std::nullopt); };
  size_t mark = 0;
  struct Case {
    const char* name;
    std::function<void()> asFirst;
    std::function<void()> checkAsNext;
  };
  const Case cases[] = {
      {"the quiet-hours switch",
       [&] {
         queries_->setQuietHours(std::pair{std::optional<std::string>("06:00:00"), 30});
         kit().appEnterBackground();
         ASSERT_TRUE(kit().disableMessageNotificaiton());
       },
       [&] { EXPECT_FALSE(kit().disableMessageNotificaiton()); }},
      {"quiet hours answered late",
       [&] {
         kit().setClientQueries(late);
         kit().appEnterBackground();
       },
       [&] {
         late->answerAll();
         EXPECT_FALSE(kit().disableMessageNotificaiton());
       }},
      {"a cached user",
       [&] { kit().refreshUserInfoCache(user("first's name"), "u1"); },
       [&] { EXPECT_EQ(users.fetchUserInfo("u1"), nullptr); }},
      {"a user answered late",
       [&] {
         kit().setUserInfoDataSource(late);
         users.fetchUserInfo("u1");
       },
       [&] {
         late->answerAll();
         EXPECT_EQ(users.fetchUserInfo("u1"), nullptr);
       }},
      {"a cached group member",
       [&] { kit().refreshGroupUserInfoCache(user("first's name"), "u1", "g1"); },
       [&] { EXPECT_EQ(users.fetchGroupUserInfo("u1", "g1"), nullptr); }},
      {"a group member answered late",
       [&] {
         kit().setGroupUserInfoDataSource(late);
         users.fetchGroupUserInfo("u1", "g1");
       },
       [&] {
         late->answerAll();
         EXPECT_EQ(users.fetchGroupUserInfo("u1", "g1"), nullptr);
       }},
      {"a cached group",
       [&] { kit().refreshGroupInfoCache(std::make_shared<KVGroupInfo>("g1", "first's group", std::nullopt), "g1"); },
       [&] { EXPECT_EQ(KVGroupCache::shareInstace().getGroupByGroupId("g1"), nullptr); }},
      {"the voice-call package's user",
       [&] {
         voip_->setCurrentUserId("first");
         mark = voip_->calls().size();
       },
       [&] {
         // Forgotten, then the next user's when a login names one.
         const std::vector<std::string> calls = voip_->calls();
         ASSERT_GT(calls.size(), mark);
         EXPECT_EQ(calls[mark], "user ");
         EXPECT_NE(calls.back(), "user first");
       }},
  };
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"signed out", [] { KVIMClient::sharedKVIMClient().logout(); }},
      {"another user's login answered", [&] { LoginAnsweredFor("next"); }},
  };
  for (const auto& [endName, end] : ends) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + endName);
      KVIMClient::sharedKVIMClient().setCurrentUserInfo(
          std::make_shared<KVUserInfo>("first", std::nullopt, std::nullopt));
      ASSERT_NO_FATAL_FAILURE(c.asFirst());
      end();
      kovo::RunLoop::main().runUntilIdle();
      c.checkAsNext();
      // Each row starts from nothing kept.
      kit().setClientQueries(queries_);
      kit().setUserInfoDataSource({});
      kit().setGroupUserInfoDataSource({});
      kit().setDisableMessageNotificaiton(false);
      users.clearCache();
      KVGroupCache::shareInstace().clearCache();
    }
  }
}

// A notification of the user's message that still waits for its sender's
// name when the user ends is not shown to whoever comes next; the same
// user's refreshed token, answered for them, ends nothing and shows it.
TEST_F(FacadeTest, ANotificationStillWaitingWhenItsUserEndsIsNotShown) {
  Background();
  auto late = std::make_shared<LateAnswers>();
  kit().setUserInfoDataSource(late);
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool shown;
  };
  const Case cases[] = {
      {"signed out", [&] { client.logout(); }, false},
      {"another user's login answered", [&] { LoginAnsweredFor("next"); }, false},
      {"the same user's refreshed token answered", [&] { LoginAnsweredFor("first"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifier_->clear();
    client.setCurrentUserInfo(std::make_shared<KVUserInfo>("first", std::nullopt, std::nullopt));
    Deliver(Text(ConversationType_PRIVATE, "peer"));
    ASSERT_TRUE(Bodies().empty()) << "waits for the sender's name";
    c.meanwhile();
    kovo::RunLoop::main().runUntilIdle();
    late->answerAll();
    kovo::RunLoop::main().runUntilIdle();
    EXPECT_EQ(Bodies(), c.shown ? std::vector<std::string>{"late:hello"} : std::vector<std::string>{});
  }
}

// Every login answered gives the voice-call package its user: a connect's,
// and the library's own retry's, also when the application has made itself
// the library's status delegate in the kit's place; another user's login
// ends the first user's before.
TEST_F(FacadeTest, TheVoiceCallPackageHasTheUserOfEveryLoginAnswered) {
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  auto application = std::make_shared<imlib_test::StatusRecorder>();
  client.setKVConnectionStatusChangeDelegate(application);
  const auto calls = [this](size_t from) {
    const std::vector<std::string> all = voip_->calls();
    return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
  };
  size_t from = voip_->calls().size();
  LoginAnsweredFor("first");
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(calls(from), std::vector<std::string>{"user first"});
  from = voip_->calls().size();
  client.kvConnectAckListener().OnConnectAck(0, "first");  // a retry's answer
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(calls(from), std::vector<std::string>{"user first"});
  from = voip_->calls().size();
  LoginAnsweredFor("next");
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(calls(from), (std::vector<std::string>{"user ", "user next"}));
  // The application is told the status: its last word. (With no core,
  // each connect is answered "uninitialized" too, and the main queue tells
  // that after the sign-in.)
  ASSERT_FALSE(application->heard.values().empty());
  EXPECT_EQ(application->heard.values().back(), client.getConnectionStatus());
}

// --- User look-ups for the voice-call package -----------------------------------------

TEST_F(FacadeTest, CallScreensGetCachedUsersOrTheApplicationsAnswer) {
  Heard<std::string> answers;
  auto completion = [&](const std::shared_ptr<KVUserInfo>& user) { answers.add(user ? user->name() : "none"); };

  // Nobody to ask: no answer.
  kit().getVoIPUserInfoWithUserId("u1", completion);
  EXPECT_EQ(answers.size(), 0u);

  // A miss asks the application twice: once to fill the cache, once for
  // the caller.
  users_->add("u1", "Alice");
  kit().setUserInfoDataSource(users_);
  kit().getVoIPUserInfoWithUserId("u1", completion);
  EXPECT_EQ(answers.values(), std::vector<std::string>{"Alice"});
  EXPECT_EQ(users_->requests.values(), (std::vector<std::string>{"u1", "u1"}));

  // Cached now: answered at once, nobody asked.
  kit().getVoIPUserInfoWithUserId("u1", completion);
  EXPECT_EQ(answers.values(), (std::vector<std::string>{"Alice", "Alice"}));
  EXPECT_EQ(users_->requests.size(), 2u);

  kit().startVoIPCallWithTargetId("u1");
  EXPECT_EQ(voip_->calls().back(), "call u1");
}

}  // namespace
}  // namespace kit_test
