// The public-service pages in the real web engine (WebKitGTK under Xvfb),
// served from loopback sites: the page script's operations and answers,
// consent per account, and what other origins, sub-frames and hostile
// operation ids get (nothing).
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/PublicService/KVJSBridgePageScript.h"
#include "KovoIMLib/PublicService/KVJSBridgeWebView.h"
#include "KovoIMLib/PublicService/KVJSPublicServiceEnableHandler.h"
#include "KovoIMLib/PublicService/KVPublicServiceAuthorizationViewController.h"
#include "KovoIMLib/PublicService/KVPublicServiceDataSource.h"
#include "KovoIMLib/PublicService/KVPublicServiceWebViewController.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Button.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/View.h"
#include "platform/gtk/GLibMainLoop.h"
#include "platform/gtk/WebKitGtkView.h"
#include "tests/imlib/KVJSValueText.h"
#include "tests/platform/TempHome.h"
#include "tests/support/LoopbackSite.h"

namespace {

using kovo::Json;
using Lines = std::vector<std::string>;
// Upper bound for each wait; a wait returns as soon as its condition holds, so passing tests
// finish sooner.
constexpr std::chrono::seconds kWait(20);

// The page side of the tests: send(task, entries, tag) makes one operation
// whose answers are kept in `results` as {tag, answer}.
const char kHarness[] = R"(<script>
window.results = [];
function send(task, entries, tag) {
  var o = new KVJSBridgeObj();
  if (task !== undefined) o.addObject('task', task);
  for (var k in entries) o.addObject(k, entries[k]);
  o.sendBridgeObject(function (answer) { results.push({tag: tag, answer: answer}); });
}
</script>)";

// Every page gets the title PS, which loaded() compares with the navigation title, and the harness
// that defines send and results.
std::string Page(const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>PS</title>" + std::string(kHarness) +
         "</head><body>" + body + "</body></html>";
}

// Records each consent question as type followed by id, so type 8 with id "sdj" becomes "8sdj"; it
// always calls its completion with true, right away.
class FakeDataSource : public KVPublicServiceDataSource {
 public:
  void isNeedAuthorizationForPublicServiceType(uint64_t type, const std::string& id, const std::string&,
                                               std::function<void(bool)> completion) override {
    questions.push_back(std::to_string(type) + id);
    completion(true);
  }
  // Returns a fixed user detail at once, through the completion.
  void getCurrentUserDetailInfoWithCompletion(std::function<void(std::optional<Json>)> completion) override {
    completion(Json{{"nick", "小明"}});
  }
  Lines questions;
};

// Answers every operation with its tag's answer and records what arrived.
class AnsweringDelegate : public KVJSBridgeWebViewDelegate {
 public:
  // Records each operation as its id followed by the dictionary's text form, then lets the test's
  // answer callback respond if one is set.
  void webView(KVJSBridgeWebView& view, const KVJSDictionary& dictionary, const std::string& id) override {
    received.push_back(id + " " + Describe(dictionary));
    if (answer) answer(view, dictionary, id);
  }
  std::function<void(KVJSBridgeWebView&, const KVJSDictionary&, const std::string&)> answer;
  Lines received;
};

class PublicServicePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTK cannot start without a display, so the test is skipped instead of failing.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    ASSERT_TRUE(site_.ok() && other_.ok());
    // The GLib loop is installed so waitFor can pump RunLoop work and web engine callbacks;
    // TearDown uninstalls it.
    loop_ = kovo::GLibMainLoop::install();
    kovo::UserDefaults::resetStandardForTesting();
    // An offscreen window gives the web view a real widget to render into without showing it on
    // screen.
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 480);
    // Each new bridge view gets a fresh engine whose widget replaces any earlier child, since a
    // GtkBin holds at most one child.
    KVJSBridgeWebView::setEngineFactory([this] {
      auto engine = std::make_shared<kovo::WebKitGtkView>();
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) gtk_container_remove(GTK_CONTAINER(window_), child);
      gtk_container_add(GTK_CONTAINER(window_), engine->widget());
      gtk_widget_show_all(window_);
      return engine;
    });
    dataSource_ = std::make_shared<FakeDataSource>();
    KVJSPublicServiceEnableHandler::ClientServices services;
    services.dataSource = [this] { return dataSource_; };
    // Each upload records the account key. The token built from it holds a single quote, double
    // quotes and a backslash, so its escaping into the page is tested. With holdUploads_ set, the
    // success callback is kept in held_ instead.
    services.uploadUserInfo = [this](const std::string& name, const std::string&,
                                     std::function<void(const std::string&)> success,
                                     std::function<void(int, const std::string&)>) {
      uploads_.push_back(name);
      if (holdUploads_) {
        held_.push_back(std::move(success));
      } else {
        success("tok'en \"" + name + "\" \\");
      }
    };
    // A fixed user id; it keys the consent store under "users".
    services.currentUserId = [] { return std::optional<std::string>("alice"); };
    KVJSPublicServiceEnableHandler::setClientServicesForTesting(services);
  }
  void TearDown() override {
    // Controllers, navigations and the bridge are dropped before the window and main loop they use
    // are destroyed.
    controllers_.clear();
    navigations_.clear();
    bridge_.reset();
    KVJSPublicServiceEnableHandler::setClientServicesForTesting({});
    KVJSBridgeWebView::setEngineFactory({});
    if (window_) gtk_widget_destroy(window_);
    if (loop_) loop_->uninstall();
    kovo::RunLoop::main().resetForTesting();
    kovo::UserDefaults::resetStandardForTesting();
  }

  // Pumps the GLib loop until done holds or kWait passes, and returns false on timeout.
  bool waitFor(const std::function<bool()>& done) { return kovo::GLibMainLoop::runUntil(done, kWait); }

  kovo::ScriptResult evaluate(kovo::WebView& engine, const std::string& script) {
    std::optional<kovo::ScriptResult> result;
    // The callback arrives through the main loop, so waitFor must pump it; a timeout gives a
    // failure result instead of hanging.
    engine.evaluateScript(script, [&](const kovo::ScriptResult& r) { result = r; });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); })) << script;
    return result.value_or(kovo::ScriptResult::failure("no answer"));
  }
  // The page's answers so far, as "tag answer" lines.
  Lines results(kovo::WebView& engine) {
    // "|| []" lets a page without the harness answer with an empty list; a failed, non-string or
    // unparsable value gives no lines.
    kovo::ScriptResult value = evaluate(engine, "JSON.stringify(window.results || [])");
    Lines out;
    std::optional<Json> list = value.ok() && value.value.is_string() ? kovo::JsonText::parse(value.value.get<std::string>())
                                                                      : std::nullopt;
    if (!list) return out;
    // A missing tag or answer shows as "?"; for example {tag:'b', answer:''} becomes "b ".
    for (const Json& item : *list) out.push_back(item.value("tag", "?") + " " + item.value("answer", "?"));
    return out;
  }
  // Until the main frame shows `url`, fully loaded.
  bool waitForPage(kovo::WebView& engine, const std::string& url) {
    // Polls by script until the main frame's URL matches exactly and readyState is complete, so
    // the text must be the URL followed by " complete".
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      kovo::ScriptResult state = evaluate(engine, "location.href + ' ' + document.readyState");
      if (state.ok() && state.value == url + " complete") return true;
    }
    return false;
  }
  bool waitForResults(kovo::WebView& engine, size_t count) {
    return waitFor([&] { return results(engine).size() >= count; });
  }

  // A page controller for `account` shown in a navigation controller,
  // once its page has loaded.
  std::shared_ptr<KVPublicServiceWebViewController> open(const std::string& url, uint64_t type,
                                                         const std::string& id) {
    auto account = std::make_shared<KVPublicServiceProfile>();
    account->publicServiceType = type;
    account->publicServiceId = id;
    account->name = "测试号";
    auto controller = std::make_shared<KVPublicServiceWebViewController>(url, account);
    // The navigation controller is kept so a prompt presented over the page can be found by index
    // in prompt().
    navigations_.push_back(kovo::NavigationController::withRootViewController(controller));
    controllers_.push_back(controller);
    // Asking for view() builds the web view; loaded() is then polled until the page is up.
    controller->view();
    EXPECT_TRUE(waitFor([&] { return loaded(*controller); })) << url;
    return controller;
  }
  static bool loaded(KVPublicServiceWebViewController& controller) {
    // Loaded means not loading, a non-empty URL, and the page's PS title copied into the
    // navigation item.
    return !controller.webView()->engine().isLoading() && controller.webView()->engine().url() != "" &&
           controller.navigationItem().title() == "PS";
  }
  std::shared_ptr<KVPublicServiceAuthorizationViewController> prompt(size_t index) {
    // Null until an authorization controller is presented over the navigation controller at that
    // index.
    return std::dynamic_pointer_cast<KVPublicServiceAuthorizationViewController>(
        navigations_.at(index)->presentedViewController());
  }
  void tap(size_t index, const std::string& title) {
    ASSERT_TRUE(waitFor([&] { return prompt(index) != nullptr; })) << "no prompt";
    // The button is found by its visible title and tapped with a touch-down event.
    auto button = std::dynamic_pointer_cast<kovo::Button>(prompt(index)->view()->findVisibleByText(title));
    ASSERT_TRUE(button);
    button->sendActionsForControlEvents(kovo::kControlEventTouchDown);
  }

  static std::string TokenAnswer(const std::string& name) {
    // The same token text the upload stub makes, in a success envelope, for comparing with the
    // page's answer.
    return Json{{"status", "success"}, {"data", {{"token", "tok'en \"" + name + "\" \\"}}}}.dump();
  }

  kovo::TempHome home_;
  KovoTest::LoopbackSite site_;
  KovoTest::LoopbackSite other_;
  std::shared_ptr<kovo::GLibMainLoop> loop_;
  GtkWidget* window_ = nullptr;
  std::shared_ptr<FakeDataSource> dataSource_;
  Lines uploads_;
  // When true, uploads are kept in held_ instead of being answered, so a test can release them
  // later.
  bool holdUploads_ = false;
  std::vector<std::function<void(const std::string&)>> held_;
  std::vector<std::shared_ptr<KVPublicServiceWebViewController>> controllers_;
  std::vector<std::shared_ptr<kovo::NavigationController>> navigations_;
  std::shared_ptr<KVJSBridgeWebView> bridge_;
};

