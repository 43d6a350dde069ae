// The public-service bridge without a web engine: the typed-entry decoding,
// the answer call text, the lenient Base64 and the operation ids as tables;
// the bridge web view over the headless engine (notices, pulls, answers,
// documents); the page controller and the token handlers with a fake client
// library; the authorization prompt's layout.
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/PublicService/KVJSBridgeWebView.h"
#include "KovoIMLib/PublicService/KVJSPublicServiceEnableHandler.h"
#include "KovoIMLib/PublicService/KVPublicServiceAuthorizationViewController.h"
#include "KovoIMLib/PublicService/KVPublicServiceDataSource.h"
#include "KovoIMLib/PublicService/KVPublicServiceWebViewController.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/ActionSheet.h"
#include "platform/AlertPanel.h"
#include "platform/BarButtonItem.h"
#include "platform/Button.h"
#include "platform/HeadlessWebView.h"
#include "platform/WebViewHost.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Log.h"
#include "platform/NavigationBar.h"
#include "platform/NavigationController.h"
#include "platform/ProgressView.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/View.h"
#include "tests/imlib/KVJSValueText.h"
#include "tests/platform/TempHome.h"

namespace {

using kovo::Json;
using Lines = std::vector<std::string>;

// Base64 text of a PNG of the given size, for image entries that must decode into a real picture.
std::string PngBase64(int width, int height) {
  return KVUtilities::base64EncodedStringFrom(kovo::Image(width, height).encodePng());
}

// ---- tables ----

TEST(PublicServiceBridgeTables, TypedEntriesDecode) {
  // Each entry is wrapped in an array so that a bare string entry also parses. The result of
  // translateObject is compared as its Describe text. Numbers always print with a decimal point
  // (-20 as -20.0), and text that is no number reads 0. Array elements are ordered by their objN
  // index, not by member order, and a missing index fails the whole array.
  const std::string png = PngBase64(3, 2);
  struct Case {
    std::string entry;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"type":"string","value":"say \"hi\""})", "s:say \"hi\""},
      {R"({"type":"number","value":"1.5"})", "n:1.5"},
      {R"({"type":"number","value":"-20"})", "n:-20.0"},
      {R"({"type":"number","value":"abc"})", "n:0.0"},  // no number reads 0
      {R"({"type":"boolean","value":"true"})", "b:true"},
      {R"({"type":"boolean","value":"false"})", "b:false"},
      {R"({"type":"image","value":")" + png + R"("})", "img:3x2"},
      {R"({"type":"image","value":"not base64!"})", "none"},
      {R"({"type":"image","value":"aGVsbG8="})", "none"},  // decodes, but is no picture
      {R"({"type":"array","value":{"obj0":{"type":"number","value":"1.5"},"obj1":{"type":"boolean","value":"false"}}})",
       "[n:1.5,b:false]"},
      {R"({"type":"array","value":{"obj1":{"type":"string","value":"b"},"obj0":{"type":"string","value":"a"}}})",
       "[s:a,s:b]"},  // by index, not by member order
      {R"({"type":"array","value":{"obj0":{"type":"array","value":{"obj0":{"type":"string","value":"in"}}},
          "obj1":{"type":"array","value":{}}}})",
       "[[s:in],[]]"},
      {R"({"type":"array","value":{"obj0":{"type":"object","value":"null"},"obj1":{"type":"string","value":"x"}}})",
       "[-,s:x]"},  // an element without value keeps its place
      {R"({"type":"array","value":{"obj0":{"type":"string","value":"a"},"obj2":{"type":"string","value":"c"}}})",
       "none"},  // a gap
      {R"({"type":"array","value":"obj0"})", "none"},
      {R"({"type":"object","value":"[object Object]"})", "none"},
      {R"({"type":"function","value":"function () {}"})", "none"},
      {R"({"type":"string"})", "none"},
      {R"({"value":"x"})", "none"},
      {R"({"type":"string","value":5})", "none"},
      {R"("string")", "none"},
  };
  for (const Case& c : cases) {
    std::optional<Json> entry = kovo::JsonText::parse("[" + c.entry + "]");
    ASSERT_TRUE(entry) << c.entry;
    // Describe of an empty optional is "none", so every failing entry shows up the same way.
    EXPECT_EQ(Describe(KVJSBridgeWebView::translateObject((*entry)[0])), c.expected) << c.entry;
  }
  // An entry without value leaves the rest of the message whole.
  Json message = Json::parse(R"({"task":{"type":"string","value":"config"},"bad":{"type":"object","value":"x"},
                                 "n":{"type":"number","value":"3"}})");
  // The entry that fails to translate is dropped while the others stay, and the described keys
  // come out sorted. A JSON array instead of an object yields an empty dictionary.
  EXPECT_EQ(Describe(KVJSBridgeWebView::translateDictionary(message)), "n=n:3.0 task=s:config");
  EXPECT_TRUE(KVJSBridgeWebView::translateDictionary(Json::array()).empty());
}

