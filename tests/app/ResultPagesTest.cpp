// The capture screens' completion notifications and the result pages that
// answer them.
#include "app/AppConstants.h"
#include "platform/HttpClient.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;

// One row per notification: the command that sets up the observation, the notification name and
// payload, and the page load and status report expected to follow.
struct ResultCase {
  const char* name;
  Json command;  // the page command that pushed the capture screen
  const char* notification;
  Json userInfo;
  // The page loaded, relative to the base address ("" for none); "<n>" is
  // the start address's device id, model name and dashed system version.
  std::string page;
  // The stand-in's title of that page.
  const char* title;
  // The status report's query, when one is sent.
  std::optional<std::string> report;
};

// Lets gtest print a failing parameter by its case name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const ResultCase& c) { return out << c.name; }

const std::vector<ResultCase>& Cases() {
  // Built on the first call and never freed, so the vector lasts for the whole process; ValuesIn
  // copies its elements when the suite is instantiated.
  static const auto* cases = new std::vector<ResultCase>{
      {"camera", {{"key", "camera"}, {"clid", "12"}}, "RegisterCompletionNotification",
       {{"value", "12"}}, "/clqaa/adm?clid=12&pagesign=test&m=1&n=<n>", "考勤结果", std::nullopt},
      {"face2scan", {{"key", "face2scan"}, {"clid", "12"}, {"qaid", "q-21"}},
       "RegisterCompletionNotification2", {{"value", "q-21"}}, "/clqaa/usr_sel?qaid=q-21", "人脸结果",
       std::nullopt},
      {"faceloc", {{"key", "faceloc"}, {"clid", "12"}, {"qaid", "q-31"}},
       "RegisterCompletionNotification3", {{"value", "12"}}, "/check/baostu2class?clid=12", "定位结果",
       std::nullopt},
      {"facelocNg", {{"key", "facelocNg"}, {"clid", "12"}, {"qaid", "q-41"}},
       "RegisterCompletionNotification4", {{"value", "q-41"}}, "/check/baostu?qaid=q-41", "定位复扫结果",
       std::nullopt},
      {"facecheck", {{"key", "facecheck"}, {"clid", "12"}, {"qaid", "q-51"}},
       "RegisterCompletionNotification5", {{"value", "q-51"}}, "/check/facestu?qaid=q-51", "人脸考勤结果",
       std::nullopt},
      {"facecheckNoQuestion", {{"key", "facecheckdai"}, {"clid", "12"}, {"qaid", "q-52"}, {"stu", "S2002"}},
       "RegisterCompletionNotification5", {{"value", "0"}}, "/stu?clid=12", "学生页面",
       "num=S2002&sta=1"},
      {"facecheckNoClass", {{"key", "facecheck"}, {"clid", "0"}, {"qaid", "q-51"}},
       "RegisterCompletionNotification5", {{"value", "q-51"}}, "/clqaa/usr_sel?qaid=q-51", "人脸结果",
       std::nullopt},
      {"facecheckNeither", {{"key", "facecheckdai"}, {"clid", "0"}, {"qaid", "q-52"}, {"stu", "S2002"}},
       "RegisterCompletionNotification5", {{"value", "0"}}, "/clqaa/usr_sel?qaid=0", "人脸结果",
       "num=S2002&sta=1"},
      {"scannerstu", {{"key", "scannerstu"}}, "RegisterCompletionNotification6",
       {{"stu", "<base>/about?from=scan"}}, "/about?from=scan", "关于", std::nullopt},
      // Values go into the address percent-encoded.
      {"encodedValue", {{"key", "face2scan"}, {"clid", "12"}, {"qaid", "a&b"}},
       "RegisterCompletionNotification2", {{"value", "a&b=c#d /"}}, "/clqaa/usr_sel?qaid=a%26b%3Dc%23d%20%2F",
       "人脸结果", std::nullopt},
      // A scanned text that is no web address is not loaded.
      {"scannedScript", {{"key", "scannerstu"}}, "RegisterCompletionNotification6",
       {{"stu", "javascript:window.webkit.messageHandlers.yxquov.postMessage({key:'logout'})"}}, "", "",
       std::nullopt},
      {"scannedFile", {{"key", "scannerstu"}}, "RegisterCompletionNotification6",
       {{"stu", "file:///etc/passwd"}}, "", "", std::nullopt},
      // Without the command, nothing observes the notification.
      {"notObserved", {{"key", "scanner"}}, "RegisterCompletionNotification",
       {{"value", "12"}}, "", "", std::nullopt},
  };
  return *cases;
}

class ResultPageTest : public AppShellTest, public ::testing::WithParamInterface<ResultCase> {};

