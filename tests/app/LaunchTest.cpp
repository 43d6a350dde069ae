// Start-up, the root screen's set-up, the device id, the incoming-message
// notification and the root screen's own callbacks.
#include <sys/stat.h>

#include <algorithm>

#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "app/AppAddresses.h"
#include "app/AppConstants.h"
#include "app/ScriptBridge.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/BarButtonItem.h"
#include "platform/DeviceInfo.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/Image.h"
#include "platform/Label.h"
#include "platform/NavigationBar.h"
#include "platform/PropertyList.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;

// Builds the address the root screen is expected to load first. The n value joins the device id,
// the model name and the dashed system version with commas. The model is fixed at "unknown", which
// modelName gives for any machine name outside the iPhone table checked in DeviceIdParts.
std::string StartAddress(const std::string& base, const std::string& deviceId) {
  return base + "?m=1&v=3.1.11&n=" + deviceId + ",unknown," + DeviceIdentity::dashedSystemVersion();
}

// Reads the "first" member of a property list. A missing or unreadable file gives nullopt, so
// comparing the result to a string fails the check instead of throwing.
std::optional<std::string> StoredDeviceId(const std::string& path) {
  std::optional<Json> plist = kovo::PropertyList::readFile(path);
  if (!plist) return std::nullopt;
  return kovo::JsonValue::textMember(*plist, "first");
}

TEST_F(AppShellTest, LaunchStartsTheKitThenShowsTheRootScreenOnTheStartPage) {
  launch();
  // The kit starts with the app key before the root screen, which then
  // takes the kit's place as the receiver.
  EXPECT_EQ(messaging_->events, (std::vector<std::string>{std::string("init ") + kAppKey, "receiver"}));
  // The kit keeps the receiver weakly, so it is locked before being compared with the root screen.
  EXPECT_EQ(messaging_->receiver.lock(), std::static_pointer_cast<MessageReceiver>(root()));

  ASSERT_TRUE(delegate_->window->isKeyWindow());
  EXPECT_EQ(navigation()->viewControllers().size(), 1u);
  EXPECT_EQ(delegate_->window->visibleViewController(), root());

  auto title = std::dynamic_pointer_cast<kovo::Label>(root()->navigationItem().titleView());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "V.3.1.11");
  EXPECT_EQ(title->frame(), (kovo::Rect{0, 0, 420, 36}));
  EXPECT_EQ(title->font(), (kovo::Font{14, true}));
  EXPECT_EQ(title->numberOfLines(), 2);
  ASSERT_TRUE(root()->navigationItem().rightBarButtonItem());
  EXPECT_EQ(root()->navigationItem().rightBarButtonItem()->systemItem(),
            kovo::BarButtonSystemItem::kRefresh);

  const auto& bar = navigation()->navigationBar();
  EXPECT_FALSE(bar->isTranslucent());
  ASSERT_TRUE(bar->backgroundImage());
  // The bar's background picture is made at the bar's own width, which
  // TitlePictureSitsInTheMiddleThirdOfTheBar checks for scaleToSize.
  EXPECT_EQ(bar->backgroundImage()->width(), static_cast<int>(bar->bounds().width));

  // The web view lies under the bar, tagged 1992, 50 points short of the
  // screen, with the bridge as its delegate and the one handler.
  auto host = std::dynamic_pointer_cast<kovo::WebViewHost>(root()->view()->viewWithTag(kWebViewTag));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->frame(), (kovo::Rect{0, 0, 320, 518}));
  EXPECT_EQ(page()->delegate(), std::static_pointer_cast<kovo::WebViewDelegate>(root()->bridge()));
  // Exactly one script message handler is registered, so a page can post only under the name
  // yxquov.
  EXPECT_EQ(page()->scriptMessageHandlerNames(), std::vector<std::string>{"yxquov"});
  const std::string port = std::to_string(server_.port());
  EXPECT_EQ(root()->bridge()->senders().origins,
            (std::vector<std::string>{"http://127.0.0.1:" + port, "https://127.0.0.1:" + port}));
  EXPECT_TRUE(root()->bridge()->senders().subFrames);

  // Exactly one load took place at launch, and its address was also written to the log.
  EXPECT_EQ(loadedUrls(), std::vector<std::string>{StartAddress(server_.BaseUrl(), kDeviceId)});
  EXPECT_TRUE(logged(StartAddress(server_.BaseUrl(), kDeviceId)));

  // The loading alert came and went before the load started.
  ASSERT_TRUE(root()->myAlert());
  EXPECT_EQ(root()->myAlert()->message(), "正在读取");
  EXPECT_EQ(root()->myAlert()->numberOfButtons(), 0);
  EXPECT_FALSE(root()->myAlert()->isVisible());
  // The alert carries a single spinner that is still animating, even though the alert itself is
  // hidden by now.
  auto indicators = root()->myAlert()->findAll<kovo::ActivityIndicatorView>();
  ASSERT_EQ(indicators.size(), 1u);
  EXPECT_EQ(indicators[0]->frame(), (kovo::Rect{120, 48, 37, 37}));
  EXPECT_TRUE(indicators[0]->isAnimating());
  const auto& events = presenter_->events();
  // Searching for the dismissal from the shown event onward checks that it came after the alert
  // was shown, not merely that both events exist.
  auto shown = std::find(events.begin(), events.end(), "alert ");
  ASSERT_NE(shown, events.end());
  EXPECT_NE(std::find(shown, events.end(), "alert-dismiss  0"), events.end());

  // Badges only.
  ASSERT_EQ(notifier_->registrations().size(), 1u);
  // Only the badge type is requested, with no notification categories.
  EXPECT_EQ(notifier_->registrations()[0].types, unsigned{kovo::kNotificationTypeBadge});
  EXPECT_TRUE(notifier_->registrations()[0].categories.empty());

  // The stand-in serves the start page at that address with its values.
  kovo::HttpResult start = kovo::HttpClient::shared().getSynchronous(loadedUrls()[0]);
  ASSERT_EQ(start.response.status, 200);
  EXPECT_NE(start.response.bodyText().find("课堂考勤"), std::string::npos);
  // The server records the query it received, so the n value is checked as the server parsed it
  // rather than as a string match on the address.
  auto served = server_.RequestsTo("/");
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].queryValue("n"),
            std::string(kDeviceId) + ",unknown," + DeviceIdentity::dashedSystemVersion());
}

