// Public-service accounts through the facade and the real core against the
// loopback server, and the push payload readers with their statistics
// forwards.
#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/PublicService/KVJSPublicServiceEnableHandler.h"
#include "KovoIMLib/PublicService/KVPublicServiceWebViewController.h"
#include "core/store/CMessageDatabase.h"
#include "platform/LocalNotifier.h"
#include "platform/UsageStatistics.h"
#include "tests/imlib/OperationsFixture.h"

namespace imlib_test {
namespace {

using KovoCloud::CProtoMessage;
using KovoCloud::testing::BodyBuilder;

std::string Describe(const std::shared_ptr<KVPublicServiceProfile>& p) {
  if (!p) return "<none>";
  return p->publicServiceId.value_or("-") + "|" + p->name.value_or("-") + "|" +
         std::to_string(p->publicServiceType) + "|" + p->portraitUrl.value_or("-") + "|" +
         p->introduction.value_or("-");
}

// Fixture over the operations fixture. It builds account entries for canned server answers and
// collects each list or error callback as one text line, so exactly-once delivery can be checked
// by comparing vectors.
class PublicServiceAccountTest : public OperationsTest {
 protected:
  // Appends one account entry under `field` of `parent`. The introduction sits inside the JSON
  // text of "extra", and the profiles the library reports read it back from there ("About <id>").
  // The kind text ("mc" or "mp") comes back as the numeric type 7 or 8.
  void AddAccount(CProtoMessage& parent, const char* field, const std::string& id,
                  const std::string& kind) {
    CProtoMessage info = parent.AddMessage(field);
    info.SetText("mpid", id);
    info.SetText("name", "Name " + id);
    info.SetText("type", kind);
    info.SetInt("time", 5);
    info.SetText("portraitUrl", "http://p/" + id);
    info.SetText("extra", "{\"introduction\":\"About " + id + "\"}");
  }
  // Success callback that joins the described profiles with ";" and records them after "ok ". An
  // empty list records "ok " with nothing after it.
  static KVIMClient::PublicServiceListBlock Listed(Heard<std::string>& heard) {
    return [&heard](const KVIMClient::PublicServiceList& list) {
      std::string all;
      for (const auto& p : list) all += (all.empty() ? "" : ";") + Describe(p);
      heard.add("ok " + all);
    };
  }
  // Error callback that records "error " and the code, so errors and lists share one vector of
  // lines.
  static KVIMClient::ErrorBlock Failure(Heard<std::string>& heard) {
    return [&heard](KVErrorCode code) { heard.add("error " + std::to_string(code)); };
  }
  // Waits for the first answer, then pumps another 100 ms so that a second, unwanted answer would
  // also land in the returned vector before it is compared.
  static std::vector<std::string> WaitFor(const Heard<std::string>& heard) {
    EXPECT_TRUE(Pump([&] { return heard.size() >= 1; }));
    Pump([] { return false; }, std::chrono::milliseconds(100));
    return heard.values();
  }
};

// The single canned schMp answer serves every case. Each case checks two things: the profiles as
// the library maps them (the kind text turned into its type, the introduction taken from "extra"),
// and the search text and mask that the core put into the query it sent.
TEST_F(PublicServiceAccountTest, SearchesReportProfilesOrTheirFailureOnce) {
  KVIMClient& client = Connected();
  CProtoMessage answer = bodies_.New("PullMpOutput");
  answer.SetInt("status", 0);
  AddAccount(answer, "info", "a1", "mc");
  AddAccount(answer, "info", "a2", "mp");
  AnswerQuery("schMp", 0, BodyBuilder::Bytes(answer));

  // Each case pairs one search call with the value expected in the "nothing" field of the query it
  // sends.
  struct Case {
    const char* name;
    std::function<void(Heard<std::string>&)> call;
    int64_t mask;
  };
  // The all-accounts search and a by-type search of an unrecognised type (3) send the same mask.
  // Only types 7 and 8 narrow it, to different values.
  const Case cases[] = {
      {"all accounts", [&](Heard<std::string>& h) { client.searchPublicService(0, "key", Listed(h), Failure(h)); },
       0x0F},
      {"app services by type 7",
       [&](Heard<std::string>& h) { client.searchPublicServiceByType(7, 1, "key", Listed(h), Failure(h)); },
       0x21},
      {"public services by type 8",
       [&](Heard<std::string>& h) { client.searchPublicServiceByType(8, 1, "key", Listed(h), Failure(h)); },
       0x12},
      {"any other type searches all",
       [&](Heard<std::string>& h) { client.searchPublicServiceByType(3, 0, "key", Listed(h), Failure(h)); },
       0x0F},
  };
  // SCOPED_TRACE puts the case name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heard<std::string> heard;
    c.call(heard);
    EXPECT_EQ(WaitFor(heard), std::vector<std::string>{
                                  "ok a1|Name a1|7|http://p/a1|About a1;a2|Name a2|8|http://p/a2|About a2"});
    // Queries(...).back() is the query this case just caused, since the earlier cases' queries
    // come before it. The search text travels in "info" and the mask in "nothing" of the schema
    // message the body decodes as.
    const CProtoMessage body = Decode(Queries("schMp").back(), "DownUserExtendOutput");
    EXPECT_EQ(body.GetText("info"), "key");
    EXPECT_EQ(body.GetInt("nothing"), c.mask);
  }

