// Bluetooth attendance against the stand-in platform: a page command starts
// the scan, the scripted radio hears a device, the platform names the
// device it expects, and the reply rules record the attendance or the
// class sign-in, load the page and call the page's frame.
#include "app/AppConstants.h"
#include "app/PageScripts.h"
#include "platform/CentralManager.h"
#include "platform/HttpClient.h"
#include "platform/ScriptedBluetoothAdapter.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;
using Fields = KovoTest::SchoolPlatformServer::Fields;
using Reply = KovoTest::SchoolPlatformServer::Reply;

// The Bluetooth tests share this setup: it makes a powered-on scripted radio the shared adapter.
// It also notes how many scripts and page loads existed once the scan began, so each test compares
// only what the discoveries caused.
class BluetoothTest : public AppShellTest {
 protected:
  // The base setup runs first, and the radio becomes the shared adapter before any test launches
  // the app or sends a Bluetooth command.
  void SetUp() override {
    AppShellTest::SetUp();
    kovo::BluetoothAdapter::setShared(radio_);
  }

  // Launches with a bound user and runs the page's Bluetooth command.
  void startScan(const Json& command) {
    launch();
    // Bound after launch and before the command; the attendance record's query carries it as
    // userid "u1001".
    kovo::UserDefaults::standard().setObject("quov_user", "u1001");
    send(command);
    // Requests made by the launch and by the command are dropped, so every later count starts at
    // the first discovery.
    server_.ClearRequests();
    scriptsBefore_ = page()->evaluatedScripts().size();
    loadsBefore_ = page()->loads().size();
  }

  // The radio hears a device; the app asks the platform and handles its
  // reply.
  void hear(const kovo::Peripheral& device, int rssi = -60) {
    // advertise returns false when the radio is not discovering, so this assertion fails any test
    // that hears a device after the scan has ended. An unnamed device advertises an empty
    // LocalName.
    ASSERT_TRUE(radio_->advertise(device, Json{{"LocalName", device.name.value_or("")}}, rssi));
    // Lets the check request, its reply and whatever the reply triggers finish before the caller
    // asserts.
    idle();
  }

  // Returns the scripts evaluated since startScan took its baseline; called before startScan, it
  // returns every script.
  std::vector<std::string> newScripts() const {
    return {page()->evaluatedScripts().begin() + scriptsBefore_, page()->evaluatedScripts().end()};
  }
  std::vector<std::string> newLoads() const {
    std::vector<std::string> loads;
    for (size_t i = loadsBefore_; i < page()->loads().size(); ++i) {
      // Strips the server's base address, so each entry is a path such as
      // "/clqaa/adm?pagesign=test"; every load must start with that base.
      loads.push_back(page()->loads()[i].url.substr(server_.BaseUrl().size()));
    }
    return loads;
  }

  // Powered on by default so the command starts scanning at once; tests that need another state
  // set it before startScan.
  std::shared_ptr<kovo::ScriptedBluetoothAdapter> radio_ =
      std::make_shared<kovo::ScriptedBluetoothAdapter>(kovo::CentralManagerState::kPoweredOn);
  size_t scriptsBefore_ = 0;
  size_t loadsBefore_ = 0;
};

// One row of the reply rules: a command, the device heard, the platform's reply and everything the
// app is expected to do about it.
struct ReplyCase {
  const char* name;
  Json command;
  kovo::Peripheral device;
  // The identifier the platform expects; none: a reply without "vl".
  std::optional<std::string> vl;
  // The attendance record's query, when one is sent.
  std::optional<Fields> record;
  bool signedIn;  // "签到成功" shown and the scan stopped
  // Pages loaded after the discovery, relative to the base address.
  std::vector<std::string> loads;
  // Whether the device identifier is passed to the page's frame through
  // PageScripts::nearbyDeviceCall.
  bool pageCall;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }

const Json kAttendance = {{"key", "bluetooth"}, {"mac", "T-100"}, {"qaaid", "a-7"}, {"teaid", "t-9"}};
// The class sign-in carries "clid" in the place where the attendance carries "qaaid".
const Json kClassSignIn = {{"key", "bluetooth2class"}, {"mac", "R-7"}, {"clid", "30"}, {"teaid", "t-9"}};