// Replaces only the first "<n>" and the first "<base>". For example, "/stu?n=<n>" becomes
// "/stu?n=" + kDeviceId + ",unknown," + the dashed system version; the model part is always the
// literal "unknown".
std::string Fill(std::string text, const std::string& base) {
  const std::string facts =
      std::string(AppShellTest::kDeviceId) + ",unknown," + DeviceIdentity::dashedSystemVersion();
  // The 3 is the length of "<n>", and the 6 on the next line is the length of "<base>".
  if (size_t at = text.find("<n>"); at != std::string::npos) text.replace(at, 3, facts);
  if (size_t at = text.find("<base>"); at != std::string::npos) text.replace(at, 6, base);
  return text;
}

// Runs the capture command so its completion notification gets observed, then returns to the root
// screen. Requests are cleared and the load count is noted before posting, so only what the
// notification itself causes is checked.
TEST_P(ResultPageTest, LoadsTheResultPage) {
  const ResultCase& c = GetParam();
  launch();
  send(c.command);
  navigation()->popToRootViewControllerAnimated(false);
  server_.ClearRequests();
  const size_t loadsBefore = page()->loads().size();

  Json userInfo = c.userInfo;
  if (userInfo.contains("stu")) userInfo["stu"] = Fill(userInfo["stu"].get<std::string>(), server_.BaseUrl());
  kovo::NotificationCenter::defaultCenter().post(c.notification, nullptr, userInfo);
  idle();

  std::vector<std::string> loads;
  // Collects only the loads recorded after loadsBefore, so loads made at launch or by the command
  // are ignored.
  for (size_t i = loadsBefore; i < page()->loads().size(); ++i) loads.push_back(page()->loads()[i].url);
  if (c.page.empty()) {
    EXPECT_TRUE(loads.empty());
  } else {
    // Exactly one load is expected: the base address plus the filled relative page. For "camera"
    // this is base + "/clqaa/adm?clid=12&pagesign=test&m=1&n=" followed by the device facts.
    ASSERT_EQ(loads, std::vector<std::string>{server_.BaseUrl() + Fill(c.page, server_.BaseUrl())});
    // The stand-in serves that page.
    kovo::HttpResult served = kovo::HttpClient::shared().getSynchronous(loads[0]);
    EXPECT_EQ(served.response.status, 200);
    EXPECT_NE(served.response.bodyText().find(c.title), std::string::npos);
  }
  // A sent report must be a single POST whose data sits entirely in the query string, with an
  // empty form body.
  auto reports = server_.RequestsTo("/stu/adm_sta");
  if (c.report) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    EXPECT_EQ(reports[0].query, *c.report);
    EXPECT_TRUE(reports[0].form.empty());
  } else {
    EXPECT_TRUE(reports.empty());
  }
  // No loading alert for result pages.
  EXPECT_TRUE(alertTitles().empty());
}

// Names each instance after its case, e.g. ".../camera", so filters and failures point to one row.
INSTANTIATE_TEST_SUITE_P(EveryNotification, ResultPageTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ResultCase>& info) {
                           return std::string(info.param.name);
                         });

// The same capture command sent twice and completed once must give one report. loads() is counted
// from launch here, not from the post.
TEST_F(AppShellTest, OneCompletionLoadsOnePageAfterTwoCommands) {
  launch();
  send({{"key", "facecheckdai"}, {"clid", "12"}, {"qaid", "q-52"}, {"stu", "S2002"}});
  send({{"key", "facecheckdai"}, {"clid", "12"}, {"qaid", "q-52"}, {"stu", "S2002"}});
  kovo::NotificationCenter::defaultCenter().post("RegisterCompletionNotification5", nullptr,
                                                 Json{{"value", "0"}});
  idle();
  EXPECT_EQ(page()->loads().size(), 2u);
  EXPECT_EQ(server_.RequestsTo("/stu/adm_sta").size(), 1u);
}

// A 503 from the report endpoint is tried once. It still lets the result page load and shows no
// alert.
TEST_F(AppShellTest, AFailedStatusReportChangesNothing) {
  launch();
  server_.SetReply("/stu/adm_sta", KovoTest::SchoolPlatformServer::Reply::Html("<h1>down</h1>", 503));
  send({{"key", "facecheckdai"}, {"clid", "12"}, {"qaid", "q-52"}, {"stu", "S2002"}});
  kovo::NotificationCenter::defaultCenter().post("RegisterCompletionNotification5", nullptr,
                                                 Json{{"value", "0"}});
  idle();
  EXPECT_EQ(loadedUrls().back(), server_.Url("/stu?clid=12"));
  EXPECT_EQ(server_.RequestsTo("/stu/adm_sta").size(), 1u);
  EXPECT_TRUE(alertTitles().empty());
}

}  // namespace
}  // namespace apptest