  // A failed search answers its error callback once, at the server or at once.
  AnswerQuery("schMp", 44);
  // A missing search text is refused before any query goes out. Its error is already recorded when
  // the call returns, so `refused` is read without pumping.
  Heard<std::string> failed, refused;
  client.searchPublicService(0, "key", Listed(failed), Failure(failed));
  EXPECT_EQ(WaitFor(failed), std::vector<std::string>{"error 44"});
  client.searchPublicService(0, std::nullopt, Listed(refused), Failure(refused));
  EXPECT_EQ(refused.values(), std::vector<std::string>{"error 33003"});
}

// The list is nullopt while no store is open, and an empty list, not nullopt, once the connected
// user's store exists.
TEST_F(PublicServiceAccountTest, SubscribedAccountsAreStoredAndReadBack) {
  KVIMClient& client = StartClient();
  // Closing the store makes the first read see no store, whatever an earlier test left open.
  KovoCloud::CMessageDatabase::GetInstance()->Close();  // an earlier test's user may have left it open
  EXPECT_EQ(client.getPublicServiceList(), std::nullopt);  // no store
  Connect(client, "token-" + me_);
  std::optional<KVIMClient::PublicServiceList> empty = client.getPublicServiceList();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The follow answer carries the followed account. The library stores it, which is what lets the
  // later profile and list reads find a7 without asking the server again.
  CProtoMessage follow = bodies_.New("MPFollowOutput");
  follow.SetInt("nothing", 0);
  AddAccount(follow, "info", "a7", "mc");
  AnswerQuery("mcFollow", 0, BodyBuilder::Bytes(follow));
  AnswerQuery("mcUnFollow", 0);
  Heard<std::string> heard;
  client.subscribePublicService(7, "a7", [&] { heard.add("ok"); }, Failure(heard));
  EXPECT_EQ(WaitFor(heard), std::vector<std::string>{"ok"});
  // The followed id is carried in the "startTime" field of the schema message the query body
  // decodes as.
  EXPECT_EQ(QueryBody("mcFollow", "AddUnpushPeriodInput").GetText("startTime"), "a7");

  EXPECT_EQ(Describe(client.getPublicServiceProfile(7, "a7")), "a7|Name a7|7|http://p/a7|About a7");
  // An unknown id and a missing id both give nullptr, not an error.
  EXPECT_EQ(client.getPublicServiceProfile(7, "zz"), nullptr);
  EXPECT_EQ(client.getPublicServiceProfile(7, std::nullopt), nullptr);
  std::vector<std::string> answers;
  // The callback form answers before it returns: `answers` is compared without pumping. An unknown
  // id reaches the error callback with code 0, even though its success callback is null.
  client.getPublicServiceProfile(
      "a7", 7, [&](const std::shared_ptr<KVPublicServiceProfile>& p) { answers.push_back(Describe(p)); },
      [&](KVErrorCode code) { answers.push_back("error " + std::to_string(code)); });
  client.getPublicServiceProfile("zz", 7, nullptr,
                                 [&](KVErrorCode code) { answers.push_back("error " + std::to_string(code)); });
  EXPECT_EQ(answers, (std::vector<std::string>{"a7|Name a7|7|http://p/a7|About a7", "error 0"}));
  std::optional<KVIMClient::PublicServiceList> list = client.getPublicServiceList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->publicServiceId, "a7");

