// The page's log-in ("classmenu"): end to end through the messaging kit to
// a pushed text message shown as a local notification; the device binding,
// the token request, the password, and the cookies shared with the page.
#include <regex>

#include <algorithm>
#include <chrono>
#include <functional>

#include "KovoIMKit/KVIM.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVNaviDataManager.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "app/AppConstants.h"
#include "core/client/KCloudClient.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"
#include "core/transport/KmtpProtocol.h"
#include "platform/Application.h"
#include "platform/Reachability.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/KmtpTestServer.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;
using Reply = KovoTest::SchoolPlatformServer::Reply;

// The log-in message the start page's script sends: its form's values.
Json LogInFromStartPage(const std::string& html) {
  Json message = {{"key", "classmenu"}};
  for (const char* field :
       {"quov_user", "quov_user_pasw", "quov_user_typ", "quov_user_number", "quov_user_phone"}) {
    std::smatch match;
    std::regex input(std::string("id=\"") + field + "\" type=\"[a-z]+\" value=\"([^\"]*)\"");
    if (std::regex_search(html, match, input)) message[field] = match[1].str();
  }
  return message;
}

// The app with the real messaging stack: the kit, the client library and
// the core against the loopback Kmtp and navigation server. The core's
// threads run in real time; the app's clock stays virtual.
class KitLogInTest : public AppShellTest {
 protected:
  void SetUp() override {
    AppShellTest::SetUp();
    MessagingService::setShared(nullptr);  // the built-in, kit-backed service
    ASSERT_TRUE(MessagingService::isKitBuiltIn());
    kovo::Reachability::setDefaultSourceFactory([source = network_] { return source; });
    KovoCloud::KCloudClient::SetWorkerEnabledForTesting(false);
    KovoCloud::SetLogSinkForTesting([](std::string_view) {});
    KovoCloud::SetSleepForTesting([](int32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
      return 0;
    });
    KovoCloud::SetSelectTimeoutCapForTesting(20);
    ASSERT_TRUE(kmtp_.Start());
    KovoCloud::CoreSettings settings = KovoCloud::GetCoreSettings();
    settings.defaultNaviUrl = kmtp_.NaviUrl();
    KovoCloud::SetCoreSettingsForTesting(settings);
    kmtp_.SetConnAck(0, "u2001");
    Answer("pullMsg", bodies_.Pull(0, {}));
    KovoCloud::CProtoMessage accounts = bodies_.New("PullMpOutput");
    accounts.SetInt("status", 0);
    Answer("pullMp", KovoCloud::testing::BodyBuilder::Bytes(accounts));
  }

  void TearDown() override {
    // APP_TEST_LOG=1 shows what the app and the messaging stack logged.
    if (std::getenv("APP_TEST_LOG") != nullptr) {
      for (const std::string& line : logLines()) std::fprintf(stderr, "%s\n", line.c_str());
    }
    KVIMClient::sharedKVIMClient().logout();
    // Closed until the channel ends: a connection accepted after the first
    // close is closed too.
    EXPECT_TRUE(Until([this] {
      kmtp_.Drop();
      return !KovoCloud::ChannelExistsForTesting();
    }));
    // The core keeps pointers to the library's adapters: it goes first.
    delete KovoCloud::KCloudClient::GetInstance();
    idle();
    KVIM::resetForTesting();
    KVIMClient::resetForTesting();
    KVNaviDataManager::resetForTesting();
    KVMessageMapper::resetForTesting();
    kovo::Application::shared().resetForTesting();
    kovo::Reachability::setDefaultSourceFactory(nullptr);
    AppShellTest::TearDown();
    kmtp_.Stop();
    KovoCloud::SetCoreSettingsForTesting(KovoCloud::LoadCoreSettingsFromEnvironment());
    KovoCloud::SetSelectTimeoutCapForTesting(0);
    KovoCloud::SetSleepForTesting(nullptr);
    KovoCloud::KCloudClient::SetWorkerEnabledForTesting(true);
    KovoCloud::SetLogSinkForTesting(nullptr);
  }