// The plain error answer a page gets for an operation that is refused.
const char kError[] = R"({"status":"error"})";

// Operation ids count from 0 in each document: the first send is "0" and the second "1".
TEST_F(PublicServicePageTest, PageScriptSendsTypedTasksAndReceivesEveryAnswer) {
  // A 3x2 PNG sent as a data URL, so the image entry is described by its size.
  const std::string png = KVUtilities::base64EncodedStringFrom(kovo::Image(3, 2).encodePng());
  site_.page("/typed", Page("<img id='pic' src='data:image/png;base64," + png + "'>"
                            "<script>window.addEventListener('load', function () {"
                            "  send('typed', {n: 1.5, neg: -2, t: true, f: false,"
                            "                 text: 'say \"hi\" \\\\ \\u2028 \\'', list: [1, 'obj', [true, 'x'], undefined],"
                            "                 nothing: undefined, nul: null, pic: document.getElementById('pic')}, 'a');"
                            "  send('second', {}, 'b');"  // the same turn
                            "});</script>"));
  site_.page("/next", Page(""));
  bridge_ = KVJSBridgeWebView::make();
  bridge_->engine().addUserScript(kovo::UserScript{KVJSBridgePageScript(), true});
  auto delegate = std::make_shared<AnsweringDelegate>();
  // Characters that would break a JavaScript string or a script block if inserted unescaped; the
  // answer must come back unchanged.
  const std::string tricky = "it's \"quoted\" \\ \u2028 \u2029 </script>";
  delegate->answer = [&](KVJSBridgeWebView& view, const KVJSDictionary&, const std::string& id) {
    if (id == "0") view.sendResultEventWithCallbackId(id, Json{{"token", tricky}}, true);
    if (id == "1") {  // two answers: the first keeps the operation open
      view.sendResultEventWithCallbackId(id, Json::object(), false);
      view.sendResultEventWithCallbackId(id, Json{{"n", 2}}, true);
      view.sendResultEventWithCallbackId(id, Json{{"n", 3}}, true);  // after doDelete: nobody hears it
    }
  };
  bridge_->setDelegate(delegate);
  kovo::WebView& engine = bridge_->engine();
  engine.loadRequest(kovo::WebRequest(site_.url("/typed")));
  ASSERT_TRUE(waitFor([&] { return delegate->received.size() >= 2; }));
  // Keys whose value is undefined or null are absent, undefined list items show as "-", and
  // numbers arrive as doubles.
  EXPECT_EQ(delegate->received,
            (Lines{"0 f=b:false list=[n:1.0,s:obj,[b:true,s:x],-] n=n:1.5 neg=n:-2.0 pic=img:3x2 t=b:true "
                   "task=s:typed text=s:say \"hi\" \\ \u2028 '",
                   "1 task=s:second"}));
  ASSERT_TRUE(waitForResults(engine, 3));
  Lines answers = results(engine);
  ASSERT_EQ(answers.size(), 3u);
  const std::string tokenAnswer = Json{{"token", tricky}}.dump();
  EXPECT_EQ(answers[0], "a " + tokenAnswer);
  EXPECT_EQ(Json::parse(answers[0].substr(2)).at("token"), tricky);
  // The first answer, which keeps the operation open, reaches the page callback as empty text.
  EXPECT_EQ(answers[1], "b ");
  EXPECT_EQ(answers[2], "b {\"n\":2}");
  const Json cleared = Json::parse("[null, null, null]");
  // After the final answers, the stored object for id 0 and the callbacks for ids 0 and 1 are
  // null, so later answers for them reach nobody.
  EXPECT_EQ(evaluate(engine, "[KVJSBridge_objArray[0], KVJSBridge_bridgeArray[0], KVJSBridge_bridgeArray[1]]").value,
            cleared);

  // Running the script again keeps the counter and what waits for answers.
  evaluate(engine, "send('third', {}, 'c')");
  ASSERT_TRUE(waitFor([&] { return delegate->received.size() >= 3; }));
  // Running the bridge script again must keep KVJSBridge_objCount and the callback still waiting
  // for id 2.
  evaluate(engine, KVJSBridgePageScript());
  EXPECT_EQ(evaluate(engine, "KVJSBridge_objCount").value, 3);
  // Answered from the native side directly, without going through the delegate.
  bridge_->sendResultEventWithCallbackId("2", Json{{"ok", true}}, true);
  ASSERT_TRUE(waitForResults(engine, 4));
  EXPECT_EQ(results(engine).back(), "c {\"ok\":true}");

  // The next document has the script too, counting from 0 again.
  engine.loadRequest(kovo::WebRequest(site_.url("/next")));
  ASSERT_TRUE(waitForPage(engine, site_.url("/next")));
  evaluate(engine, "send('next page', {}, 'd')");
  ASSERT_TRUE(waitFor([&] { return delegate->received.size() >= 4; }));
  // The operation on the new document gets id "0" again.
  EXPECT_EQ(delegate->received.back(), "0 task=s:next page");
}