// answerScript writes the id, then 1 or 0 for doDelete, then the answer JSON dumped with sorted
// keys and wrapped as a string literal. Both nullopt and an empty object give "". Quotes and
// backslashes are escaped twice, once by JSON and once by the literal, so the page's text cannot
// close the literal. An invalid UTF-8 byte becomes U+FFFD (EF BF BD).
TEST(PublicServiceBridgeTables, AnswersAreJsonStringLiterals) {
  struct Case {
    std::string id;
    std::optional<Json> answer;
    bool doDelete;
    std::string script;
  };
  const Case cases[] = {
      {"3", Json{{"status", "success"}}, true, R"(KVJSBridge_retResultForObjectWithId(3,1,"{\"status\":\"success\"}"))"},
      {"3", Json::object(), false, R"(KVJSBridge_retResultForObjectWithId(3,0,""))"},
      {"0", std::nullopt, true, R"(KVJSBridge_retResultForObjectWithId(0,1,""))"},
      {"12", Json{{"status", "success"}, {"data", {{"token", "it's a \\ \"token\"'); alert(1); ('"}}}}, true,
       R"(KVJSBridge_retResultForObjectWithId(12,1,"{\"data\":{\"token\":\"it's a \\\\ \\\"token\\\"'); alert(1); ('\"},\"status\":\"success\"}"))"},
      {"4", Json{{"t", "a\nb\u2028c\u2029d</script>"}}, true,
       R"(KVJSBridge_retResultForObjectWithId(4,1,"{\"t\":\"a\\nb\u2028c\u2029d</script>\"}"))"},
      {"5", Json{{"t", "bad \xff byte"}}, true, "KVJSBridge_retResultForObjectWithId(5,1,\"{\\\"t\\\":\\\"bad \xEF\xBF\xBD byte\\\"}\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KVJSBridgeWebView::answerScript(c.id, c.answer, c.doDelete), c.script) << c.script;
  }
  // The separators stand escaped in the literal itself, never raw.
  EXPECT_EQ(KVJSBridgeWebView::javaScriptStringLiteral("x\u2028y\u2029"), R"("x\u2028y\u2029")");
  EXPECT_EQ(KVJSBridgeWebView::javaScriptStringLiteral("'\"\\\t"), R"("'\"\\\t")");
}

// Whitespace and "=" are skipped wherever they stand. A final group of two or three characters
// decodes without padding, while a single leftover character fails. Characters outside the
// standard alphabet, "-" and non-ASCII bytes among them, fail. A nullopt input throws
// invalid_argument instead of returning no result.
TEST(PublicServiceBridgeTables, LenientBase64) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> bytes;  // none: no result
  };
  const Case cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},
      {"aGV s\nbG\t8=", "hello"},
      {"a=G=V=s=b=G=8", "hello"},
      {"aGVsbG8h", "hello!"},
      {"aGVsbG8hI", std::nullopt},  // one character after the last full group
      {"aGVs*bG8=", std::nullopt},
      {"aGVsbG8-", std::nullopt},  // not the URL alphabet
      {"aGVsbG8\xc3\xa9", std::nullopt},
      {"====", ""},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<uint8_t>> out = KVJSBridgeWebView::dataWithBase64EncodedString(c.text);
    if (!c.bytes) {
      // Dereferencing c.text is valid here because every case in the table has a text; only the
      // separate nullopt check follows the loop.
      EXPECT_FALSE(out) << *c.text;
    } else {
      ASSERT_TRUE(out) << *c.text;
      EXPECT_EQ(std::string(out->begin(), out->end()), *c.bytes) << *c.text;
    }
  }
  EXPECT_THROW(KVJSBridgeWebView::dataWithBase64EncodedString(std::nullopt), std::invalid_argument);
}

TEST(PublicServiceBridgeTables, OnlyDecimalOperationIdsOfTheNoticePrefix) {
  struct Case {
    std::string address;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"kvjsbridge://PUBLIC_SERVICE?operationId=7", "7"},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=0", "0"},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=123456789012345", "123456789012345"},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=1234567890123456", std::nullopt},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=007", std::nullopt},  // an octal literal in script
      {"kvjsbridge://PUBLIC_SERVICE?operationId=-1", std::nullopt},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=1e3", std::nullopt},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=1);alert(1", std::nullopt},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=1&x=2", std::nullopt},
      {"kvjsbridge://PUBLIC_SERVICE?operationId=", std::nullopt},
      {"kvjsbridge://PUBLIC_SERVICE?operationId= 1", std::nullopt},
      {"KVJSBRIDGE://PUBLIC_SERVICE?operationId=1", std::nullopt},
      {"http://example.test/?operationId=1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KVJSBridgeWebView::getJSNotificationId(c.address), c.id) << c.address;
}

// ---- the bridge web view over the headless engine ----

// Plays a page in the headless engine: the messages the pull hands out by
// operation id (each once), and the title.
class FakePage {
 public:
  // The responder answers the pull script KVJSBridge_getJsonStringForObjectWithId(<id>) with the
  // stored message and erases it, so a second pull gets "". An unknown id also gets "".
  // document.title gets `title`, and every other script gets a null result.
  void attach(kovo::HeadlessWebView& engine) {
    engine.setScriptResponder([this](const std::string& script) {
      const std::string pull = "KVJSBridge_getJsonStringForObjectWithId(";
      if (script.rfind(pull, 0) == 0) {
        // The id is taken as everything between the prefix and the final character, which the
        // bridge's pull script closes with ")".
        std::string id = script.substr(pull.size(), script.size() - pull.size() - 1);
        auto found = messages.find(id);
        if (found == messages.end()) return kovo::ScriptResult::success("");
        std::string text = found->second;
        messages.erase(found);
        return kovo::ScriptResult::success(text);
      }
      if (script == "document.title") return kovo::ScriptResult::success(title);
      return kovo::ScriptResult::success(nullptr);
    });
  }
  // Stores the message of operation `id` from (name, type, value) entries.
  void store(const std::string& id, const Json& entries) { messages[id] = entries.dump(); }

  std::map<std::string, std::string> messages;
  std::string title;
};

// A message holding one string entry, "task", the entry the page's operations are told apart by.
Json Task(const std::string& task) { return Json{{"task", {{"type", "string"}, {"value", task}}}}; }

// Records each delivered message as "<id> <described dictionary>" and each navigation URL it is
// asked about, answering every navigation with `policy`.
class RecordingBridgeDelegate : public KVJSBridgeWebViewDelegate {
 public:
  void webView(KVJSBridgeWebView&, const KVJSDictionary& dictionary, const std::string& id) override {
    received.push_back(id + " " + Describe(dictionary));
  }
  kovo::NavigationPolicy decidePolicy(kovo::WebView&, const kovo::NavigationAction& action) override {
    asked.push_back(action.url);
    return policy;
  }
  kovo::NavigationPolicy policy = kovo::NavigationPolicy::kAllow;
  Lines received;
  Lines asked;
};