  void Answer(const std::string& method, const std::string& payload) {
    KovoTest::KmtpTestServer::Answer answer;
    answer.payload.assign(payload.begin(), payload.end());
    kmtp_.AnswerQuery(method, answer);
  }
  // Turns the main loop until `done` holds (bounded, real time).
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      idle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  KovoTest::KmtpTestServer kmtp_{std::chrono::seconds(60)};
  KovoCloud::testing::BodyBuilder bodies_;
  std::shared_ptr<kovo::ScriptedReachabilitySource> network_ =
      std::make_shared<kovo::ScriptedReachabilitySource>(2);
};

TEST_F(KitLogInTest, LogInFromTheStartPageConnectsAndAPushedTextIsShown) {
  KovoTest::SchoolPlatformServer::User teacher;
  teacher.id = "u2001";
  teacher.password = "secret-2001";
  teacher.number = "T2001";
  teacher.phone = "13900000000";
  server_.SetUser(teacher);
  server_.SetToken("tk-u2001");
  launch();

  // The page the web view loaded, as the stand-in serves it.
  kovo::HttpResult start = kovo::HttpClient::shared().getSynchronous(loadedUrls().at(0));
  ASSERT_EQ(start.response.status, 200);
  Json logIn = LogInFromStartPage(start.response.bodyText());
  ASSERT_EQ(logIn.size(), 6u) << logIn.dump();
  send(logIn);

  EXPECT_EQ(stored("quov_user"), std::string("u2001"));
  EXPECT_EQ(stored("quov_user_phone"), std::string("13900000000"));
  auto gtk = server_.RequestsTo("/gtk");
  ASSERT_EQ(gtk.size(), 1u);
  EXPECT_EQ(gtk[0].formValue("uid"), std::string("u2001"));
  EXPECT_EQ(gtk[0].formValue("unm"), std::string("T2001"));

  // The kit connects with the platform's token.
  ASSERT_TRUE(Until([this] { return logged("Login successfully with userId: u2001."); }));
  auto connects = kmtp_.PacketsOfType(KovoCloud::KMTP_CONNECT);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(KVIMClient::sharedKVIMClient().currentToken(), "tk-u2001");
  EXPECT_FALSE(logged("tk-u2001")) << "the token stays out of the log";

  // A text pushed by the server reaches the root screen on the channel's
  // work thread and is shown once.
  const std::string body = bodies_.Down("teacher-1", 1, "", "KV:TxtMsg",
                                        R"({"content":"明天第一节课调到 8:30"})", 1690000000001);
  ASSERT_TRUE(kmtp_.PushPublish(1, "s_msg", "", std::vector<uint8_t>(body.begin(), body.end()), 1));
  ASSERT_TRUE(Until([this] { return !notifier_->presented().empty(); }));
  auto presented = notifier_->presented();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].notification.alertBody, "明天第一节课调到 8:30");
  EXPECT_EQ(presented[0].notification.applicationIconBadgeNumber, 1);
  EXPECT_TRUE(presented[0].onMainThread);
  // The work thread logs what is left after it has handed the notification
  // on, so the main loop may show it first.
  EXPECT_TRUE(Until([this] { return logged("还剩余的未接收的消息数：0"); }));
}