TEST_F(PublicServicePageTest, ConsentGivenRefusedAndRememberedPerAccount) {
  site_.page("/ps", Page(""));
  auto first = open(site_.url("/ps"), 8, "sdj");
  kovo::WebView& engine = first->webView()->engine();
  evaluate(engine, "send('config', {appId: 'x', timestamp: 1, jsApiList: ['getToken']}, 'config');"
                   "send('getToken', {}, 't1');");
  // The first getToken needs consent, and the prompt is confirmed through its button title.
  tap(0, "确认登陆");
  ASSERT_TRUE(waitForResults(engine, 2));
  EXPECT_EQ(results(engine), (Lines{"config {\"status\":\"success\"}", "t1 " + TokenAnswer("8sdj")}));
  // Consent is stored per current user and account key; this account's 1 is agreement and the
  // refused account below gets 2.
  const Json agreed{{"users", {{"alice", {{"8sdj", 1}}}}}};
  EXPECT_EQ(kovo::UserDefaults::standard().objectForKey("kv_mp_auth_dict"), agreed);
  evaluate(engine, "send('getToken', {}, 't2')");
  ASSERT_TRUE(waitForResults(engine, 3));
  EXPECT_EQ(results(engine).back(), "t2 " + TokenAnswer("8sdj"));
  // The second token used the stored consent, so the data source was asked only once.
  EXPECT_EQ(dataSource_->questions, Lines{"8sdj"});

  // Another account: asked on its own, refused, and refused from then on.
  auto second = open(site_.url("/ps"), 8, "other");
  kovo::WebView& secondEngine = second->webView()->engine();
  evaluate(secondEngine, "send('config', {}, 'config'); send('getToken', {}, 't1');");
  tap(1, "取消登陆");
  ASSERT_TRUE(waitForResults(secondEngine, 2));
  // Refusing on the prompt answers the waiting request with the plain error.
  EXPECT_EQ(results(secondEngine).back(), std::string("t1 ") + kError);
  evaluate(secondEngine, "send('getToken', {}, 't2')");
  ASSERT_TRUE(waitForResults(secondEngine, 3));
  // Later requests from a refused account fail at once with a refusal code, and no new prompt
  // appears.
  EXPECT_EQ(results(secondEngine).back(), R"(t2 {"data":{"code":-1,"msg":"用户不同意"},"status":"error"})");
  const Json both{{"users", {{"alice", {{"8sdj", 1}, {"8other", 2}}}}}};
  EXPECT_EQ(kovo::UserDefaults::standard().objectForKey("kv_mp_auth_dict"), both);

  // The first account's page opened again: remembered, no prompt.
  auto third = open(site_.url("/ps"), 8, "sdj");
  kovo::WebView& thirdEngine = third->webView()->engine();
  evaluate(thirdEngine, "send('config', {}, 'config'); send('getToken', {}, 't1');");
  ASSERT_TRUE(waitForResults(thirdEngine, 2));
  EXPECT_EQ(results(thirdEngine).back(), "t1 " + TokenAnswer("8sdj"));
  EXPECT_EQ(dataSource_->questions, (Lines{"8sdj", "8other"}));
  // Three tokens were uploaded for the agreed account and none for the refused one.
  EXPECT_EQ(uploads_, (Lines{"8sdj", "8sdj", "8sdj"}));
}

