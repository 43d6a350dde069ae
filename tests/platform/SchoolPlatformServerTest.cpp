/*
 * Tests SchoolPlatformServer, a local HTTP server that the platform tests run against. Its
 * endpoints give default JSON replies shaped by setters, and its start page carries a login form
 * and a bridge script. Its result pages echo their query escaped. Each path has a script of queued
 * one-shot replies, handlers and fixed replies. Each request is recorded, parsed, and its lifetime
 * ends after a timeout or on Stop. The fixture starts a server with a 60-second lifetime and talks
 * to it through a real HttpClient. The calls are synchronous, and Post sends a form-encoded body.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "platform/UrlEncoding.h"
#include "tests/support/SchoolPlatformServer.h"

namespace kovo {
namespace {

using KovoTest::SchoolPlatformServer;
using Reply = SchoolPlatformServer::Reply;

class SchoolPlatformServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  HttpResult Get(const std::string& pathAndQuery) {
    // Returns once the reply or an error is in.
    return client_.getSynchronous(server_.Url(pathAndQuery));
  }
  HttpResult Post(const std::string& pathAndQuery, const FormFields& fields) {
    HttpRequest request;
    request.method = "POST";
    request.url = server_.Url(pathAndQuery);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    std::string body = UrlEncoding::formEncode(fields);
    request.body.assign(body.begin(), body.end());
    return client_.sendSynchronous(request);
  }
  static Json JsonOf(HttpResult result) {
    // A failed or unreadable reply becomes a null Json, so the comparison fails on the dumped text
    // instead of throwing.
    std::optional<Json> value = HttpClient::readJsonReply(result);
    return value ? *value : Json();
  }

  SchoolPlatformServer server_{std::chrono::seconds(60)};
  HttpClient client_;
};

TEST_F(SchoolPlatformServerTest, TheEndpointsAnswerAsThePlatformDoes) {
  // These setters fill the default replies: the token for /gtk, the list for userList, the verdict
  // for the upload paths, and the value for sbios.
  server_.SetToken("tk-42");
  server_.SetStudentList({"S1", "S2"});
  server_.SetUploadVerdict("fail2");
  server_.SetExpectedPeripheral("PERIPHERAL-1");
  struct Case {
    const char* method;
    std::string path;
    std::string expected;  // the reply's JSON text
  };
  const Case cases[] = {
      {"POST", "/gtk", R"({"tk":"tk-42","vl":"succ"})"},
      {"POST", "/syn/send", R"({"vl":"succ"})"},
      {"POST", "/syn/plant", R"({"vl":"succ"})"},
      {"POST", "/cl/userList", R"({"vl":["S1","S2"]})"},
      {"POST", "/cl/userList?stu=u1", R"({"vl":["S1","S2"]})"},
      {"POST", "/fl/teacherUpload?clid=1&user_number=2", R"({"vl":"fail2"})"},
      {"POST", "/fl/studentUpload?clid=1&user_number=2", R"({"vl":"fail2"})"},
      {"POST", "/fl/qaType2Upload?clid=1&user_number=2&qaid=3", R"({"vl":"fail2"})"},
      {"POST", "/fl/stuUpload?user_number=2&place_id=5", R"({"vl":"fail2"})"},
      {"GET", "/check/sbios?dvi=T-100&iph=1&uid=X", R"({"vl":"PERIPHERAL-1"})"},
      {"GET", "/check/baostu_up?qaaid=a&userid=u&mac=m&teaid=t", R"({"vl":"succ"})"},
      {"POST", "/stu/adm_sta?num=S1&sta=1", R"({"vl":"succ"})"},
      {"GET", "/test/login?loginName=dorvan", R"({"vl":"succ"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Every POST carries a=b, so the form recorded for /gtk can be checked below.
    HttpResult result = std::string(c.method) == "GET" ? Get(c.path) : Post(c.path, {{"a", "b"}});
    EXPECT_EQ(result.response.mimeType(), "text/html");  // as the platform serves it
    // The dumped text is compared, so key order in the expected strings must match what
    // JsonText::dump writes.
    EXPECT_EQ(JsonText::dump(JsonOf(result)), c.expected);
  }
  // An empty path counts requests to any path. Waiting for one per case ensures all were recorded.
  // at(1) below is the second userList request, the one with stu=u1.
  ASSERT_TRUE(server_.WaitForRequests("", std::size(cases)));
  EXPECT_EQ(server_.RequestsTo("/cl/userList").at(1).queryValue("stu"), "u1");
  EXPECT_EQ(server_.RequestsTo("/gtk").at(0).formValue("a"), "b");
}

TEST_F(SchoolPlatformServerTest, TheStartPageLogsInThroughTheBridgeWithTheUsersFields) {
  SchoolPlatformServer::User user;
  // The quote and angle brackets test the page's HTML escaping.
  user.id = "u\"<9>";
  user.number = "T-9";
  server_.SetUser(user);
  HttpResult start = Get("/?m=1&v=3.1.11&n=2015,unknown,8-1-2");
  ASSERT_TRUE(start.response.isSuccess());
  std::string page = start.response.bodyText();
  EXPECT_NE(page.find("window.webkit.messageHandlers.yxquov"), std::string::npos);
  EXPECT_NE(page.find("h.postMessage(message)"), std::string::npos);
  EXPECT_NE(page.find("send({key: 'classmenu', quov_user: field('quov_user'),"), std::string::npos);
  for (const char* field : {"quov_user", "quov_user_pasw", "quov_user_typ", "quov_user_number",
                            "quov_user_phone"}) {
    EXPECT_NE(page.find(std::string("id=\"") + field + "\""), std::string::npos) << field;
  }
  EXPECT_NE(page.find("value=\"u&quot;&lt;9&gt;\""), std::string::npos);  // escaped
  // The unescaped id must appear nowhere in the page.
  EXPECT_EQ(page.find("u\"<9>"), std::string::npos);
  EXPECT_NE(page.find("id=\"login-button\""), std::string::npos);
  EXPECT_NE(page.find("<iframe id=\"topframe\" src=\"/frame\">"), std::string::npos);
  for (const char* key : {"scanner", "scannerstu", "camera", "bluetooth", "sms", "tel", "browser",
                          "onrecord", "offrecord", "download", "logout", "shutdown", "pageload"}) {
    // These keys sit inside an HTML attribute holding JSON, hence the &quot; escaping.
    EXPECT_NE(page.find(std::string("&quot;key&quot;:&quot;") + key + "&quot;"),
              std::string::npos)
        << key;
  }
  EXPECT_NE(Get("/frame").response.bodyText().find("function ios(identifier)"),
            std::string::npos);
  // Refresh and log-out load the same address with n=1.
  EXPECT_NE(Get("/?m=1&n=1&v=3.1.11").response.bodyText().find("首页"), std::string::npos);
}

TEST_F(SchoolPlatformServerTest, ResultPagesShowTheirQueryEscaped) {
  for (const char* path : {"/clqaa/adm", "/clqaa/usr_sel", "/check/baostu2class",
                           "/check/baostu", "/check/facestu", "/stu"}) {
    // %3Cb%3E arrives as "<b>" and must come back escaped as &lt;b&gt;.
    HttpResult page = Get(std::string(path) + "?clid=%3Cb%3E12&pagesign=test");
    SCOPED_TRACE(path);
    EXPECT_EQ(page.response.status, 200);
    EXPECT_NE(page.response.bodyText().find("<dd>&lt;b&gt;12</dd>"), std::string::npos);
  }
  // An unknown path answers 404.
  EXPECT_EQ(Get("/nowhere").response.status, 404);
}

// The order is a queued one-shot reply first, then the handler, then the fixed reply. ClearScript
// drops all three for the path, and the endpoint falls back to its default "succ".
TEST_F(SchoolPlatformServerTest, ScriptedAnswersComeOneShotFirstThenHandlerThenFixed) {
  server_.SetReply("/gtk", Reply::Json(R"({"vl":"fixed"})"));
  server_.SetHandler("/gtk", [](const SchoolPlatformServer::Request& request) {
    return Reply::Json(R"({"vl":")" + request.formValue("uid").value_or("?") + R"("})");
  });
  // A one-shot reply may carry its own status, here 500.
  server_.QueueReply("/gtk", Reply::Json(R"({"vl":"once"})", 500));
  HttpResult first = Post("/gtk", {{"uid", "u1"}});
  EXPECT_EQ(first.response.status, 500);
  EXPECT_EQ(first.response.bodyText(), R"({"vl":"once"})");
  EXPECT_EQ(Post("/gtk", {{"uid", "u1"}}).response.bodyText(), R"({"vl":"u1"})");
  server_.ClearScript("/gtk");
  // With the handler cleared, the fixed reply set again is what answers.
  server_.SetReply("/gtk", Reply::Json(R"({"vl":"fixed"})"));
  EXPECT_EQ(Post("/gtk", {}).response.bodyText(), R"({"vl":"fixed"})");
  server_.ClearScript("/gtk");
  EXPECT_EQ(JsonOf(Post("/gtk", {}))["vl"], "succ");
}

TEST_F(SchoolPlatformServerTest, EveryRequestIsRecordedWithItsParts) {
  HttpRequest request;
  request.method = "POST";
  // The query holds a percent-encoded UTF-8 character and a key with no value, which is recorded
  // as an empty field.
  request.url = server_.Url("/syn/plant?x=%E5%AD%A6&y");
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Cookie", "m=1; n=1"}};
  // In the form, + decodes to a space and %2B to a plus, and the empty value of ty is kept.
  std::string body = "code=a%2Bb+c&nm=u1&ty=";
  request.body.assign(body.begin(), body.end());
  ASSERT_TRUE(client_.sendSynchronous(request).ok());
  std::vector<SchoolPlatformServer::Request> recorded = server_.RequestsTo("/syn/plant");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].query, "x=%E5%AD%A6&y");
  EXPECT_EQ(recorded[0].queryFields, (SchoolPlatformServer::Fields{{"x", "学"}, {"y", ""}}));
  EXPECT_EQ(recorded[0].body, body);
  EXPECT_EQ(recorded[0].form,
            (SchoolPlatformServer::Fields{{"code", "a+b c"}, {"nm", "u1"}, {"ty", ""}}));
  // The header is looked up in lower case though it was sent as "Cookie", so the lookup ignores
  // case.
  EXPECT_EQ(recorded[0].header("cookie"), "m=1; n=1");
  server_.ClearRequests();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SchoolPlatformServerTest, UserFilesAreServedByPhoneAndName) {
  // Files are keyed by phone and then by name, so the same name under another phone gives 404.
  server_.SetUserFile("138", "a.txt", "bytes");
  HttpResult found = Get("/resources/upload/userFiles/138/a.txt");
  EXPECT_EQ(found.response.status, 200);
  EXPECT_EQ(found.response.bodyText(), "bytes");
  EXPECT_EQ(Get("/resources/upload/userFiles/139/a.txt").response.status, 404);
}

TEST(SchoolPlatformServerLifetimeTest, ItStopsByItselfAndOnRequest) {
  SchoolPlatformServer brief(std::chrono::seconds(1));
  ASSERT_TRUE(brief.Start());
  EXPECT_TRUE(brief.IsRunning());
  // Waits up to 5 s (500 × 10 ms) for the 1-second lifetime to end on its own.
  for (int i = 0; i < 500 && brief.IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(brief.IsRunning());
  HttpClient client;
  // Once the server has ended, connections are refused.
  EXPECT_EQ(client.getSynchronous(brief.Url("/")).error, HttpError::kCannotConnect);

  SchoolPlatformServer stopped;
  ASSERT_TRUE(stopped.Start());
  Reply slow = Reply::Json("{}");
  slow.delay = std::chrono::seconds(30);
  stopped.SetReply("/slow", slow);
  // This request waits on the 30-second delay. WaitForRequests ensures it has arrived before Stop.
  std::thread waiting([&] { client.getSynchronous(stopped.Url("/slow")); });
  ASSERT_TRUE(stopped.WaitForRequests("/slow", 1));
  stopped.Stop();  // does not wait out the delay
  // A second Stop has no further effect.
  stopped.Stop();
  // Joining shows that the pending request ends without waiting out the delay.
  waiting.join();
  EXPECT_FALSE(stopped.IsRunning());
}

}  // namespace
}  // namespace kovo
