// The page command table: each of the 23 commands as the platform's pages
// send them, with the user defaults it leaves, the requests it makes, the
// pages it loads and the scripts it evaluates.
#include <functional>
#include <map>

#include "app/AppConstants.h"
#include "app/CustomTakePhotoViewController.h"
#include "app/DorvanViewController.h"
#include "app/PageCommandHandler.h"
#include "app/PageScripts.h"
#include "app/ScanningViewController.h"
#include "platform/AlertController.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;
using Defaults = std::map<std::string, std::string>;

// One row of the command table; RunsTheCommand sends the message and compares each field with what
// follows.
struct CommandCase {
  const char* name;
  // The message as a page sends it; its "key" picks the command.
  Json message;
  // Runs after launch, before the command (its requests, loads and scripts
  // are not counted).
  std::function<void(AppShellTest&)> before;
  // Every user default afterwards.
  Defaults defaults;
  // Paths requested from the platform, in order.
  std::vector<std::string> requests;
  // Pages loaded after the start page, relative to the base address.
  std::vector<std::string> loads;
  // Scripts the page evaluates because of the command, in order.
  std::vector<std::string> scripts;
  // Further assertions after the table's comparisons, or empty for none.
  std::function<void(AppShellTest&)> check;
};

// Prints a case by its name in gtest's messages.
std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.name; }

// Writes each pair into the standard user defaults; a row's defaults must repeat these pairs
// unless the command removes them.
void Store(const Defaults& values) {
  for (const auto& [key, value] : values) kovo::UserDefaults::standard().setObject(key, value);
}

// Null when the top controller is of another type, so EXPECT_TRUE(Top<T>(t)) checks which screen
// was pushed.
template <typename T>
std::shared_ptr<T> Top(AppShellTest& t) {
  return std::dynamic_pointer_cast<T>(t.navigation()->topViewController());
}

// The lambdas in the static table cannot capture, so the "identify" setup hands its manager to the
// check through this. It is weak, so holding it does not keep the old manager alive.
std::weak_ptr<kovo::CentralManager>& EarlierManager() {
  static std::weak_ptr<kovo::CentralManager> manager;
  return manager;
}

// What "classmenu" leaves: the four values from its message, without "quov_user_pasw".
const Defaults kLoggedIn = {{"quov_user", "u1001"},
                            {"quov_user_typ", "teacher"},
                            {"quov_user_number", "T1001"},
                            {"quov_user_phone", "13800000000"}};