// Every bridge view made during a test gets a fresh headless engine, wired to the one FakePage and
// kept in engines_, and log lines are captured. TearDown removes the factory, the log sink, the
// client services, the alerts and any pending main-loop work, so none of it reaches the next test.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KVJSBridgeWebView::setEngineFactory([this] {
      auto engine = std::make_shared<kovo::HeadlessWebView>();
      page_.attach(*engine);
      engines_.push_back(engine);
      return engine;
    });
    kovo::SetLogSinkForTesting([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override {
    kovo::SetLogSinkForTesting({});
    KVJSBridgeWebView::setEngineFactory({});
    KVJSPublicServiceEnableHandler::setClientServicesForTesting({});
    kovo::AlertPanel::resetForTesting();
    kovo::RunLoop::main().resetForTesting();
  }
  // Pulls and answers are queued on the main run loop; this runs that loop until nothing is left.
  void settle() { kovo::RunLoop::main().runUntilIdle(); }
  // The engine of the latest web view.
  kovo::HeadlessWebView& engine() { return *engines_.back(); }
  bool postNotice(const std::string& address, bool mainFrame = true) {
    return engine().postMessage(KVJSBridgeWebView::kMessageHandlerName, address, "http://ps.test", mainFrame);
  }
  // The scripts the latest engine evaluated since the last call.
  Lines scripts() {
    // When a newer engine appears the count starts again from zero, so scripts() never skips or
    // repeats the scripts of one engine.
    if (seenEngine_ != &engine()) seen_ = 0;
    seenEngine_ = &engine();
    const std::vector<std::string>& all = engine().evaluatedScripts();
    Lines out(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  bool logged(const std::string& text) const {
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  FakePage page_;
  std::vector<std::shared_ptr<kovo::HeadlessWebView>> engines_;
  std::vector<std::string> log_;
  size_t seen_ = 0;
  const kovo::HeadlessWebView* seenEngine_ = nullptr;
};

// Without an engine factory of its own the bridge view takes the platform's
// web view (the desktop's engine) and is drawn as any web view host.
TEST(PublicServiceBridgeEngine, ThePlatformsWebViewIsTheEngineByDefault) {
  // This test uses no fixture, so no bridge engine factory is set and make falls back to the
  // WebViewHost factory. Clearing that factory right after make shows that the engine is taken
  // during construction.
  auto platformEngine = std::make_shared<kovo::HeadlessWebView>();
  kovo::WebViewHost::setWebViewFactory([platformEngine] { return platformEngine; });
  std::shared_ptr<KVJSBridgeWebView> view = KVJSBridgeWebView::make({0, 0, 320, 480});
  kovo::WebViewHost::setWebViewFactory({});
  EXPECT_EQ(view->engineShared(), platformEngine);
  std::shared_ptr<kovo::View> asView = view;
  auto* host = dynamic_cast<kovo::WebViewHost*>(asView.get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->webView(), platformEngine);
}

// Pulls go out in the order the notices came, once settle runs the main loop. A message that is
// not JSON still reaches the delegate, with an empty dictionary ("9 ").
TEST_F(BridgeFixture, MainFrameNoticesArePulledDecodedAndDelivered) {
  auto view = KVJSBridgeWebView::make();
  auto delegate = std::make_shared<RecordingBridgeDelegate>();
  view->setDelegate(delegate);
  page_.store("7", Json{{"task", {{"type", "string"}, {"value", "config"}}},
                        {"list", {{"type", "array"}, {"value", {{"obj0", {{"type", "number"}, {"value", "2"}}}}}}}});
  page_.store("8", Task("getToken"));
  page_.messages["9"] = "not json";

  EXPECT_TRUE(postNotice("kvjsbridge://PUBLIC_SERVICE?operationId=7"));
  // A page's own navigation to a notice: refused, and taken when the
  // engine knows the main frame asks.
  kovo::NavigationAction navigation{"kvjsbridge://PUBLIC_SERVICE?operationId=8", kovo::NavigationType::kOther, true};
  // The navigation itself is refused, yet a pull of message 8 follows, so a main-frame navigation
  // to a notice address is handled as a notice.
  EXPECT_EQ(engine().navigate(navigation), kovo::NavigationPolicy::kRefuse);
  postNotice("kvjsbridge://PUBLIC_SERVICE?operationId=9");
  settle();
  EXPECT_EQ(scripts(), (Lines{"KVJSBridge_getJsonStringForObjectWithId(7)", "KVJSBridge_getJsonStringForObjectWithId(8)",
                              "KVJSBridge_getJsonStringForObjectWithId(9)"}));
  EXPECT_EQ(delegate->received, (Lines{"7 list=[n:2.0] task=s:config", "8 task=s:getToken", "9 "}));
  EXPECT_TRUE(delegate->asked.empty());  // notices never reach the delegate's policy
}

// Notices from a sub frame or an unknown frame, ids that are not plain decimal, and a message body
// that is not text are all ignored. None of them causes a pull script, a delivery or a policy
// question, and message 1 stays waiting in the page.
TEST_F(BridgeFixture, NoticesOfSubFramesUnknownFramesAndHostileIdsGetNothing) {
  auto view = KVJSBridgeWebView::make();
  auto delegate = std::make_shared<RecordingBridgeDelegate>();
  view->setDelegate(delegate);
  page_.store("1", Task("config"));

  postNotice("kvjsbridge://PUBLIC_SERVICE?operationId=1", /*mainFrame=*/false);
  kovo::NavigationAction unknownFrame{"kvjsbridge://PUBLIC_SERVICE?operationId=1", kovo::NavigationType::kOther,
                                      std::nullopt};
  EXPECT_EQ(engine().navigate(unknownFrame), kovo::NavigationPolicy::kRefuse);
  kovo::NavigationAction subFrame{"kvjsbridge://PUBLIC_SERVICE?operationId=1", kovo::NavigationType::kOther, false};
  EXPECT_EQ(engine().navigate(subFrame), kovo::NavigationPolicy::kRefuse);
  for (const char* hostile : {"1);document.title='x'//", "01", "-1", "1.0", "Infinity", ""}) {
    postNotice(std::string("kvjsbridge://PUBLIC_SERVICE?operationId=") + hostile);
    kovo::NavigationAction action{std::string("kvjsbridge://PUBLIC_SERVICE?operationId=") + hostile,
                                  kovo::NavigationType::kOther, true};
    EXPECT_EQ(engine().navigate(action), kovo::NavigationPolicy::kRefuse);
  }
  // A JSON object as the message body instead of the address text.
  engine().postMessage(KVJSBridgeWebView::kMessageHandlerName, Json{{"operationId", 1}}, "http://ps.test", true);
  settle();
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(delegate->received.empty());
  EXPECT_TRUE(delegate->asked.empty());
  EXPECT_EQ(page_.messages.count("1"), 1u);  // still waiting in the page
}

// Without a bridge delegate other navigations are allowed. With one, its policy decides them and
// it is asked with the URL.
TEST_F(BridgeFixture, OtherNavigationsAreTheBridgeDelegatesToDecide) {
  auto view = KVJSBridgeWebView::make();
  kovo::NavigationAction link{"http://ps.test/next", kovo::NavigationType::kLinkClicked, true};
  EXPECT_EQ(engine().navigate(link), kovo::NavigationPolicy::kAllow);  // no bridge delegate

  auto delegate = std::make_shared<RecordingBridgeDelegate>();
  delegate->policy = kovo::NavigationPolicy::kRefuse;
  view->setDelegate(delegate);
  EXPECT_EQ(engine().navigate(link), kovo::NavigationPolicy::kRefuse);
  EXPECT_EQ(delegate->asked, Lines{"http://ps.test/next"});

  // A delegate that is no bridge delegate changes nothing.
  view->setDelegate(std::make_shared<kovo::WebViewDelegate>());
  // A plain WebViewDelegate is not taken: both getters still return the earlier bridge delegate.
  EXPECT_EQ(view->delegate(), delegate);
  EXPECT_EQ(view->bridgeDelegate(), delegate);
}

// Answers from any thread are queued on the main run loop in call order and are only evaluated
// when that loop runs. An id that is not plain decimal is dropped. The log names the operation but
// never the answer's content.
TEST_F(BridgeFixture, AnswersGoOutOnTheMainQueueInOrderWithoutTheirText) {
  auto view = KVJSBridgeWebView::make();
  std::thread other([&] {
    view->sendResultEventWithCallbackId("3", Json{{"status", "success"}}, true);
    view->sendResultEventWithCallbackId("3", Json{{"status", "success"}, {"data", {{"token", "s3cr3t-token"}}}},
                                        false);
  });
  other.join();
  view->sendResultEventWithCallbackId("4", Json::object(), false);
  // This id is dropped before anything is queued, so no third answer for operation 4 appears.
  view->sendResultEventWithCallbackId("4); alert(1", Json{{"status", "success"}}, true);  // refused
  EXPECT_TRUE(scripts().empty());  // nothing before the main queue runs
  settle();
  EXPECT_EQ(scripts(), (Lines{R"(KVJSBridge_retResultForObjectWithId(3,1,"{\"status\":\"success\"}"))",
                              R"(KVJSBridge_retResultForObjectWithId(3,0,"{\"data\":{\"token\":\"s3cr3t-token\"},\"status\":\"success\"}"))",
                              R"(KVJSBridge_retResultForObjectWithId(4,0,""))"}));
  EXPECT_FALSE(logged("s3cr3t"));
  EXPECT_FALSE(logged("success"));
  EXPECT_TRUE(logged("answer to bridge operation 3 queued"));
}

// document() changes with each load. An answer bound to a document is dropped once the view has
// moved on to another one, while an answer bound to no document always goes through.
TEST_F(BridgeFixture, NothingCrossesFromOneDocumentToTheNext) {
  auto view = KVJSBridgeWebView::make();
  auto delegate = std::make_shared<RecordingBridgeDelegate>();
  view->setDelegate(delegate);
  engine().setFinishesLoads(true);
  engine().loadRequest(kovo::WebRequest("http://ps.test/a"));
  settle();
  const uint64_t first = view->document();
  // Discards the scripts evaluated so far, so the next comparison sees only the answers.
  scripts();

  // An answer meant for the first document that comes while the next one
  // loads is dropped; one for any document goes through.
  engine().loadRequest(kovo::WebRequest("http://ps.test/b"));
  view->sendResultEventWithCallbackId("0", Json{{"status", "success"}}, true, first);
  view->sendResultEventWithCallbackId("1", Json{{"status", "success"}}, true);
  settle();
  EXPECT_NE(view->document(), first);
  EXPECT_EQ(scripts(), (Lines{R"(KVJSBridge_retResultForObjectWithId(1,1,"{\"status\":\"success\"}"))"}));

  // A message pulled while the next document took over is not delivered.
  page_.store("2", Task("config"));
  // Without a responder the pull stays unanswered, so the test can answer it itself after the next
  // load has begun.
  engine().setScriptResponder(nullptr);
  postNotice("kvjsbridge://PUBLIC_SERVICE?operationId=2");
  engine().loadRequest(kovo::WebRequest("http://ps.test/c"));
  settle();
  // answerScript returns true, which shows the pull was still waiting. The delegate still receives
  // nothing because the document changed while it waited.
  EXPECT_TRUE(engine().answerScript(kovo::ScriptResult::success(Task("config").dump())));
  EXPECT_TRUE(delegate->received.empty());
}

// ---- the page controller and the token handlers ----

// The application's data source: scripted answers, every question recorded.
class FakeDataSource : public KVPublicServiceDataSource {
 public:
  // Records each consent question as "type/id/name". It answers at once with needsConsent, unless
  // holdQuestion is set, in which case the completion is kept for the test to call later.
  void isNeedAuthorizationForPublicServiceType(uint64_t type, const std::string& id, const std::string& name,
                                               std::function<void(bool)> completion) override {
    questions.push_back(std::to_string(type) + "/" + id + "/" + name);
    if (holdQuestion) {
      heldQuestion = std::move(completion);
    } else {
      completion(needsConsent);
    }
  }
  // Counts the details requests and answers with `details`, where nullopt means no details. With
  // holdDetails set it keeps the completion instead.
  void getCurrentUserDetailInfoWithCompletion(std::function<void(std::optional<Json>)> completion) override {
    ++detailRequests;
    if (holdDetails) {
      heldDetails = std::move(completion);
    } else {
      completion(details);
    }
  }
  bool needsConsent = true;
  bool holdDetails = false;
  std::function<void(std::optional<Json>)> heldDetails;
  bool holdQuestion = false;
  std::function<void(bool)> heldQuestion;
  std::optional<Json> details = Json{{"nick", "小明"}};
  Lines questions;
  int detailRequests = 0;
};

// A data source that does not implement the consent question.
class PlainDataSource : public KVPublicServiceDataSource {
 public:
  // Only the details method is overridden, so the base class's consent question applies. The test
  // using this class sees no prompt and no stored consent.
  void getCurrentUserDetailInfoWithCompletion(std::function<void(std::optional<Json>)> completion) override {
    completion(Json{{"nick", "x"}});
  }
};

// One captured upload call, with the callbacks the test invokes to finish it when and how it
// chooses.
struct Upload {
  std::string name;
  std::string data;
  std::function<void(const std::string&)> success;
  std::function<void(int, const std::string&)> error;
};

// A profile with type, id and name set, leaving its other fields unset.
std::shared_ptr<KVPublicServiceProfile> Account(uint64_t type, const std::string& id, const std::string& name) {
  auto account = std::make_shared<KVPublicServiceProfile>();
  account->publicServiceType = type;
  account->publicServiceId = id;
  account->name = name;
  return account;
}

// The enabling handler's client services point at the fake data source, record into uploads_, and
// name user_ as the signed-in user. User defaults are reset around each test, so stored consent
// always starts empty.
class ControllerFixture : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    kovo::UserDefaults::resetStandardForTesting();
    dataSource_ = std::make_shared<FakeDataSource>();
    KVJSPublicServiceEnableHandler::ClientServices services;
    services.dataSource = [this] { return dataSource_; };
    services.uploadUserInfo = [this](const std::string& name, const std::string& data,
                                     std::function<void(const std::string&)> success,
                                     std::function<void(int, const std::string&)> error) {
      uploads_.push_back(Upload{name, data, std::move(success), std::move(error)});
    };
    services.currentUserId = [this] { return user_; };
    KVJSPublicServiceEnableHandler::setClientServicesForTesting(services);
  }
  // The controllers are released before the base TearDown clears the client services they use.
  void TearDown() override {
    navigation_.reset();
    controller_.reset();
    BridgeFixture::TearDown();
    kovo::UserDefaults::resetStandardForTesting();
  }
  // Opens the page inside a navigation controller and lets it load.
  void open(std::shared_ptr<KVPublicServiceProfile> account, const std::string& url = "http://ps.test/page") {
    controller_ = std::make_shared<KVPublicServiceWebViewController>(url, account);
    navigation_ = kovo::NavigationController::withRootViewController(controller_);
    // view() makes the page's bridge view, and with it the engine that engine() then names. The
    // loads finish, and the scripts of the load are discarded, so send() sees only its own.
    controller_->view();
    engine().setFinishesLoads(true);
    settle();
    scripts();
  }
  // The page sends the operation `id`; the answers evaluated meanwhile.
  Lines send(const std::string& id, const Json& entries) {
    page_.store(id, entries);
    postNotice("kvjsbridge://PUBLIC_SERVICE?operationId=" + id);
    settle();
    return answers();
  }
  // Settles first so queued answers are evaluated, then keeps only answer calls, dropping pulls
  // and title reads.
  Lines answers() {
    settle();
    Lines out;
    for (const std::string& script : scripts()) {
      if (script.rfind("KVJSBridge_retResultForObjectWithId(", 0) == 0) out.push_back(script);
    }
    return out;
  }
  // The authorization prompt presented over the navigation controller, or null when none is shown.
  std::shared_ptr<KVPublicServiceAuthorizationViewController> prompt() {
    return std::dynamic_pointer_cast<KVPublicServiceAuthorizationViewController>(
        navigation_->presentedViewController());
  }
  // Finds the visible button by its title. A touch-down alone triggers it, and settle then runs
  // what it queued.
  void tap(const std::string& title) {
    auto button = std::dynamic_pointer_cast<kovo::Button>(prompt()->view()->findVisibleByText(title));
    ASSERT_TRUE(button) << title;
    button->sendActionsForControlEvents(kovo::kControlEventTouchDown);  // no lift needed
    settle();
  }
  // The stored consent dictionary, or null Json when nothing is stored.
  Json consent() { return kovo::UserDefaults::standard().objectForKey("kv_mp_auth_dict").value_or(Json()); }
  // The consent dictionary holding `decisions` as the signed-in user's, and
  // `legacy` at its top level (stored for no user).
  Json ConsentOf(const Json& decisions, Json legacy = Json::object()) const {
    legacy["users"] = Json{{*user_, decisions}};
    return legacy;
  }

  // The answer script expected for a success: doDelete 1 and the JSON wrapped as the bridge wraps
  // it.
  static std::string Answer(const std::string& id, const std::string& json) {
    return "KVJSBridge_retResultForObjectWithId(" + id + ",1," + KVJSBridgeWebView::javaScriptStringLiteral(json) +
           ")";
  }

  kovo::TempHome home_;
  std::shared_ptr<FakeDataSource> dataSource_;
  std::optional<std::string> user_ = "alice";  // the signed-in user
  std::vector<Upload> uploads_;
  std::shared_ptr<KVPublicServiceWebViewController> controller_;
  std::shared_ptr<kovo::NavigationController> navigation_;
};

// Answer text of a failed step.
const char kError[] = R"({"status":"error"})";
// Answer text of a getToken for an account the signed-in user refused before, with code -1.
const char kRefusedBefore[] = R"({"data":{"code":-1,"msg":"用户不同意"},"status":"error"})";

// The controller adds one main-frame-only user script that holds the answer function and loads the
// URL once. It shows the page's title as the navigation title and a finished progress bar as wide
// as the navigation bar. Choosing Share on the options sheet loads nothing more.
TEST_F(ControllerFixture, LoadsThePageWithTheScriptInEveryDocumentAndShowsItsTitle) {
  page_.title = "Menu";
  open(Account(8, "sdj", "测试号"));
  ASSERT_EQ(engine().userScripts().size(), 1u);
  EXPECT_TRUE(engine().userScripts()[0].mainFrameOnly);
  EXPECT_NE(engine().userScripts()[0].source.find("KVJSBridge_retResultForObjectWithId"), std::string::npos);
  ASSERT_EQ(engine().loads().size(), 1u);
  EXPECT_EQ(engine().loads()[0].url, "http://ps.test/page");
  EXPECT_EQ(controller_->navigationItem().title(), "Menu");
  EXPECT_EQ(controller_->navigationItem().rightBarButtonItem()->title(), "...");
  EXPECT_FLOAT_EQ(controller_->progress()->progress(), 1.0f);
  EXPECT_EQ(controller_->progress()->frame().width, navigation_->navigationBar()->frame().width);

  // The options sheet: texts from the string table (here the keys).
  controller_->navigationItem().rightBarButtonItem()->tap();
  auto sheet = kovo::ActionSheet::topActionSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->buttonTitles(), (Lines{"Share", "Report", "Cancel"}));
  EXPECT_TRUE(sheet->clickButtonTitled("Share"));
  EXPECT_EQ(engine().loads().size(), 1u);
}

TEST_F(ControllerFixture, OnlyHttpAndHttpsPagesLoadAndEveryNavigationWithdrawsTheToken) {
  open(Account(8, "sdj", "测试号"));
  // getToken sent before any "config" answers error.
  EXPECT_EQ(send("0", Task("getToken")), Lines{Answer("0", kError)});  // before "config"
  EXPECT_EQ(send("1", Task("config")), Lines{Answer("1", R"({"status":"success"})")});
  struct Case {
    std::string url;
    kovo::NavigationPolicy policy;
  };
  // A sub-frame navigation to an http or https address, with the scheme matched
  // case-insensitively, is allowed. Every other scheme, the bridge's own scheme with another host
  // included, is refused.
  const Case cases[] = {
      {"https://ps.test/frame", kovo::NavigationPolicy::kAllow},
      {"HTTP://ps.test/frame", kovo::NavigationPolicy::kAllow},
      {"file:///etc/passwd", kovo::NavigationPolicy::kRefuse},
      {"javascript:alert(1)", kovo::NavigationPolicy::kRefuse},
      {"data:text/html,hi", kovo::NavigationPolicy::kRefuse},
      {"tel:123", kovo::NavigationPolicy::kRefuse},
      {"kvjsbridge://OTHER?operationId=1", kovo::NavigationPolicy::kRefuse},
  };
  for (const Case& c : cases) {
    kovo::NavigationAction frame{c.url, kovo::NavigationType::kOther, false};
    EXPECT_EQ(engine().navigate(frame), c.policy) << c.url;
  }
  // A frame loading another address replaced the enabling handler.
  EXPECT_EQ(send("2", Task("getToken")), Lines{Answer("2", kError)});
  EXPECT_TRUE(dataSource_->questions.empty());

  // An empty address loads nothing.
  auto blank = std::make_shared<KVPublicServiceWebViewController>("", nullptr);
  blank->view();
  EXPECT_EQ(engine().loads().size(), 0u);
}

// The top-level entry of no user survives every write. Consent is saved under the signed-in user
// before the upload starts. The upload is named by type and id and carries the details JSON, and
// the token comes back escaped in the answer but never appears in the log.
TEST_F(ControllerFixture, ConsentIsAskedOnceAndKeptPerAccount) {
  kovo::UserDefaults::standard().setObject("kv_mp_auth_dict", Json{{"7old", 2}});
  open(Account(8, "sdj", "测试号"));
  send("0", Task("config"));
  // No answer yet: the getToken waits on the prompt.
  EXPECT_TRUE(send("1", Task("getToken")).empty());
  EXPECT_EQ(dataSource_->questions, Lines{"8/sdj/测试号"});
  ASSERT_TRUE(prompt());
  EXPECT_EQ(prompt()->serviceName(), "测试号");
  tap("确认登陆");
  EXPECT_FALSE(prompt());
  EXPECT_EQ(consent(), ConsentOf({{"8sdj", 1}}, {{"7old", 2}}));  // saved before the token step
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].name, "8sdj");
  EXPECT_EQ(uploads_[0].data, R"({"nick":"小明"})");
  uploads_[0].success("tok'en\"\\");
  EXPECT_EQ(answers(), Lines{Answer("1", R"({"data":{"token":"tok'en\"\\"},"status":"success"})")});
  EXPECT_FALSE(logged("tok'en"));

  // Asked no more for this account.
  send("2", Task("getToken"));
  EXPECT_EQ(dataSource_->questions.size(), 1u);
  ASSERT_EQ(uploads_.size(), 2u);
  uploads_[1].error(20604, "");
  EXPECT_EQ(answers(), Lines{Answer("2", kError)});

  // Another account of the same type is asked on its own; a refusal is
  // kept beside the other decisions, read afresh when the user decides.
  open(Account(8, "other", "另一个"), "http://ps.test/other");
  send("0", Task("config"));
  send("1", Task("getToken"));
  EXPECT_EQ(dataSource_->questions.back(), "8/other/另一个");
  // The stored dictionary changes while the prompt is open. The refusal keeps 9new, so the
  // decision reads the store afresh rather than a copy taken when the prompt opened.
  kovo::UserDefaults::standard().setObject("kv_mp_auth_dict", ConsentOf({{"8sdj", 1}, {"9new", 1}}, {{"7old", 2}}));
  tap("取消登陆");
  EXPECT_EQ(answers(), Lines{Answer("1", kError)});
  EXPECT_EQ(consent(), ConsentOf({{"8sdj", 1}, {"9new", 1}, {"8other", 2}}, {{"7old", 2}}));
  // A getToken for an account refused before answers kRefusedBefore without a question or an
  // upload.
  EXPECT_EQ(send("2", Task("getToken")), Lines{Answer("2", kRefusedBefore)});
  EXPECT_EQ(dataSource_->questions.size(), 2u);
  EXPECT_EQ(uploads_.size(), 2u);
}

// Opened without an account (as getPublicServiceWebViewController opens
// it): the fixed account 8 "sdj", whose consent it shares.
TEST_F(ControllerFixture, APageWithoutAnAccountIsTheFixedAccounts) {
  // With no profile, the question uses the fixed account's name constant.
  open(nullptr);
  EXPECT_EQ(controller_->getPublicServiceType(), 8u);
  EXPECT_EQ(controller_->getPublicServiceId(), "sdj");
  send("0", Task("config"));
  send("1", Task("getToken"));
  EXPECT_EQ(dataSource_->questions, Lines{std::string("8/sdj/") + KVPublicServiceWebViewController::kFixedAccountName});
  ASSERT_TRUE(prompt());
  tap("确认登陆");
  EXPECT_EQ(consent(), ConsentOf({{"8sdj", 1}}));
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].name, "8sdj");
  uploads_[0].success("t");
  EXPECT_EQ(answers(), Lines{Answer("1", R"({"data":{"token":"t"},"status":"success"})")});

  // The account's own page, given, asks no more: the same consent.
  open(Account(8, "sdj", "测试号"));
  send("0", Task("config"));
  send("1", Task("getToken"));
  EXPECT_EQ(dataSource_->questions.size(), 1u);
  EXPECT_EQ(uploads_.size(), 2u);
}