const std::vector<ReplyCase>& ReplyCases() {
  // Read across the rows: for an attendance, the page is called whenever the heard name matches
  // "mac". The record, the notice and the load follow only if "vl" also equals the identifier. A
  // class sign-in never calls the page; on a match it loads the class page without sending a
  // record. The table is built once and never destroyed, so no destructor runs at exit.
  static const auto* cases = new std::vector<ReplyCase>{
      {"attendance", kAttendance, {"AA:01", "T-100"}, "AA:01",
       Fields{{"qaaid", "a-7"}, {"userid", "u1001"}, {"mac", "T-100"}, {"teaid", "t-9"}}, true,
       {"/clqaa/adm?pagesign=test"}, true},
      {"attendanceOtherDevice", kAttendance, {"BB:02", "T-100"}, "AA:01", std::nullopt, false, {}, true},
      {"attendanceOtherName", kAttendance, {"AA:01", "X-1"}, "AA:01", std::nullopt, false, {}, false},
      {"attendanceNoVerdict", kAttendance, {"AA:01", "T-100"}, std::nullopt, std::nullopt, false, {}, true},
      {"unnamedDevice", kAttendance, {"AA:01", std::nullopt}, "AA:01", std::nullopt, false, {}, false},
      {"classSignIn", kClassSignIn, {"CC:03", "R-7"}, "CC:03", std::nullopt, true,
       {"/clqaa/adm?clid=30&pagesign=test"}, false},
      {"classOtherDevice", kClassSignIn, {"DD:04", "R-7"}, "CC:03", std::nullopt, false, {}, false},
      // "identify" changes only the device name: the attendance keeps the
      // earlier command's values.
      {"identify", {{"key", "identify"}, {"val", "T-200"}}, {"EE:05", "T-200"}, "EE:05",
       Fields{{"qaaid", "a-7"}, {"userid", "u1001"}, {"mac", "T-200"}, {"teaid", "t-9"}}, true,
       {"/clqaa/adm?pagesign=test"}, true},
      // Radio names and identifiers reach the addresses percent-encoded and
      // the page only as a string literal.
      {"hostileName", {{"key", "bluetooth"}, {"mac", "T 1&x=2#"}, {"qaaid", "a/7"}, {"teaid", "t?9"}},
       {"id');alert(1);('", "T 1&x=2#"}, "id');alert(1);('",
       Fields{{"qaaid", "a/7"}, {"userid", "u1001"}, {"mac", "T 1&x=2#"}, {"teaid", "t?9"}}, true,
       {"/clqaa/adm?pagesign=test"}, true},
  };
  return *cases;
}

// Parameterised over ReplyCases; each row runs FollowsTheReplyRules once, under its own name.
class BluetoothReplyTest : public BluetoothTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(BluetoothReplyTest, FollowsTheReplyRules) {
  const ReplyCase& c = GetParam();
  // "identify" carries only a name, so the attendance values it keeps are stored first, under the
  // keys the "bluetooth" command would have written.
  if (c.command["key"] == "identify") {
    kovo::UserDefaults::standard().setObject("baoqaaid", "a-7");
    kovo::UserDefaults::standard().setObject("baoteaid", "t-9");
  }
  // With "vl" set, the server answers each check with the expected identifier; without it, the
  // reply is an empty object, which holds no "vl".
  if (c.vl) {
    server_.SetExpectedPeripheral(*c.vl);
  } else {
    server_.SetReply("/check/sbios", Reply::Json("{}"));
  }
  startScan(c.command);
  ASSERT_TRUE(root()->manager);
  ASSERT_TRUE(root()->manager->isScanning());
  EXPECT_TRUE(logged("Central Manager state poweredon"));

  // An RSSI of -61, unlike the helper's default, lets the log check at the end prove that the
  // measured value is passed through.
  hear(c.device, -61);