TEST_F(PublicServicePageTest, SubFramesAndHostileOperationIdsGetNothing) {
  // The main page holds an operation that was never announced; the frame of
  // another origin tries to have it pulled, by message and by navigation.
  other_.page("/frame", "<script>"
                        "try { window.webkit.messageHandlers.KVJSBridge.postMessage("
                        "  'kvjsbridge://PUBLIC_SERVICE?operationId=0'); } catch (e) {}"
                        "location.href = 'kvjsbridge://PUBLIC_SERVICE?operationId=0';"
                        "</script>");
  // The page plants an object and a callback at index 0 without ever sending them, to see whether
  // a frame can make the native side pull them.
  site_.page("/ps", Page("<script>"
                         "KVJSBridge_objArray[0] = '\"task\": {\"type\": \"string\", \"value\": \"config\"}';"
                         "KVJSBridge_bridgeArray[0] = {retObject: function (a) { results.push({tag: 'stolen', answer: a}); }};"
                         "KVJSBridge_objCount = 1;"
                         "</script><iframe src='" + other_.url("/frame") + "'></iframe>"
                         "<iframe src='data:text/html,<script>parent.postMessage(1, \"*\")</script>'></iframe>"));
  auto controller = open(site_.url("/ps"), 8, "sdj");
  kovo::WebView& engine = controller->webView()->engine();
  // Hostile ids from the main frame itself.
  evaluate(engine, "var h = window.webkit.messageHandlers.KVJSBridge, p = 'kvjsbridge://PUBLIC_SERVICE?operationId=';"
                   "h.postMessage(p + '0);document.title=\"pwned\"//');"
                   "h.postMessage(p + '00'); h.postMessage(p + '-0'); h.postMessage({operationId: 0});"
                   "location.href = p + '0);document.title=\"pwned\"//';");
  // A real operation after all of them: its answer shows they were handled.
  evaluate(engine, "send('getToken', {}, 'main')");
  ASSERT_TRUE(waitForResults(engine, 1));
  // Only the real operation is answered, and with an error, since no config came before getToken.
  EXPECT_EQ(results(engine), Lines{std::string("main ") + kError});
  // The title is unchanged, so none of the injected text ran as script.
  EXPECT_EQ(evaluate(engine, "document.title").value, "PS");
  EXPECT_EQ(evaluate(engine, "typeof KVJSBridge_objArray[0]").value, "string");  // never pulled
  // Nothing reached the upload stub, so no token was produced.
  EXPECT_TRUE(uploads_.empty());
}

TEST_F(PublicServicePageTest, APageOfAnotherOriginGetsNoTokenMeantForThePageBefore) {
  site_.page("/ps", Page(""));
  other_.page("/ps", Page("<script>send('getToken', {}, 'b0'); send('other', {}, 'b1');</script>"));
  holdUploads_ = true;
  // Consent is stored beforehand, so getToken goes straight to upload without a prompt.
  kovo::UserDefaults::standard().setObject("kv_mp_auth_dict",
                                          Json{{"users", {{"alice", {{"8sdj", 1}}}}}});
  auto controller = open(site_.url("/ps"), 8, "sdj");
  kovo::WebView& engine = controller->webView()->engine();
  evaluate(engine, "send('config', {}, 'config'); send('getToken', {}, 'a1');");
  // The upload is held so its answer can be released only after the page has moved.
  ASSERT_TRUE(waitFor([&] { return held_.size() == 1; }));
  // The page goes to another origin while its token is on the way.
  evaluate(engine, "location.href = '" + other_.url("/ps") + "'");
  ASSERT_TRUE(waitForPage(engine, other_.url("/ps")));
  // b0 is answered with an error on the new origin's page; b1, an unknown task, gets no answer.
  ASSERT_TRUE(waitForResults(engine, 1));
  // Releasing the held token after the navigation must not deliver it to the new page.
  held_[0]("secret");
  // "config" of the earlier page does not count here.
  evaluate(engine, "send('getToken', {}, 'b2')");
  ASSERT_TRUE(waitForResults(engine, 2));
  const Lines expected{std::string("b0 ") + kError, std::string("b2 ") + kError};
  EXPECT_EQ(results(engine), expected);
  // b2 started no new upload, because only the earlier page's config had allowed one.
  EXPECT_EQ(held_.size(), 1u);
}

}  // namespace