// A decision is the user's who took it: one stored for no user (as earlier
// versions stored them) answers for nobody, one user's never answers for
// the next, and one taken, or whose user's details come, after another
// user signed in uploads nothing.
TEST_F(ControllerFixture, ConsentIsEachUsersOwn) {
  // A decision stored at the top level, for no user, does not spare alice the prompt.
  kovo::UserDefaults::standard().setObject("kv_mp_auth_dict", Json{{"8sdj", 1}});
  open(Account(8, "sdj", "测试号"));
  send("0", Task("config"));
  send("1", Task("getToken"));
  ASSERT_TRUE(prompt());
  tap("确认登陆");
  ASSERT_EQ(uploads_.size(), 1u);

  // bob is prompted despite alice's decision, and his refusal is stored under him as 2.
  user_ = "bob";
  EXPECT_TRUE(send("2", Task("getToken")).empty());
  ASSERT_TRUE(prompt()) << "alice's decision answered for bob";
  EXPECT_EQ(uploads_.size(), 1u);
  tap("取消登陆");
  EXPECT_EQ(answers(), Lines{Answer("2", kError)});

  // carol's decision, taken after the user changed to dave, is stored under carol but answers
  // error and uploads nothing.
  user_ = "carol";
  send("3", Task("getToken"));
  ASSERT_TRUE(prompt());
  user_ = "dave";
  tap("确认登陆");
  EXPECT_EQ(answers(), Lines{Answer("3", kError)});
  EXPECT_EQ(uploads_.size(), 1u) << "uploaded on carol's decision while dave was signed in";
  EXPECT_EQ(consent(), (Json{{"8sdj", 1},
                             {"users",
                              {{"alice", {{"8sdj", 1}}}, {"bob", {{"8sdj", 2}}}, {"carol", {{"8sdj", 1}}}}}}));

  // Each is held to their own.
  user_ = "alice";
  // alice, who agreed, uploads without a question, while bob gets the refusal answer without a
  // prompt.
  send("4", Task("getToken"));
  user_ = "bob";
  EXPECT_EQ(send("5", Task("getToken")), Lines{Answer("5", kRefusedBefore)});
  EXPECT_FALSE(prompt());
  EXPECT_EQ(uploads_.size(), 2u);
  EXPECT_EQ(dataSource_->questions.size(), 3u);

  // Details that arrive after the user changed give an error and no upload.
  dataSource_->holdDetails = true;
  user_ = "alice";
  EXPECT_TRUE(send("6", Task("getToken")).empty());
  ASSERT_TRUE(dataSource_->heldDetails);
  user_ = "erin";
  dataSource_->heldDetails(Json{{"nick", "erin"}});
  EXPECT_EQ(answers(), Lines{Answer("6", kError)});
  EXPECT_EQ(uploads_.size(), 2u) << "erin's details uploaded on alice's decision";
}