  // Every discovery asks which device the platform expects.
  auto checks = server_.RequestsTo("/check/sbios");
  // Exactly one check is sent per discovery, whatever the reply leads to.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].method, "GET");
  // The name goes as "dvi" (empty for an unnamed device), the identifier as "uid" and kDeviceId as
  // "iph".
  EXPECT_EQ(checks[0].queryFields, (Fields{{"dvi", c.device.name.value_or("")},
                                           {"iph", kDeviceId},
                                           {"uid", c.device.identifier}}));

  auto records = server_.RequestsTo("/check/baostu_up");
  if (c.record) {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].queryFields, *c.record);
  } else {
    EXPECT_TRUE(records.empty());
  }
  if (c.signedIn) {
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"签到成功"});
    // The notice has tag 0 and a single confirm button; AttendanceFromThePageToTheLoadedPage shows
    // that confirming only closes it.
    EXPECT_EQ(kovo::AlertView::topAlert()->tag(), 0);
    EXPECT_EQ(kovo::AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"确定"});
  } else {
    EXPECT_TRUE(alertTitles().empty());
  }
  // A sign-in is the only outcome that stops the scan; every other row keeps scanning.
  EXPECT_EQ(root()->manager->isScanning(), !c.signedIn);
  EXPECT_EQ(newLoads(), c.loads);
  std::vector<std::string> calls;
  // The expected script comes from the same builder the app uses; its quoting is pinned separately
  // in BluetoothScripts.
  if (c.pageCall) calls.push_back(PageScripts::nearbyDeviceCall(c.device.identifier));
  EXPECT_EQ(newScripts(), calls);
  // "count=1" because each device is heard once in this test.
  EXPECT_TRUE(logged("[CBController] didDiscoverPeripheral, " + c.device.identifier +
                     ", count=1, RSSI=-61"));
}

INSTANTIATE_TEST_SUITE_P(EveryRule, BluetoothReplyTest, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                           // gtest needs the generated names to be unique and made of letters,
                           // digits and underscores, which every case name is.
                           return std::string(info.param.name);
                         });

TEST(BluetoothScripts, TheIdentifierReachesThePageAsAStringLiteral) {
  EXPECT_EQ(PageScripts::nearbyDeviceCall("AA:01"),
            "document.getElementById('topframe').contentWindow.ios(\"AA:01\");");
  EXPECT_EQ(PageScripts::nearbyDeviceCall("x');alert(1);('"),
            "document.getElementById('topframe').contentWindow.ios(\"x');alert(1);('\");");
  EXPECT_EQ(PageScripts::nearbyDeviceCall("\"\\\n"),
            "document.getElementById('topframe').contentWindow.ios(\"\\\"\\\\\\n\");");
}

TEST_F(BluetoothTest, AttendanceFromThePageToTheLoadedPage) {
  server_.SetExpectedPeripheral("AA:01");
  startScan(kAttendance);

  // Two devices in one scan: one request each; each device is heard once.
  hear({"BB:02", "R-9"});
  hear({"BB:02", "R-9"});
  EXPECT_EQ(server_.RequestsTo("/check/sbios").size(), 1u);
  EXPECT_TRUE(root()->manager->isScanning());
  hear({"AA:01", "T-100"});
  // The expected device causes the second check, then the record, the notice and the stop.
  EXPECT_EQ(server_.RequestsTo("/check/sbios").size(), 2u);
  ASSERT_EQ(server_.RequestsTo("/check/baostu_up").size(), 1u);
  // The record's reply appears in the log as received.
  EXPECT_TRUE(logged("{\"vl\":\"succ\"}"));
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"签到成功"});
  EXPECT_FALSE(root()->manager->isScanning());
  EXPECT_EQ(radio_->discoveryStops(), 1);

  // The attendance page, as the stand-in serves it.
  ASSERT_EQ(newLoads(), std::vector<std::string>{"/clqaa/adm?pagesign=test"});
  // Fetches the loaded address directly to show that it answers 200 with the attendance result
  // page.
  kovo::HttpResult shown = kovo::HttpClient::shared().getSynchronous(page()->loads().back().url);
  EXPECT_EQ(shown.response.status, 200);
  EXPECT_NE(shown.response.bodyText().find("考勤结果"), std::string::npos);

  // After the scan stopped, nothing more is asked.
  EXPECT_FALSE(radio_->advertise({"FF:06", "T-100"}, Json::object(), -40));
  idle();
  EXPECT_EQ(server_.RequestsTo("/check/sbios").size(), 2u);
  // Confirming the notice only closes it.
  ASSERT_TRUE(kovo::AlertView::topAlert()->clickButtonTitled("确定"));
  EXPECT_TRUE(alertTitles().empty());
  EXPECT_EQ(newLoads().size(), 1u);
}