// Scales a solid red 10×10 picture into a 300×44 bar. It is opaque from x 100 and clear at x 99
// and x 200, which puts it in the 100-point middle third. It is opaque from row 10 and clear at
// rows 9 and 32.
TEST_F(AppShellTest, TitlePictureSitsInTheMiddleThirdOfTheBar) {
  kovo::Image red(10, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = red.pixel(x, y);
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  }
  kovo::Image bar = RootViewController::scaleToSize(red, {300, 44});
  ASSERT_EQ(bar.width(), 300);
  ASSERT_EQ(bar.height(), 44);
  auto alpha = [&bar](int x, int y) { return bar.pixel(x, y)[3]; };
  EXPECT_EQ(alpha(150, 20), 255);
  EXPECT_EQ(bar.pixel(150, 20)[0], 255);
  EXPECT_EQ(alpha(100, 10), 255);  // the picture's top left corner
  EXPECT_EQ(alpha(99, 20), 0);
  EXPECT_EQ(alpha(200, 20), 0);
  EXPECT_EQ(alpha(150, 9), 0);
  EXPECT_EQ(alpha(150, 32), 0);
  // Without a picture the bar gets a clear one of its size.
  kovo::Image clear = RootViewController::scaleToSize(kovo::Image(), {300, 44});
  EXPECT_EQ(clear.width(), 300);
  EXPECT_EQ(alpha(0, 0), 0);
}