// A "config" that comes while the prompt is open replaces the handler. The decision is still
// stored, but the replaced handler neither uploads nor answers.
TEST_F(ControllerFixture, AReplacedHandlerAnswersNothingButTheDecisionIsStored) {
  open(Account(8, "sdj", "测试号"));
  send("0", Task("config"));
  send("1", Task("getToken"));
  ASSERT_TRUE(prompt());
  EXPECT_EQ(send("2", Task("config")), Lines{Answer("2", R"({"status":"success"})")});
  tap("确认登陆");
  EXPECT_EQ(consent(), ConsentOf({{"8sdj", 1}}));
  EXPECT_TRUE(uploads_.empty());
  EXPECT_TRUE(answers().empty());

  // Waiting for the data source's answer, or for the upload, ends the same.
  dataSource_->holdQuestion = true;
  open(Account(8, "held", "h"), "http://ps.test/held");
  send("0", Task("config"));
  send("1", Task("getToken"));
  send("2", Task("config"));
  // Answered after the handler was replaced: no prompt appears and nothing is answered.
  dataSource_->heldQuestion(true);
  settle();
  EXPECT_FALSE(prompt());
  EXPECT_TRUE(answers().empty());

  send("3", Task("getToken"));
  send("4", Task("config"));
  // With no consent needed, a current handler would request details; the replaced one does not, so
  // no upload appears.
  dataSource_->heldQuestion(false);
  settle();
  ASSERT_EQ(uploads_.size(), 0u);  // the replaced handler never asked for details
  send("5", Task("getToken"));
  // Answered while this handler is still current, so the upload starts.
  dataSource_->heldQuestion(false);
  settle();
  ASSERT_EQ(uploads_.size(), 1u);
  send("6", Task("config"));
  // The upload finishes after another "config" replaced the handler, and nothing is answered.
  uploads_[0].success("late");
  EXPECT_TRUE(answers().empty());
}