const std::vector<CommandCase>& Cases() {
  // Built once and never destroyed. The rows must follow the order of
  // PageCommandHandler::commandKeys, which HasTheTwentyThreeKeysInOrder checks.
  static const auto* cases = new std::vector<CommandCase>{
      {"login", {{"key", "login"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) {
         auto alert = std::dynamic_pointer_cast<kovo::AlertController>(t.root()->presentedViewController());
         ASSERT_TRUE(alert);
         EXPECT_EQ(alert->title(), "提示1");
         EXPECT_EQ(alert->message(), "点击了按钮11");
         EXPECT_EQ(alert->preferredStyle(), kovo::AlertControllerStyle::kAlert);
         ASSERT_EQ(alert->actions().size(), 1u);
         EXPECT_EQ(alert->actions()[0]->style(), kovo::AlertActionStyle::kDefault);
         // Tapping the single action leaves a DorvanViewController on top.
         ASSERT_TRUE(alert->tapActionTitled("确定"));
         EXPECT_TRUE(Top<DorvanViewController>(t));
       }},
      {"classmenu",
       {{"key", "classmenu"}, {"quov_user", "u1001"}, {"quov_user_pasw", "pw-1001"},
        {"quov_user_typ", "teacher"}, {"quov_user_number", "T1001"},
        {"quov_user_phone", "13800000000"}},
       [](AppShellTest& t) { t.server_.SetToken("tk-u1001"); },
       kLoggedIn, {"/gtk"}, {}, {},
       [](AppShellTest& t) {
         // The token request is a POST whose form carries the user id as "uid" and the user number
         // as "unm".
         auto gtk = t.server_.RequestsTo("/gtk");
         ASSERT_EQ(gtk.size(), 1u);
         EXPECT_EQ(gtk[0].method, "POST");
         EXPECT_EQ(gtk[0].form, (KovoTest::SchoolPlatformServer::Fields{{"uid", "u1001"}, {"unm", "T1001"}}));
         ASSERT_EQ(t.messaging_->connects.size(), 1u);
         // The messaging service is connected once, with the token the server handed out.
         EXPECT_EQ(t.messaging_->connects[0].token, "tk-u1001");
         // The result blocks only log.
         t.messaging_->connects[0].success("u1001");
         t.messaging_->connects[0].error(31004);
         t.messaging_->connects[0].tokenIncorrect();
         EXPECT_TRUE(t.logged("Login successfully with userId: u1001."));
         // The error status appears in the log text.
         EXPECT_TRUE(t.logged("login error status: 31004."));
         EXPECT_TRUE(t.logged("token 无效 ，请确保生成token 使用的appkey 和初始化时的appkey 一致"));
         // None of the callbacks shows an alert.
         EXPECT_TRUE(t.alertTitles().empty());
       }},
      {"scanner", {{"key", "scanner"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) {
         EXPECT_TRUE(Top<ScanningViewController>(t));
         // Unlike "scannerstu", the plain scanner neither stores "stu" nor observes the sixth
         // completion notification.
         EXPECT_FALSE(t.root()->isObserving("RegisterCompletionNotification6"));
       }},
      {"scannerstu", {{"key", "scannerstu"}}, {}, {{"stu", "1"}}, {}, {}, {},
       [](AppShellTest& t) {
         EXPECT_TRUE(Top<ScanningViewController>(t));
         EXPECT_TRUE(t.root()->isObserving("RegisterCompletionNotification6"));
       }},
      {"camera", {{"key", "camera"}, {"clid", "12"}}, {}, {{"quov_classid", "12"}}, {"/cl/userList"}, {}, {},
       [](AppShellTest& t) {
         // "camera" stores the class id, asks for the class's user list and pushes the photo
         // screen, with the root as its delegate.
         auto photo = Top<CustomTakePhotoViewController>(t);
         ASSERT_TRUE(photo);
         EXPECT_EQ(photo->trendDelegate.lock(), std::static_pointer_cast<PassTrendValueDelegate>(t.root()));
         EXPECT_TRUE(t.root()->isObserving("RegisterCompletionNotification"));
       }},
      {"face2scan", {{"key", "face2scan"}, {"clid", "12"}, {"qaid", "q-21"}}, {},
       {{"quov_classid", "12"}, {"qaid", "q-21"}}, {"/cl/userList"}, {}, {},
       [](AppShellTest& t) {
         EXPECT_TRUE(Top<CustomTakePhotoViewController>(t));
         // Each face command observes its own completion notification: the one completionForTag
         // returns for the passing tag of the mode its stored key selects.
         EXPECT_TRUE(t.root()->isObserving("RegisterCompletionNotification2"));
       }},
      {"faceloc", {{"key", "faceloc"}, {"clid", "12"}, {"qaid", "q-31"}}, {},
       {{"quov_classid", "12"}, {"qaidloc", "q-31"}}, {"/cl/userList"}, {}, {},
       [](AppShellTest& t) {
         EXPECT_TRUE(Top<CustomTakePhotoViewController>(t));
         EXPECT_TRUE(t.root()->isObserving("RegisterCompletionNotification3"));
       }},
      {"facelocNg", {{"key", "facelocNg"}, {"clid", "12"}, {"qaid", "q-41"}}, {},
       {{"quov_classid", "12"}, {"qaidlocNg", "q-41"}}, {"/cl/userList"}, {}, {},
       [](AppShellTest& t) {
         EXPECT_TRUE(Top<CustomTakePhotoViewController>(t));
         EXPECT_TRUE(t.root()->isObserving("RegisterCompletionNotification4"));
       }},
      {"facecheck", {{"key", "facecheck"}, {"clid", "12"}, {"qaid", "q-51"}},
       // An earlier "facecheckdai"'s student stays.
       [](AppShellTest&) { Store({{"facestunum", "S2002"}}); },
       {{"facecheckclid", "12"}, {"facecheckqaid", "q-51"}, {"quov_classid", "12"}, {"facestunum", "S2002"}},
       {"/cl/userList"}, {}, {},
       [](AppShellTest& t) {
         EXPECT_TRUE(Top<CustomTakePhotoViewController>(t));
         EXPECT_TRUE(t.root()->isObserving("RegisterCompletionNotification5"));
       }},
      {"facecheckdai",
       {{"key", "facecheckdai"}, {"clid", "12"}, {"qaid", "q-52"}, {"stu", "S2002"}}, {},
       {{"facecheckclid", "12"}, {"facecheckqaid", "q-52"}, {"quov_classid", "12"}, {"facestunum", "S2002"}},
       {"/cl/userList"}, {}, {},
       [](AppShellTest& t) {
         // "facecheckdai" writes the same keys as "facecheck", its "stu" going to "facestunum".
         EXPECT_TRUE(Top<CustomTakePhotoViewController>(t));
         EXPECT_TRUE(t.root()->isObserving("RegisterCompletionNotification5"));
       }},
      {"faceMacNg", {{"key", "faceMacNg"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) {
         // "faceMacNg" changes nothing the table sees: no default, request, pushed screen or
         // presented view.
         EXPECT_EQ(t.navigation()->viewControllers().size(), 1u);
         EXPECT_FALSE(t.root()->presentedViewController());
       }},
      {"bluetooth", {{"key", "bluetooth"}, {"mac", "T-100"}, {"qaaid", "a-7"}, {"teaid", "t-9"}},
       [](AppShellTest&) { Store({{"baomac2class", "R-7"}}); },
       {{"baomac", "T-100"}, {"baoqaaid", "a-7"}, {"baoteaid", "t-9"}}, {}, {}, {},
       [](AppShellTest& t) { EXPECT_TRUE(t.root()->manager); }},
      {"bluetooth2class",
       {{"key", "bluetooth2class"}, {"mac", "R-7"}, {"clid", "30"}, {"teaid", "t-9"}},
       [](AppShellTest&) { Store({{"baomac", "T-100"}}); },
       {{"baomac2class", "R-7"}, {"baoqaaid", "30"}, {"baoteaid", "t-9"}}, {}, {}, {},
       [](AppShellTest& t) { EXPECT_TRUE(t.root()->manager); }},
      {"identify", {{"key", "identify"}, {"val", "T-200"}},
       [](AppShellTest& t) {
         // "bluetooth" drops "baomac2class", and "bluetooth2class" drops "baomac" and stores
         // "clid" as "baoqaaid". "identify" instead overwrites only "baomac" with "val", and the
         // scan started here is the one its new manager must replace.
         Store({{"baomac2class", "R-7"}, {"baoqaaid", "a-7"}, {"baoteaid", "t-9"}});
         t.root()->startBluetoothScan();
         // Kept weakly, so the check can tell that the earlier manager was released.
         EarlierManager() = t.root()->manager;
       },
       {{"baomac", "T-200"}, {"baomac2class", "R-7"}, {"baoqaaid", "a-7"}, {"baoteaid", "t-9"}}, {}, {}, {},
       [](AppShellTest& t) {
         // Each Bluetooth command replaces the manager, ending the earlier scan's.
         EXPECT_TRUE(t.root()->manager);
         EXPECT_TRUE(EarlierManager().expired());
       }},
      {"sms", {{"key", "sms"}, {"n", "10086,10010"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) {
         auto composer =
             std::dynamic_pointer_cast<kovo::MessageComposeViewController>(t.root()->presentedViewController());
         ASSERT_TRUE(composer);
         // The numbers in "n" are split at the comma into separate recipients, and the body stays
         // empty.
         EXPECT_EQ(composer->recipients(), (std::vector<std::string>{"10086", "10010"}));
         EXPECT_EQ(composer->body(), "");
         EXPECT_EQ(composer->messageComposeDelegate(),
                   std::static_pointer_cast<kovo::MessageComposeViewControllerDelegate>(t.root()));
       }},
      {"tel", {{"key", "tel"}, {"n", "10086"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) { EXPECT_EQ(t.opener_->opened(), std::vector<std::string>{"tel://10086"}); }},
      {"browser", {{"key", "browser"}, {"n", "https://school.example/about?x=1"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) {
         EXPECT_EQ(t.opener_->opened(), std::vector<std::string>{"https://school.example/about?x=1"});
       }},
      {"onrecord", {{"key", "onrecord"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) {
         // A single recorder is made. It writes Recording.wav in the documents folder with the
         // settings below, and the root keeps it as audioRecorder.
         ASSERT_EQ(t.recorders_.size(), 1u);
         auto& recorder = *t.recorders_[0];
         EXPECT_EQ(recorder.path(), t.documents() + "/Recording.wav");
         EXPECT_EQ(recorder.settings().formatId, kovo::FourCharCode("alac"));
         EXPECT_EQ(recorder.settings().sampleRate, 44100.0);
         EXPECT_EQ(recorder.settings().numberOfChannels, 1);
         EXPECT_EQ(recorder.settings().encoderQuality, 32);
         EXPECT_TRUE(recorder.isRecording());
         EXPECT_EQ(t.root()->audioRecorder, t.recorders_[0]);
       }},
      {"offrecord", {{"key", "offrecord"}},
       [](AppShellTest& t) { t.send({{"key", "onrecord"}}); }, {}, {}, {}, {},
       [](AppShellTest& t) {
         // The recorder made by the "onrecord" sent during setup.
         auto& recorder = *t.recorders_.at(0);
         // Stopped one second later.
         t.clock_->advance(0.9);
         EXPECT_TRUE(recorder.isRecording());
         // The stop lands at exactly one second on the test clock: still recording at 0.9, stopped
         // at 1.0.
         t.clock_->advance(0.1);
         EXPECT_FALSE(recorder.isRecording());
         EXPECT_EQ(recorder.commands(), (std::vector<std::string>{"record", "stop"}));
         EXPECT_TRUE(t.logged("录音完成！"));
       }},
      {"download", {{"key", "download"}, {"fname", "notes.txt"}},
       [](AppShellTest& t) {
         Store({{"quov_user_phone", "13800000000"}});
         // The server holds the file under the user's phone number, which the command takes from
         // the stored "quov_user_phone".
         t.server_.SetUserFile("13800000000", "notes.txt", "class notes");
       },
       {{"quov_user_phone", "13800000000"}}, {"/resources/upload/userFiles/13800000000/notes.txt"}, {}, {},
       [](AppShellTest& t) {
         // The file is saved under its own name in the documents folder, followed by a notice with
         // tag 0 and one button.
         auto saved = kovo::Files::read(t.documents() + "/notes.txt");
         ASSERT_TRUE(saved);
         EXPECT_EQ(std::string(saved->begin(), saved->end()), "class notes");
         EXPECT_EQ(t.alertTitles(), std::vector<std::string>{"保存成功."});
         EXPECT_EQ(kovo::AlertView::topAlert()->tag(), 0);
         EXPECT_EQ(kovo::AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"确定"});
       }},
      {"logout", {{"key", "logout"}},
       [](AppShellTest&) {
         // A session cookie for the local server, set before the command so that its removal can
         // be seen.
         kovo::Cookie session;
         session.name = "sid";
         session.value = "s1";
         session.domain = "127.0.0.1";
         kovo::CookieStore::shared().setCookie(session);
       },
       {}, {}, {}, {},
       [](AppShellTest& t) {
         std::vector<std::string> cookies;
         for (const kovo::Cookie& c : kovo::CookieStore::shared().cookies()) {
           cookies.push_back(c.name + "=" + c.value + "@" + c.domain + c.path);
         }
         // After logout, the store holds exactly the cookies "m" and "n" on the local server's
         // root path, and "sid" is gone.
         EXPECT_EQ(cookies, (std::vector<std::string>{"m=1@127.0.0.1/", "n=1@127.0.0.1/"}));
         EXPECT_TRUE(t.alertTitles().empty());
       }},
      {"shutdown", {{"key", "shutdown"}}, {}, {}, {}, {}, {},
       [](AppShellTest& t) {
         EXPECT_EQ(t.alertTitles(), std::vector<std::string>{"是否退出？"});
         // The exit question is tagged kLogOutAlertTag rather than 0.
         EXPECT_EQ(kovo::AlertView::topAlert()->tag(), kLogOutAlertTag);
       }},
      {"pageload", {{"key", "pageload"}, {"url", "http://p.q/c?x=1&y=2"}},
       [](AppShellTest&) { Store({{"quov_syn_code", "C-42"}}); },
       {{"quov_syn_code", "C-42"}}, {"/syn/send"}, {},
       {"var script = document.createElement('script');script.type = 'text/javascript';script.text = "
        "\"function jsFunc() { document.cookie = 'quov_syn_code=C-42;expires=360000'}\";"
        "document.getElementsByTagName('head')[0].appendChild(script);",
        "jsFunc();"},
       [](AppShellTest& t) {
         // The page's address goes to /syn/send as "act", rewritten by reportAct, with the stored
         // "quov_syn_code" as "code". The two scripts define jsFunc, which sets that cookie, and
         // then call it.
         auto report = t.server_.RequestsTo("/syn/send");
         ASSERT_EQ(report.size(), 1u);
         EXPECT_EQ(report[0].form,
                   (KovoTest::SchoolPlatformServer::Fields{{"code", "C-42"}, {"act", "p,q/c---x-1----y-2"}}));
       }},
  };
  return *cases;
}

// Parameterised over Cases; each row runs RunsTheCommand under its own name.
class CommandTableTest : public AppShellTest, public ::testing::WithParamInterface<CommandCase> {};

// Reads the defaults file at standardPath, so only values written there count; each value becomes
// its scalar text, or "?" when it has none.
Defaults StoredDefaults() {
  Defaults values;
  std::optional<Json> plist = kovo::PropertyList::readFile(kovo::UserDefaults::standardPath());
  // With no file yet, the map is empty, as rows without defaults expect.
  if (!plist) return values;
  for (const auto& [key, value] : plist->items()) values[key] = kovo::JsonValue::scalarText(value).value_or("?");
  return values;
}

TEST_P(CommandTableTest, RunsTheCommand) {
  const CommandCase& c = GetParam();
  launch();
  if (c.before) c.before(*this);
  // Lets the setup's work finish, so its requests, loads and scripts all fall before the baselines
  // below.
  idle();
  server_.ClearRequests();
  const size_t loadsBefore = page()->loads().size();
  const size_t scriptsBefore = page()->evaluatedScripts().size();

  send(c.message);

  // The whole map is compared, so a key left behind or a missing key fails the row.
  EXPECT_EQ(StoredDefaults(), c.defaults);
  std::vector<std::string> paths;
  // Paths are kept in the order the server received them.
  for (const auto& request : server_.Requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, c.requests);
  std::vector<std::string> loads;
  for (size_t i = loadsBefore; i < page()->loads().size(); ++i) {
    // Stripped of the base address, as in the rows.
    loads.push_back(page()->loads()[i].url.substr(server_.BaseUrl().size()));
  }
  EXPECT_EQ(loads, c.loads);
  std::vector<std::string> scripts(page()->evaluatedScripts().begin() + scriptsBefore,
                                   page()->evaluatedScripts().end());
  EXPECT_EQ(scripts, c.scripts);
  if (c.check) c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandTableTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           return std::string(info.param.name);
                         });

// The rows must cover every key once, in this order; a new command needs both a key here and a row
// in Cases.
TEST(CommandTable, HasTheTwentyThreeKeysInOrder) {
  EXPECT_EQ(PageCommandHandler::commandKeys(),
            (std::vector<std::string>{"login", "classmenu", "scanner", "scannerstu", "camera", "face2scan",
                                      "faceloc", "facelocNg", "facecheck", "facecheckdai", "faceMacNg",
                                      "bluetooth", "bluetooth2class", "identify", "sms", "tel", "browser",
                                      "onrecord", "offrecord", "download", "logout", "shutdown",
                                      "pageload"}));
  std::vector<std::string> covered;
  // Built from the rows' keys, so a missing, extra or reordered row fails here.
  for (const CommandCase& c : Cases()) covered.push_back(c.message["key"].get<std::string>());
  EXPECT_EQ(covered, PageCommandHandler::commandKeys());
}

TEST(CommandTable, PageReportAct) {
  struct Case {
    const char* url;
    const char* act;
  };
  for (const Case& c : std::vector<Case>{
           {"p.q/c?x=1&y=2", "p,q/c---x-1----y-2"},
           {"http://p.q/c?x=1&y=2", "p,q/c---x-1----y-2"},
           {"http://a.b/http://c.d", "a,b/c,d"},
           {"https://a.b/?k=v", "https://a,b/---k-v"},
           {"", ""},
       }) {
    EXPECT_EQ(PageCommandHandler::reportAct(c.url), c.act) << c.url;
  }
}

}  // namespace
}  // namespace apptest