TEST_F(AppShellTest, ABoundDeviceKeepsItsUserButStillConnectsTheNewOne) {
  launch();
  send({{"key", "classmenu"}, {"quov_user", "u1"}, {"quov_user_typ", "teacher"},
        {"quov_user_number", "T1"}, {"quov_user_phone", "138"}});
  EXPECT_TRUE(alertTitles().empty());

  // The same user replaces the other values.
  send({{"key", "classmenu"}, {"quov_user", "u1"}, {"quov_user_typ", "student"},
        {"quov_user_number", "S1"}});
  EXPECT_EQ(stored("quov_user_typ"), std::string("student"));
  EXPECT_EQ(stored("quov_user_number"), std::string("S1"));
  EXPECT_EQ(stored("quov_user_phone"), std::nullopt);
  EXPECT_TRUE(alertTitles().empty());

  // Another user is told the device is bound; the token is still fetched.
  server_.SetToken("tk-u2");
  send({{"key", "classmenu"}, {"quov_user", "u2"}, {"quov_user_typ", "teacher"},
        {"quov_user_number", "T2"}, {"quov_user_phone", "139"}});
  EXPECT_EQ(stored("quov_user"), std::string("u1"));
  EXPECT_EQ(stored("quov_user_number"), std::string("S1"));
  auto gtk = server_.RequestsTo("/gtk");
  ASSERT_EQ(gtk.size(), 3u);
  EXPECT_EQ(gtk[2].formValue("uid"), std::string("u2"));
  EXPECT_EQ(gtk[2].formValue("unm"), std::string("T2"));
  ASSERT_EQ(messaging_->connects.size(), 3u);
  EXPECT_EQ(messaging_->connects[2].token, "tk-u2");

  auto bound = kovo::AlertView::topAlert();
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->title(), "本机器已经绑定");
  EXPECT_EQ(bound->tag(), kLogOutAlertTag);
  EXPECT_EQ(bound->buttonTitles(), std::vector<std::string>{"确定"});
  // Its button logs the page out.
  const size_t loads = loadedUrls().size();
  ASSERT_TRUE(bound->clickButtonAtIndex(0));
  ASSERT_EQ(loadedUrls().size(), loads + 1);
  EXPECT_EQ(loadedUrls().back(), server_.BaseUrl() + "?m=1&n=1&v=3.1.11");
}

TEST_F(AppShellTest, ThePasswordIsNeitherLoggedNorKept) {
  launch();
  // A password kept by an earlier version goes at the next log-in.
  kovo::UserDefaults::standard().setObject("quov_user_pasw", "old-cleartext");
  send({{"key", "classmenu"}, {"quov_user", "u1"}, {"quov_user_pasw", "pa55-w0rd!"},
        {"quov_user_typ", "teacher"}, {"quov_user_number", "T1"}, {"quov_user_phone", "138"}});
  EXPECT_EQ(stored("quov_user_pasw"), std::nullopt);
  auto file = kovo::Files::read(kovo::UserDefaults::standardPath());
  ASSERT_TRUE(file);
  const std::string content(file->begin(), file->end());
  EXPECT_EQ(content.find("pa55-w0rd!"), std::string::npos);
  EXPECT_EQ(content.find("old-cleartext"), std::string::npos);
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("pa55-w0rd!"), std::string::npos) << line;
  EXPECT_TRUE(logged(R"("quov_user_pasw":"<10 chars>")"));
  // The token is not logged either.
  EXPECT_FALSE(logged(messaging_->connects.at(0).token));
}

TEST_F(AppShellTest, RequestsCarryThePagesCookies) {
  launch();
  send({{"key", "logout"}});
  Reply token = Reply::Json(R"({"vl":"succ","tk":"tk-1"})");
  token.headers = {{"Set-Cookie", "JSESSIONID=abc123; Path=/; HttpOnly"}};
  server_.QueueReply("/gtk", token);
  send({{"key", "classmenu"}, {"quov_user", "u1"}, {"quov_user_number", "T1"}});
  auto gtk = server_.RequestsTo("/gtk");
  ASSERT_EQ(gtk.size(), 1u);
  EXPECT_EQ(gtk[0].header("Cookie"), std::string("m=1; n=1"));
  // The session the platform set is the page's too.
  auto session = kovo::CookieStore::shared().cookie("JSESSIONID", "127.0.0.1");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->value, "abc123");
  EXPECT_TRUE(session->httpOnly);

  // Logging the page out clears them for both.
  send({{"key", "shutdown"}});
  ASSERT_TRUE(kovo::AlertView::topAlert()->clickButtonAtIndex(0));
  EXPECT_TRUE(kovo::CookieStore::shared().cookies().empty());
}

}  // namespace
}  // namespace apptest