// Each way of failing answers error. An account without an id errors before the data source is
// asked. Missing details error after exactly one request. A missing data source errors without an
// upload. A handler made for another document refuses, logs it, and sends nothing to the page
// shown now.
TEST_F(ControllerFixture, FailuresAnswerError) {
  // An account without an id, no details, no data source, a document that
  // is not the one whose "config" made the handler.
  auto nameless = std::make_shared<KVPublicServiceProfile>();
  nameless->publicServiceType = 8;
  open(nameless);
  send("0", Task("config"));
  EXPECT_EQ(send("1", Task("getToken")), Lines{Answer("1", kError)});
  EXPECT_TRUE(dataSource_->questions.empty());

  open(Account(8, "sdj", "测试号"));
  send("0", Task("config"));
  dataSource_->needsConsent = false;
  dataSource_->details = std::nullopt;
  EXPECT_EQ(send("1", Task("getToken")), Lines{Answer("1", kError)});
  EXPECT_EQ(dataSource_->detailRequests, 1);

  KVJSPublicServiceEnableHandler::ClientServices none;
  none.dataSource = [] { return std::shared_ptr<KVPublicServiceDataSource>(); };
  none.uploadUserInfo = [](const std::string&, const std::string&, std::function<void(const std::string&)>,
                           std::function<void(int, const std::string&)>) { ADD_FAILURE() << "uploaded"; };
  KVJSPublicServiceEnableHandler::setClientServicesForTesting(none);
  EXPECT_EQ(send("2", Task("getToken")), Lines{Answer("2", kError)});

  // The document number one below the current one stands for a "config" that came from an earlier
  // page.
  auto stale = std::make_shared<KVJSPublicServiceEnableHandler>(controller_, controller_->currentDocument() - 1);
  stale->getToken("3");
  EXPECT_TRUE(logged("getToken 3 refused: \"config\" came from another page"));
  EXPECT_TRUE(answers().empty());  // and the refusal is not sent to the page shown now
}