// The id is written to Documents at the first launch and read back from there at the next launch,
// even when the clock and the random source have changed.
TEST_F(AppShellTest, DeviceIdIsMadeAtFirstLaunchAndKeptAfter) {
  const std::string kept = documents() + "/first.plist";
  EXPECT_FALSE(kovo::Files::exists(kept));
  launch();
  EXPECT_EQ(StoredDeviceId(kept), std::string(kDeviceId));
  // 22 characters are the 14-digit kStartTime followed by an 8-digit random part. The 9-digit top
  // random value checked in DeviceIdParts gives 23 instead.
  EXPECT_EQ(std::string(kDeviceId).size(), 22u);
  // The bundle keeps its marker.
  EXPECT_EQ(StoredDeviceId(kovo::Paths::bundleResources() + "/first.plist"), std::string("vq"));

  // A relaunch later, with another random number, reuses the id.
  delegate_.reset();
  // An hour later and with another random value, any id made anew would differ from kDeviceId, so
  // matching addresses show that the stored id was reused.
  clock_->advance(3600);
  DeviceIdentity::setRandomSourceForTesting([] { return 777u; });
  launch();
  EXPECT_EQ(loadedUrls(), std::vector<std::string>{StartAddress(server_.BaseUrl(), kDeviceId)});
  EXPECT_EQ(DeviceIdentity::read(), kDeviceId);
}

TEST_F(AppShellTest, DeviceIdParts) {
  EXPECT_EQ(DeviceIdentity::currentTime(), kStartTime);
  struct RandomCase {
    uint32_t random;
    const char* text;
  };
  // The cases fit random % 90000001 + 10000000. For 4294967295, 4294967295 − 47 × 90000001 =
  // 64967248, and adding 10000000 gives 74967248. For 90000001 the remainder is 0, which gives
  // 10000000.
  for (const RandomCase& c : std::vector<RandomCase>{{0, "10000000"},
                                                     {89999999, "99999999"},
                                                     {90000000, "100000000"},
                                                     {90000001, "10000000"},
                                                     {4294967295u, "74967248"}}) {
    DeviceIdentity::setRandomSourceForTesting([&c] { return c.random; });
    EXPECT_EQ(DeviceIdentity::randomNumber(), c.text) << c.random;
  }
  // The top random value gives 23 digits.
  DeviceIdentity::setRandomSourceForTesting([] { return 90000000u; });
  EXPECT_EQ(DeviceIdentity::makeId(), std::string(kStartTime) + "100000000");

  struct ModelCase {
    const char* machine;
    const char* model;
  };
  // The lookup is an exact, case-sensitive match. "iphone7,2", any unlisted machine and the empty
  // string all give "unknown".
  for (const ModelCase& c : std::vector<ModelCase>{{"iPhone4,1", "iPhone4S"},
                                                   {"iPhone5,1", "iPhone5"},
                                                   {"iPhone5,2", "iPhone5"},
                                                   {"iPhone5,3", "iPhone5c"},
                                                   {"iPhone5,4", "iPhone5c"},
                                                   {"iPhone6,1", "iPhone5s"},
                                                   {"iPhone6,2", "iPhone5s"},
                                                   {"iPhone7,1", "iPhone6Plus"},
                                                   {"iPhone7,2", "iPhone6"},
                                                   {"iPhone8,1", "unknown"},
                                                   {"iphone7,2", "unknown"},
                                                   {"x86_64", "unknown"},
                                                   {"", "unknown"}}) {
    EXPECT_EQ(DeviceIdentity::modelName(c.machine), c.model) << c.machine;
  }
  std::string dashed = DeviceIdentity::dashedSystemVersion();
  EXPECT_EQ(dashed.find('.'), std::string::npos);
  // Equal length with no dots left shows that each dot is replaced one-for-one rather than
  // removed.
  EXPECT_EQ(dashed.size(), kovo::DeviceInfo::systemVersion().size());
}

// With the bundle's first.plist deleted, a fresh id is still made and stored in Documents. A later
// read with another random value returns the same id.
TEST_F(AppShellTest, DeviceIdWithoutAnyFirstPlistIsMadeAndKept) {
  ASSERT_EQ(::unlink((kovo::Paths::bundleResources() + "/first.plist").c_str()), 0);
  std::string made = DeviceIdentity::read();
  EXPECT_EQ(made, kDeviceId);
  DeviceIdentity::setRandomSourceForTesting([] { return 1u; });
  EXPECT_EQ(DeviceIdentity::read(), made);
  EXPECT_EQ(StoredDeviceId(documents() + "/first.plist"), made);
}