  // Subscribing with type 1 fails at once, with the same code as a missing search text.
  // Unsubscribing the stored account answers through the server and takes it out of the stored
  // list.
  Heard<std::string> wrongType, gone;
  client.subscribePublicService(1, "a7", [&] { wrongType.add("ok"); }, Failure(wrongType));
  EXPECT_EQ(wrongType.values(), std::vector<std::string>{"error 33003"});  // at once
  client.unsubscribePublicService(7, "a7", [&] { gone.add("ok"); }, Failure(gone));
  EXPECT_EQ(WaitFor(gone), std::vector<std::string>{"ok"});
  EXPECT_TRUE(client.getPublicServiceList()->empty());
}

// The pages reach the client library for their controller and for the user's
// details, uploaded to the server for the page's token.
TEST_F(PublicServiceAccountTest, PagesGetTheirControllerAndUploadThroughTheClient) {
  // The page controller takes its id, type and name from the given profile. Without a profile it
  // falls back to the fixed account: type 8, id "sdj".
  KVIMClient& client = Connected();
  auto account = std::make_shared<KVPublicServiceProfile>();
  account->publicServiceId = "a8";
  account->name = "News";
  account->publicServiceType = 8;
  std::shared_ptr<KVPublicServiceWebViewController> page =
      client.getPublicServiceWebViewController("https://pages.example/a8", account);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->url(), "https://pages.example/a8");
  EXPECT_EQ(page->getPublicServiceId(), "a8");
  EXPECT_EQ(page->getPublicServiceType(), 8u);
  EXPECT_EQ(page->getPublicServiceName(), "News");
  std::shared_ptr<KVPublicServiceWebViewController> bare =
      client.getPublicServiceWebViewController("http://pages.example/");
  // Without an account: the fixed one.
  EXPECT_EQ(bare->getPublicServiceType(), 8u);
  // The fixed account's id when no profile is passed.
  EXPECT_EQ(bare->getPublicServiceId(), "sdj");
  // Each call builds a new controller, so two calls never share one.
  EXPECT_NE(bare, page);  // a new one each time, not kept

  // The upUExt answer carries the page's token in "startTime", and uploadUserInfo hands that text
  // to its success callback.
  CProtoMessage token = bodies_.New("AddUnpushPeriodInput");
  token.SetText("startTime", "tok-1");
  AnswerQuery("upUExt", 0, BodyBuilder::Bytes(token));
  Heard<std::string> heard;
  // clientServices() here is the client library's own wiring, so the upload goes out as a query
  // that the loopback server records.
  KVJSPublicServiceEnableHandler::clientServices().uploadUserInfo(
      "8a8", "{\"name\":\"Ann\"}", [&](const std::string& t) { heard.add("token " + t); },
      [&](int code, const std::string&) { heard.add("error " + std::to_string(code)); });
  EXPECT_EQ(WaitFor(heard), std::vector<std::string>{"token tok-1"});
  // The page's name and the user's JSON travel in "userId" and "userName" of the schema message
  // the query body decodes as.
  const CProtoMessage body = Decode(Queries("upUExt").back(), "GetUserInfoOutput");
  EXPECT_EQ(body.GetText("userId"), "8a8");
  EXPECT_EQ(body.GetText("userName"), "{\"name\":\"Ann\"}");
}

// --- Push payloads ----------------------------------------------------------------

class PushPayloadTest : public ImlibTest {
 protected:
  // Installs the recording statistics sink before each test and removes it after, so the forwards
  // made through the KVIMClient singleton land in recorder_.
  void SetUp() override {
    ImlibTest::SetUp();
    kovo::UsageStatistics::setShared(recorder_);
  }
  void TearDown() override {
    kovo::UsageStatistics::setShared(nullptr);
    ImlibTest::TearDown();
  }
  // The keys of recorded "push" events, in order, with "<no id>" for each push recorded without a
  // key.
  std::vector<std::string> Pushes() const {
    std::vector<std::string> ids;
    for (const auto& e : recorder_->entries()) {
      if (e.kind == "push") ids.push_back(e.hasKey ? e.key : "<no id>");
    }
    return ids;
  }
  std::shared_ptr<kovo::RecordingUsageStatistics> recorder_ =
      std::make_shared<kovo::RecordingUsageStatistics>();
};