TEST_F(ControllerFixture, ADataSourceWithoutTheConsentQuestionIsNeverAsked) {
  auto plain = std::make_shared<PlainDataSource>();
  // Starts from the fixture's services and swaps only the data source.
  KVJSPublicServiceEnableHandler::ClientServices services = KVJSPublicServiceEnableHandler::clientServices();
  services.dataSource = [plain] { return plain; };
  KVJSPublicServiceEnableHandler::setClientServicesForTesting(services);
  open(Account(8, "sdj", "测试号"));
  send("0", Task("config"));
  send("1", Task("getToken"));
  EXPECT_FALSE(prompt());
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].data, R"({"nick":"x"})");
  EXPECT_EQ(consent(), Json());
}

// A null dataSource function makes the handler use the data source set on the client library.
// Clearing that and resetting the singleton afterwards keeps it out of later tests.
TEST_F(ControllerFixture, TheClientLibrarysDataSourceIsAsked) {
  KVJSPublicServiceEnableHandler::ClientServices services = KVJSPublicServiceEnableHandler::clientServices();
  services.dataSource = nullptr;  // the client library's own
  KVJSPublicServiceEnableHandler::setClientServicesForTesting(services);
  KVIMClient::sharedKVIMClient().setPublicServiceDataSource(dataSource_);
  open(Account(7, "app", "应用号"));
  send("0", Task("config"));
  send("1", Task("getToken"));
  EXPECT_EQ(dataSource_->questions, Lines{"7/app/应用号"});
  KVIMClient::sharedKVIMClient().setPublicServiceDataSource(nullptr);
  KVIMClient::resetForTesting();
}