TEST_F(AppShellTest, DeviceIdReplacesAMarkerLeftInDocuments) {
  // A Documents file holding the bundle's "vq" marker is not taken as an id; it is overwritten
  // with a newly made one.
  ASSERT_TRUE(kovo::PropertyList::writeFile(documents() + "/first.plist", Json{{"first", "vq"}}));
  EXPECT_EQ(DeviceIdentity::read(), kDeviceId);
  EXPECT_EQ(StoredDeviceId(documents() + "/first.plist"), std::string(kDeviceId));
}

// --- Incoming messages --------------------------------------------------------

class DerivedText : public KVTextMessage {};

// Wraps the given content, which may be null, in a message whose other constructor arguments are
// fixed.
std::shared_ptr<KVMessage> Message(std::shared_ptr<KVMessageContent> content) {
  return std::make_shared<KVMessage>(1, std::string("peer"), 2, 7, std::move(content));
}

// Only the exact plain-text type notifies, including text with no content. A subclass of the text
// type, an image, null content and a null message do not notify. Every case still logs that no
// messages are left.
TEST_F(AppShellTest, OnlyAPlainTextMessageBecomesALocalNotification) {
  launch();
  struct Case {
    const char* name;
    std::shared_ptr<KVMessage> message;
    bool notifies;
  };
  auto derived = std::make_shared<DerivedText>();
  derived->content = "derived";
  const std::vector<Case> cases = {
      {"text", Message(KVTextMessage::messageWithContent(std::string("上课了"))), true},
      {"empty text", Message(KVTextMessage::messageWithContent(std::nullopt)), true},
      {"image", Message(std::make_shared<KVImageMessage>()), false},
      {"derived from text", Message(derived), false},
      {"no content", Message(nullptr), false},
      {"no message", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifier_->clear();
    messaging_->deliver({c.message});
    idle();
    auto presented = notifier_->presented();
    ASSERT_EQ(presented.size(), c.notifies ? 1u : 0u);
    EXPECT_TRUE(logged("还剩余的未接收的消息数：0"));
    if (!c.notifies) continue;
    const kovo::LocalNotification& n = presented[0].notification;
    EXPECT_TRUE(presented[0].onMainThread);
    // The empty-text case has no content, so the expected alert body is the empty string.
    auto text = std::static_pointer_cast<KVTextMessage>(c.message->content)->content.value_or("");
    EXPECT_EQ(n.alertBody, text);
    EXPECT_EQ(n.applicationIconBadgeNumber, 1);
    EXPECT_EQ(n.alertAction, std::string("打开应用"));
    EXPECT_EQ(n.alertLaunchImage, std::string("Default"));
    EXPECT_FALSE(n.soundName.has_value());
    EXPECT_TRUE(logged("消息内容：" + text));
  }
}

// Three messages log the count left after each one, 2, 1 and 0. The image in the middle is counted
// but not notified.
TEST_F(AppShellTest, ABatchOfMessagesCountsDownWhatIsLeft) {
  launch();
  messaging_->deliver({Message(KVTextMessage::messageWithContent(std::string("one"))),
                       Message(std::make_shared<KVImageMessage>()),
                       Message(KVTextMessage::messageWithContent(std::string("two")))});
  idle();
  auto presented = notifier_->presented();
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented[0].notification.alertBody, "one");
  EXPECT_EQ(presented[1].notification.alertBody, "two");
  std::vector<std::string> left;
  for (const std::string& line : logLines()) {
    if (line.rfind("还剩余的未接收的消息数：", 0) == 0) left.push_back(line);
  }
  EXPECT_EQ(left, (std::vector<std::string>{"还剩余的未接收的消息数：2", "还剩余的未接收的消息数：1",
                                            "还剩余的未接收的消息数：0"}));
}

// --- The root screen's own callbacks ---------------------------------------

TEST_F(AppShellTest, RefreshShowsTheLoadingAlertAndLoadsTheRefreshAddress) {
  launch();
  // Clears the launch's presenter events so that only the refresh's alert show and dismissal
  // remain to check.
  presenter_->takeEvents();
  root()->navigationItem().rightBarButtonItem()->tap();
  // The refresh address carries n=1 in place of the device id used by the start address.
  EXPECT_EQ(loadedUrls().back(), server_.BaseUrl() + "?m=1&n=1&v=3.1.11");
  EXPECT_EQ(presenter_->events(), (std::vector<std::string>{"alert ", "alert-dismiss  0"}));
  EXPECT_TRUE(alertTitles().empty());
}