// Only payloads whose kv cType is SYS or PH yield their "ext" object and record a push. An "ext"
// that is not an object gives no extra but still records the push (p3). A kv that is not an
// object, a kv without cType, or a null payload gives neither an extra nor a push.
TEST_F(PushPayloadTest, OnlySystemAndPushServicePayloadsAreRead) {
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  const kovo::Json extra = {{"page", "news"}};
  struct Case {
    const char* name;
    kovo::Json payload;
    std::optional<kovo::Json> extra;
    std::vector<std::string> pushes;
  };
  const Case cases[] = {
      {"system", {{"kv", {{"cType", "SYS"}, {"id", "p1"}, {"ext", extra}}}}, extra, {"p1"}},
      {"push service without id", {{"kv", {{"cType", "PH"}, {"ext", extra}}}}, extra, {"<no id>"}},
      {"a group's payload", {{"kv", {{"cType", "GRP"}, {"id", "p2"}, {"ext", extra}}}}, std::nullopt, {}},
      {"ext a text", {{"kv", {{"cType", "SYS"}, {"id", "p3"}, {"ext", "x"}}}}, std::nullopt, {"p3"}},
      {"kv a text", {{"kv", "SYS"}}, std::nullopt, {}},
      {"no type", {{"kv", {{"id", "p4"}}}}, std::nullopt, {}},
      {"nothing", nullptr, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case makes Pushes() hold only that case's events.
    recorder_ = std::make_shared<kovo::RecordingUsageStatistics>();
    kovo::UsageStatistics::setShared(recorder_);
    // getPushExtraFromRemoteNotification only reads the payload; the push is recorded only by the
    // following record call.
    EXPECT_EQ(client.getPushExtraFromRemoteNotification(c.payload), c.extra);
    client.recordRemoteNotificationEvent(c.payload);
    EXPECT_EQ(Pushes(), c.pushes);
  }
}

// The extra comes from the remote notification's payload. recordLaunchOptionsEvent records the
// local notification's push before the remote one.
TEST_F(PushPayloadTest, LaunchOptionsReportTheLocalThenTheRemoteNotification) {
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  const kovo::Json options = {
      {KVIMClient::kLaunchOptionsRemoteNotificationKey,
       {{"kv", {{"cType", "SYS"}, {"id", "remote"}, {"ext", {{"a", 1}}}}}}},
      {KVIMClient::kLaunchOptionsLocalNotificationKey,
       {{"userInfo", {{"kv", {{"cType", "PH"}, {"id", "local"}}}}}}}};
  EXPECT_EQ(client.getPushExtraFromLaunchOptions(options), (kovo::Json{{"a", 1}}));
  // Options holding neither notification key give no extra.
  EXPECT_EQ(client.getPushExtraFromLaunchOptions(kovo::Json::object()), std::nullopt);
  client.recordLaunchOptionsEvent(options);
  EXPECT_EQ(Pushes(), (std::vector<std::string>{"local", "remote"}));

  // A local notification of the kit's for a system conversation has no id.
  kovo::LocalNotification notification;
  notification.userInfo = {{"kv", {{"cType", "SYS"}}}};
  // A SYS local notification without an id records "<no id>". A null pointer and a notification
  // without userInfo record nothing, which leaves three entries in all.
  client.recordLocalNotificationEvent(&notification);
  client.recordLocalNotificationEvent(nullptr);
  kovo::LocalNotification bare;
  client.recordLocalNotificationEvent(&bare);
  EXPECT_EQ(Pushes(), (std::vector<std::string>{"local", "remote", "<no id>"}));
}

// Each record call becomes one entry, in call order. A call without a sum leaves `sum` nullopt,
// and a call without segmentation leaves it null.
TEST_F(PushPayloadTest, RecordsAreForwardedUnchanged) {
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  client.recordEvent("open", 2);
  client.recordEvent("pay", 1, 9.5);
  client.recordEventSegmentation("view", {{"page", "home"}}, 3);
  client.recordEventSegmentation("buy", {{"item", "pen"}}, 4, 1.25);
  client.recordLocation(31.2, 121.5);
  client.recordUserDetails({{"name", "Ann"}});
  const auto entries = recorder_->entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].key, "open");
  EXPECT_EQ(entries[0].count, 2);
  EXPECT_TRUE(entries[0].segmentation.is_null());
  EXPECT_EQ(entries[0].sum, std::nullopt);
  EXPECT_EQ(entries[1].sum, 9.5);
  EXPECT_EQ(entries[2].segmentation, (kovo::Json{{"page", "home"}}));
  EXPECT_EQ(entries[2].count, 3);
  EXPECT_EQ(entries[3].sum, 1.25);
  EXPECT_EQ(entries[4].kind, "location");
  EXPECT_DOUBLE_EQ(entries[4].latitude, 31.2);
  EXPECT_EQ(entries[5].kind, "user");
  EXPECT_EQ(entries[5].segmentation, (kovo::Json{{"name", "Ann"}}));
}

}  // namespace
}  // namespace imlib_test