// Outside a navigation controller viewWillAppear records nothing. Inside one, it notes that the
// bar was hidden and shows it. Every viewWillDisappear hides the bar again, including the second
// time, after the test itself showed it.
TEST_F(ControllerFixture, AHiddenNavigationBarShowsWhileThePageIsShown) {
  auto root = std::make_shared<kovo::ViewController>();
  auto navigation = kovo::NavigationController::withRootViewController(root);
  navigation->setNavigationBarHidden(true, false);
  controller_ = std::make_shared<KVPublicServiceWebViewController>("http://ps.test/page", nullptr);
  controller_->viewWillAppear(false);  // outside a navigation controller: nothing
  EXPECT_FALSE(controller_->isHideNavigationBar());
  navigation->pushViewController(controller_, false);
  controller_->viewWillAppear(false);
  EXPECT_TRUE(controller_->isHideNavigationBar());
  EXPECT_FALSE(navigation->isNavigationBarHidden());
  for (int i = 0; i < 2; ++i) {
    controller_->viewWillDisappear(false);
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    navigation->setNavigationBarHidden(false, false);
  }
}

// At width 320 the prompt has four subviews: a header, the permission text, and two buttons, the
// agreeing one first. The first touch-down on the agreeing button reports true and dismisses the
// prompt; a second touch-down reports nothing.
TEST(PublicServicePromptTest, LayoutAtWidth320AndButtonsActOnTouchDown) {
  auto presenter = std::make_shared<kovo::ViewController>();
  std::vector<bool> choices;
  auto prompt = std::make_shared<KVPublicServiceAuthorizationViewController>(
      "测试号", "", [&choices](bool agreed) { choices.push_back(agreed); });
  presenter->presentViewController(prompt, true);
  std::shared_ptr<kovo::View> root = prompt->view();
  ASSERT_EQ(root->bounds().width, 320);
  ASSERT_EQ(root->subviews().size(), 4u);
  const auto& header = root->subviews()[0];
  // 24 wide characters of 16 points wrap into two lines within 260 points.
  EXPECT_EQ(prompt->tipLabel()->frame(), (kovo::Rect{32, 152, 256, 40}));
  EXPECT_EQ(prompt->tipLabel()->text(), "该网页由测试号开发，向其提供以下权限即可继续操作");
  EXPECT_EQ(prompt->tipLabel()->numberOfLines(), 0);
  EXPECT_EQ(prompt->tipLabel()->textColor(), kovo::Color::white());
  // The portrait is 50 points square and centred: (320 - 50) / 2 = 135.
  EXPECT_EQ(prompt->protialView()->frame(), (kovo::Rect{135, 82, 50, 50}));
  // The header is 212 high. The permission text starts 20 below it at 232 and is 30 high, and the
  // buttons start 40 further down at 302.
  EXPECT_EQ(header->frame(), (kovo::Rect{0, 0, 320, 212}));
  EXPECT_EQ(header->backgroundColor(), (kovo::Color{0, 1, 0, 1}));
  EXPECT_EQ(header->subviews().size(), 2u);
  EXPECT_EQ(root->subviews()[1]->frame(), (kovo::Rect{20, 232, 280, 30}));
  EXPECT_EQ(root->subviews()[1]->displayText(), "获取你的公开信息（昵称，头像等)");
  // The two 120-wide buttons stand at 30 and at 170: 30 + 120 + 20 + 120 = 290, which leaves 30
  // points on the right.
  EXPECT_EQ(root->subviews()[2]->frame(), (kovo::Rect{30, 302, 120, 36}));
  EXPECT_EQ(root->subviews()[2]->displayText(), "确认登陆");
  EXPECT_EQ(root->subviews()[3]->frame(), (kovo::Rect{170, 302, 120, 36}));
  EXPECT_EQ(root->subviews()[3]->displayText(), "取消登陆");
  EXPECT_EQ(root->subviews()[3]->cornerRadius(), 5);
  EXPECT_EQ(root->backgroundColor(), kovo::Color::white());

  auto confirm = std::dynamic_pointer_cast<kovo::Button>(root->subviews()[2]);
  confirm->sendActionsForControlEvents(kovo::kControlEventTouchDown);
  EXPECT_EQ(choices, std::vector<bool>{true});
  EXPECT_FALSE(presenter->presentedViewController());
  confirm->sendActionsForControlEvents(kovo::kControlEventTouchDown);  // once only
  EXPECT_EQ(choices.size(), 1u);
  // This test has no fixture TearDown, so it clears the queued main-loop work itself.
  kovo::RunLoop::main().resetForTesting();
}

}  // namespace