TEST_F(BluetoothTest, WithoutPowerTheStateIsOnlyLogged) {
  // Each state change, the one seen at start and the later unauthorised one, logs a line, and
  // neither starts discovery.
  radio_->setState(kovo::CentralManagerState::kPoweredOff);
  startScan(kAttendance);
  radio_->setState(kovo::CentralManagerState::kUnauthorized);
  idle();
  int stateLines = 0;
  // Counts exact matches, so two changes give exactly two lines.
  for (const std::string& line : logLines()) stateLines += line == "Central Manager did change state";
  EXPECT_EQ(stateLines, 2);
  EXPECT_FALSE(logged("Central Manager state poweredon"));
  EXPECT_FALSE(root()->manager->isScanning());
  EXPECT_EQ(radio_->discoveryStarts(), 0);
  EXPECT_FALSE(radio_->advertise({"AA:01", "T-100"}, Json::object(), -40));
  idle();
  // No check is ever sent while the radio is not powered on.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(alertTitles().empty());
}

TEST_F(BluetoothTest, TheRadioComingOnLaterStartsTheScan) {
  radio_->setState(kovo::CentralManagerState::kPoweredOff);
  server_.SetExpectedPeripheral("AA:01");
  startScan(kAttendance);
  EXPECT_FALSE(root()->manager->isScanning());
  // This change to powered on is what starts discovery, since the command found the radio off.
  radio_->setState(kovo::CentralManagerState::kPoweredOn);
  idle();
  EXPECT_TRUE(root()->manager->isScanning());
  hear({"AA:01", "T-100"});
  EXPECT_EQ(server_.RequestsTo("/check/baostu_up").size(), 1u);
}

TEST_F(BluetoothTest, AFailedCheckIsLoggedAndTheScanGoesOn) {
  // The check fails with status 500 and an HTML body.
  server_.SetReply("/check/sbios", Reply::Html("<h1>500</h1>", 500));
  startScan(kAttendance);
  hear({"AA:01", "T-100"});
  EXPECT_EQ(server_.RequestsTo("/check/sbios").size(), 1u);
  EXPECT_TRUE(newScripts().empty());
  EXPECT_TRUE(alertTitles().empty());
  EXPECT_TRUE(root()->manager->isScanning());
  // The failure is logged, and the scan keeps running for the next device.
  EXPECT_TRUE(logged("500"));
}

TEST_F(BluetoothTest, ANewCommandReplacesTheScanAndItsValues) {
  server_.SetExpectedPeripheral("CC:03");
  startScan(kAttendance);
  // Held weakly, so its expiry after the next command shows that the first manager was released.
  std::weak_ptr<kovo::CentralManager> first = root()->manager;
  send(kClassSignIn);
  EXPECT_TRUE(first.expired());
  ASSERT_TRUE(root()->manager->isScanning());
  // The device of the earlier attendance scan matches nothing now.
  hear({"CC:03", "T-100"});
  EXPECT_TRUE(alertTitles().empty());
  EXPECT_TRUE(newScripts().empty());
  // The name matches, but the identifier is not the one the platform expects, so again nothing
  // happens.
  hear({"CC:04", "R-7"});
  // Only after the expected identifier changes does a matching device sign the class in, loading
  // the page with the class sign-in's "clid".
  server_.SetExpectedPeripheral("CC:05");
  hear({"CC:05", "R-7"});
  EXPECT_EQ(alertTitles(), std::vector<std::string>{"签到成功"});
  EXPECT_EQ(newLoads(), std::vector<std::string>{"/clqaa/adm?clid=30&pagesign=test"});
}

}  // namespace
}  // namespace apptest