// Cancelling the exit question leaves the session cookie in place and loads nothing. Confirming
// clears every cookie and loads the refresh address.
TEST_F(AppShellTest, ExitQuestionLogsThePageOutOnlyOnItsFirstButton) {
  launch();
  kovo::Cookie session;
  session.name = "sid";
  session.value = "s1";
  session.domain = "127.0.0.1";
  kovo::CookieStore::shared().setCookie(session);

  send({{"key", "shutdown"}});
  auto alert = kovo::AlertView::topAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "是否退出？");
  EXPECT_EQ(alert->tag(), kLogOutAlertTag);
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"确定", "取消"}));
  ASSERT_TRUE(alert->clickButtonTitled("取消"));
  idle();
  EXPECT_EQ(loadedUrls().size(), 1u);
  EXPECT_EQ(kovo::CookieStore::shared().cookies().size(), 1u);

  send({{"key", "shutdown"}});
  ASSERT_TRUE(kovo::AlertView::topAlert()->clickButtonTitled("确定"));
  idle();
  EXPECT_TRUE(kovo::CookieStore::shared().cookies().empty());
  EXPECT_EQ(loadedUrls().back(), server_.BaseUrl() + "?m=1&n=1&v=3.1.11");
  EXPECT_TRUE(alertTitles().empty());

  // Alerts of other tags only close.
  auto other = std::make_shared<kovo::AlertView>("保存成功.", "", root(), std::string("确定"));
  other->show();
  other->clickButtonAtIndex(0);
  EXPECT_EQ(loadedUrls().size(), 2u);
}

// Each of the three results dismisses the composer, and a new one is presented on every pass.
TEST_F(AppShellTest, TheComposerIsDismissedWhateverItsResult) {
  launch();
  for (auto result : {kovo::MessageComposeResult::kSent, kovo::MessageComposeResult::kCancelled,
                      kovo::MessageComposeResult::kFailed}) {
    send({{"key", "sms"}, {"n", "10086"}});
    auto composer =
        std::dynamic_pointer_cast<kovo::MessageComposeViewController>(root()->presentedViewController());
    ASSERT_TRUE(composer);
    composer->finishWithResult(result);
    EXPECT_FALSE(root()->presentedViewController());
  }
}

// After a memory warning, posting either notification loads nothing. Two later camera commands
// followed by a single post give exactly one load, so the observer is added once and not twice.
TEST_F(AppShellTest, AMemoryWarningEndsEveryObservation) {
  launch();
  send({{"key", "camera"}, {"clid", "12"}});
  send({{"key", "scannerstu"}});
  ASSERT_TRUE(root()->isObserving("RegisterCompletionNotification"));
  navigation()->popToRootViewControllerAnimated(false);

  delegate_->window->sendMemoryWarning();
  EXPECT_FALSE(root()->isObserving("RegisterCompletionNotification"));
  kovo::NotificationCenter::defaultCenter().post("RegisterCompletionNotification", nullptr,
                                                 Json{{"value", "12"}});
  kovo::NotificationCenter::defaultCenter().post("RegisterCompletionNotification6", nullptr,
                                                 Json{{"stu", server_.Url("/about")}});
  idle();
  EXPECT_EQ(loadedUrls().size(), 1u);

  // The next command observes again, once.
  send({{"key", "camera"}, {"clid", "12"}});
  send({{"key", "camera"}, {"clid", "12"}});
  kovo::NotificationCenter::defaultCenter().post("RegisterCompletionNotification", nullptr,
                                                 Json{{"value", "12"}});
  idle();
  EXPECT_EQ(loadedUrls().size(), 2u);
}

TEST_F(AppShellTest, UserDefaultsArePrivate) {
  launch();
  // The camera command is sent first so that a user-defaults file exists to check. The defaults
  // and first.plist must be 0600 and the Preferences folder 0700.
  send({{"key", "camera"}, {"clid", "12"}});
  struct stat file {};
  ASSERT_EQ(::stat(kovo::UserDefaults::standardPath().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat((home_ + "/Library/Preferences").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat id {};
  ASSERT_EQ(::stat((documents() + "/first.plist").c_str(), &id), 0);
  EXPECT_EQ(id.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace apptest
