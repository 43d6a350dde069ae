/*
 * Drives a real WebKitGtkView, shown in an offscreen GTK window, against two loopback sites of
 * different origins. The suite covers script messages and their frame and origin facts, the
 * message size limit, page dialogs, navigation policy, user scripts, typed evaluation results,
 * load events and cookie sync with CookieStore. The fixture installs the GLib loop and attaches a
 * Recorder delegate that logs navigations, load events and titles. It also registers the "yxquov"
 * handler, which appends every message to messages_. The load, waitForMessages and evaluate
 * helpers spin GLib until the awaited callback arrives or kWait passes. Without a display the
 * tests are skipped.
 */
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AlertView.h"
#include "platform/CookieStore.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/gtk/GLibMainLoop.h"
#include "platform/gtk/WebKitGtkView.h"
#include "tests/support/LoopbackSite.h"

namespace kovo {
namespace {

using std::chrono::seconds;
// An upper bound only: runUntil returns as soon as its condition holds, so a generous wait costs
// nothing on success.
constexpr seconds kWait(20);

using Site = KovoTest::LoopbackSite;

// Keeps every callback in arrival order, so tests can compare whole sequences exactly.
class Recorder : public WebViewDelegate {
 public:
  NavigationPolicy decidePolicy(WebView&, const NavigationAction& action) override {
    navigations.push_back(action);
    // rfind with position 0 is a prefix test: any URL starting with "kvjsbridge:" is refused, and
    // every other URL is allowed.
    bool refuse = action.url.rfind("kvjsbridge:", 0) == 0;
    return refuse ? NavigationPolicy::kRefuse : NavigationPolicy::kAllow;
  }
  void didStartLoad(WebView& view) override { events.push_back("start " + view.url()); }
  void didFinishLoad(WebView& view) override { events.push_back("finish " + view.url()); }
  void didFailLoad(WebView&, const WebError& error) override {
    // Cancelled failures are recorded as "fail cancelled", so tests can tell them from plain
    // failures; load() treats both as an end.
    events.push_back(std::string("fail") + (error.cancelled ? " cancelled" : ""));
  }
  void didChangeTitle(WebView& view) override { titles.push_back(view.title()); }

  std::vector<NavigationAction> navigations;
  std::vector<std::string> events;
  std::vector<std::string> titles;
};

class WebKitGtkViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When GTK cannot open a display the test is skipped. TearDown still runs, which is why it
    // checks window_ and loop_ before using them.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    ASSERT_TRUE(site_.ok() && other_.ok());
    loop_ = GLibMainLoop::install();
    view_ = std::make_unique<WebKitGtkView>();
    recorder_ = std::make_shared<Recorder>();
    // recorder_ keeps its own shared reference to the delegate, so tests can read the Recorder
    // directly.
    view_->setDelegate(recorder_);
    // The view is put in a 320x480 offscreen window and shown, so pages load in a shown widget
    // without a visible screen.
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 480);
    gtk_container_add(GTK_CONTAINER(window_), view_->widget());
    gtk_widget_show_all(window_);
    // Page scripts post to window.webkit.messageHandlers.yxquov, which is how messages reach
    // messages_.
    view_->addScriptMessageHandler("yxquov", [this](const ScriptMessage& m) { messages_.push_back(m); });
  }
  void TearDown() override {
    // The sink is cleared first because a test's sink captures a local vector by reference, and
    // that vector is gone once the test body returns.
    SetLogSinkForTesting({});
    AlertView::resetForTesting();
    if (window_) gtk_widget_destroy(window_);
    view_.reset();
    if (loop_) loop_->uninstall();
    RunLoop::main().resetForTesting();
  }

  // Loads and waits until the load has finished (or failed).
  bool load(const std::string& url) {
    // Only events added after this index count, so an earlier load's finish cannot end the wait
    // for this one.
    size_t before = recorder_->events.size();
    view_->loadRequest(WebRequest(url));
    return GLibMainLoop::runUntil([&] {
      for (size_t i = before; i < recorder_->events.size(); ++i) {
        // Both "fail" and "fail cancelled" match the "fail" prefix.
        if (recorder_->events[i].rfind("finish", 0) == 0 || recorder_->events[i].rfind("fail", 0) == 0) {
          return true;
        }
      }
      return false;
    }, kWait);
  }
  bool waitForMessages(size_t count) {
    return GLibMainLoop::runUntil([&] { return messages_.size() >= count; }, kWait);
  }
  ScriptResult evaluate(const std::string& script) {
    std::optional<ScriptResult> result;
    // The callback fills the optional and the loop spins until it is set. On timeout the EXPECT
    // names the script, and the helper returns failure("no answer").
    view_->evaluateScript(script, [&](const ScriptResult& r) { result = r; });
    EXPECT_TRUE(GLibMainLoop::runUntil([&] { return result.has_value(); }, kWait)) << script;
    return result.value_or(ScriptResult::failure("no answer"));
  }
  const ScriptMessage* find(const std::string& from) {
    for (const ScriptMessage& m : messages_) {
      // value("from", "") yields "" when the key is absent, so bodies that are not objects, or
      // that lack "from", never match a non-empty name.
      if (m.body.is_object() && m.body.value("from", "") == from) return &m;
    }
    return nullptr;
  }

  Site site_;
  Site other_;
  std::shared_ptr<GLibMainLoop> loop_;
  std::unique_ptr<WebKitGtkView> view_;
  std::shared_ptr<Recorder> recorder_;
  GtkWidget* window_ = nullptr;
  std::vector<ScriptMessage> messages_;
};

// An address on loopback where nothing listens: the port of a socket that
// is bound but never listens, so connections to it are refused.
std::string ClosedPortUrl() {
  // The socket is static and never closed, so its port stays bound and every call returns the same
  // URL. sin_port stays 0 from value-initialization, so bind picks a free port, which getsockname
  // reads back.
  static int fd = -1;
  static int port = 0;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

const char kPoster[] =
    "<script>window.webkit.messageHandlers.yxquov.postMessage({from: '%s'});</script>";

// Only the first "%s" is replaced, as plain text: from lands unescaped inside a single-quoted JS
// string, so it must not contain a quote.
std::string Poster(const std::string& from) {
  std::string text = kPoster;
  return text.replace(text.find("%s"), 2, from);
}

TEST_F(WebKitGtkViewTest, MessagesTellMainFrameSubFrameAndOrigin) {
  site_.page("/frame", Poster("same-origin frame"));
  other_.page("/frame", Poster("other-origin frame"));
  // The main page posts "main", then each of its two iframes posts once, then the page posts an
  // array and the string "plain". That makes five messages, three of them from the main frame.
  site_.page("/main", "<html><body>" + Poster("main") + "<iframe src='/frame'></iframe><iframe src='" +
                          other_.url("/frame") + "'></iframe>" +
                          "<script>window.webkit.messageHandlers.yxquov.postMessage("
                          "['two', 'in one turn', 1.5, true, null, 'say \"hi\" \\\\ \\u2028']);"
                          "window.webkit.messageHandlers.yxquov.postMessage('plain');</script></body></html>");
  other_.page("/main", Poster("other-origin main"));

  ASSERT_TRUE(load(site_.url("/main")));
  ASSERT_TRUE(waitForMessages(5));
  const ScriptMessage* main = find("main");
  const ScriptMessage* same = find("same-origin frame");
  const ScriptMessage* foreign = find("other-origin frame");
  ASSERT_TRUE(main && same && foreign);
  EXPECT_EQ(main->name, "yxquov");
  EXPECT_TRUE(main->mainFrame);
  EXPECT_EQ(main->origin, site_.origin());
  EXPECT_FALSE(same->mainFrame);
  EXPECT_EQ(same->origin, site_.origin());
  EXPECT_FALSE(foreign->mainFrame);
  EXPECT_EQ(foreign->origin, other_.origin());

  // Typed bodies, in posting order, two from one turn.
  std::vector<nlohmann::json> mainBodies;
  for (const ScriptMessage& m : messages_) {
    if (m.mainFrame) mainBodies.push_back(m.body);
  }
  ASSERT_EQ(mainBodies.size(), 3u);
  EXPECT_EQ(mainBodies[1], nlohmann::json::parse(R"(["two","in one turn",1.5,true,null,"say \"hi\" \\ )"
                                                 "\u2028\"]"));
  EXPECT_EQ(mainBodies[2], "plain");

  messages_.clear();
  // Loading the other site as the main page shows that origin follows the page, not the first
  // site.
  ASSERT_TRUE(load(other_.url("/main")));
  ASSERT_TRUE(waitForMessages(1));
  EXPECT_TRUE(messages_[0].mainFrame);
  EXPECT_EQ(messages_[0].origin, other_.origin());
}

// The cross-origin frame tries the handler name kovoBridge, then tries to dispatch the bridge
// event into the parent's document. The main page tries to replace window.webkit and window.top.
// Only the two honest posts may arrive, with the true frame facts.
TEST_F(WebKitGtkViewTest, PagesCannotReachTheRealHandlerOrRewriteTheFrameFacts) {
  other_.page("/frame",
              "<script>"
              // A cross-origin frame tries the isolated handler's name, then
              // to dispatch into the parent's document.
              "try { window.webkit.messageHandlers.kovoBridge.postMessage({from: 'direct'}); } catch (e) {}"
              "try { parent.document.dispatchEvent(new CustomEvent('kovo-bridge-message',"
              "  {detail: JSON.stringify(['yxquov', JSON.stringify({from: 'forged'})])})); } catch (e) {}"
              "window.webkit.messageHandlers.yxquov.postMessage({from: 'honest frame'});"
              "</script>");
  site_.page("/main",
             "<script>"
             "try { window.webkit = {messageHandlers: {}}; } catch (e) {}"
             "try { Object.defineProperty(window, 'top', {value: null}); } catch (e) {}"
             "window.webkit.messageHandlers.yxquov.postMessage({from: 'main'});"
             "</script><iframe src='" + other_.url("/frame") + "'></iframe>");
  ASSERT_TRUE(load(site_.url("/main")));
  ASSERT_TRUE(waitForMessages(2));
  // Up to 300 ms more are allowed, so that any forged message arriving late would be counted
  // before the exact check.
  GLibMainLoop::runUntil([&] { return messages_.size() > 2; }, std::chrono::milliseconds(300));
  ASSERT_EQ(messages_.size(), 2u);
  ASSERT_TRUE(find("main") && find("honest frame"));
  EXPECT_TRUE(find("main")->mainFrame);
  EXPECT_FALSE(find("honest frame")->mainFrame);
  EXPECT_EQ(find("honest frame")->origin, other_.origin());
}

TEST_F(WebKitGtkViewTest, OversizedMessagesAreRefusedAndTheViewGoesOn) {
  std::vector<std::string> log;
  SetLogSinkForTesting([&log](std::string_view line) { log.emplace_back(line); });
  site_.page("/big", "<title>big</title>");
  ASSERT_TRUE(load(site_.url("/big")));
  const size_t limit = WebKitGtkView::kMaxScriptMessageBytes;

  // Through the handler: the page's postMessage throws, nothing is sent.
  ScriptResult refused = evaluate(
      "var refused = 'sent'; try { window.webkit.messageHandlers.yxquov.postMessage({from: 'x'.repeat(" +
      std::to_string(limit) + ")}); } catch (e) { refused = String(e); } refused");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value, "RangeError: message too large");

  // Around the handler, by dispatching the bridge's event itself: dropped
  // before it reaches the engine's channel, with one log line.
  for (size_t size : {limit + 1, size_t{2} << 20}) {
    ScriptResult forged = evaluate(
        "document.dispatchEvent(new CustomEvent('kovo-bridge-message', {detail: 'x'.repeat(" +
        std::to_string(size) + ")})); 1");
    EXPECT_TRUE(forged.ok()) << size;
  }

  // A message just under the limit still arrives, and the view goes on.
  ScriptResult fits = evaluate("window.webkit.messageHandlers.yxquov.postMessage({from: 'y'.repeat(" +
                               std::to_string(limit - 64) + ")}); document.title");
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits.value, "big");
  ASSERT_TRUE(waitForMessages(1));
  EXPECT_EQ(messages_.size(), 1u);
  // The only message is the one that fit; neither the refused nor the forged ones produced a
  // message.
  EXPECT_EQ(messages_[0].body.value("from", "").size(), limit - 64);
  SetLogSinkForTesting({});
  size_t ignored = 0;
  // Each matching line adds 1, since a bool converts to 0 or 1.
  for (const std::string& line : log) ignored += line.find("a page message of") != std::string::npos;
  EXPECT_EQ(ignored, 2u);
}

TEST_F(WebKitGtkViewTest, APagesAlertAndConfirmAreAlertViewsThePageWaitsFor) {
  site_.page("/dialogs",
             "<script>function ask() { var ok = confirm('继续吗？'); alert('answered ' + ok);"
             " window.webkit.messageHandlers.yxquov.postMessage({from: 'after', ok: ok}); }</script>");
  ASSERT_TRUE(load(site_.url("/dialogs")));
  // Started from a timer: the evaluation answers while the page waits.
  ASSERT_TRUE(evaluate("setTimeout(ask, 0); 1").ok());
  struct Step {
    const char* message;
    std::vector<std::string> buttons;
    int click;
  };
  // confirm shows two buttons with cancel at index 0, so clicking 1 makes ok true. The following
  // alert has a single button, at index 0.
  const Step steps[] = {{"继续吗？", {"取消", "确定"}, 1}, {"answered true", {"确定"}, 0}};
  for (const Step& step : steps) {
    ASSERT_TRUE(GLibMainLoop::runUntil([] { return AlertView::topAlert() != nullptr; }, kWait)) << step.message;
    std::shared_ptr<AlertView> alert = AlertView::topAlert();
    EXPECT_EQ(alert->message(), step.message);
    EXPECT_EQ(alert->buttonTitles(), step.buttons);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    // Nothing goes on in the page while the alert is up.
    GLibMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(messages_.empty());
    ASSERT_TRUE(alert->clickButtonAtIndex(step.click));
    EXPECT_EQ(AlertView::topAlert(), nullptr);
  }
  ASSERT_TRUE(waitForMessages(1));
  EXPECT_EQ(messages_[0].body.value("ok", false), true);

  // Cancelled, and a view that goes while its page's alert is up takes the
  // alert with it.
  ASSERT_TRUE(evaluate("setTimeout(ask, 0); 1").ok());
  ASSERT_TRUE(GLibMainLoop::runUntil([] { return AlertView::topAlert() != nullptr; }, kWait));
  // Index 0 cancels the confirm, so ok is false and the next alert reads "answered false".
  ASSERT_TRUE(AlertView::topAlert()->clickButtonAtIndex(0));
  ASSERT_TRUE(GLibMainLoop::runUntil([] { return AlertView::topAlert() != nullptr; }, kWait));
  EXPECT_EQ(AlertView::topAlert()->message(), "answered false");
  // The widget is removed and the view destroyed while its alert is still up; the alert must go
  // with it, and TearDown then finds view_ already empty.
  gtk_container_remove(GTK_CONTAINER(window_), view_->widget());
  view_.reset();
  EXPECT_EQ(AlertView::topAlert(), nullptr);
}

TEST_F(WebKitGtkViewTest, PolicyRefusesACustomSchemeNavigationAndTheDelegateHearsIt) {
  site_.page("/bridge",
             "<title>Bridge</title><script>"
             "setTimeout(function () { location.href = 'kvjsbridge://PUBLIC_SERVICE?operationId=7'; }, 0);"
             "</script>");
  ASSERT_TRUE(load(site_.url("/bridge")));
  // Two navigations are expected: the initial load and the kvjsbridge one set by the page's timer.
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return recorder_->navigations.size() >= 2; }, kWait));
  const NavigationAction& first = recorder_->navigations[0];
  EXPECT_EQ(first.url, site_.url("/bridge"));
  EXPECT_FALSE(first.newWindow);
  const NavigationAction& bridge = recorder_->navigations[1];
  EXPECT_EQ(bridge.url, "kvjsbridge://PUBLIC_SERVICE?operationId=7");
  EXPECT_EQ(bridge.type, NavigationType::kOther);
  EXPECT_FALSE(bridge.mainFrame.has_value());  // WebKitGTK does not say
  // The page stays: no new load started, its script still answers.
  EXPECT_EQ(evaluate("location.href").value, site_.url("/bridge"));
  EXPECT_EQ(view_->url(), site_.url("/bridge"));
  // Exactly one start and one finish: the refused navigation produced no load events.
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start " + site_.url("/bridge"),
                                                         "finish " + site_.url("/bridge")}));
  EXPECT_EQ(view_->title(), "Bridge");
  EXPECT_EQ(recorder_->titles.back(), "Bridge");
}

TEST_F(WebKitGtkViewTest, UserScriptsRunAtDocumentStartInEveryDocument) {
  // The test expects the script flagged true to run only in main frames, since top must equal
  // mainFrame; the unflagged one runs in every frame.
  view_->addUserScript({"window.kovoMark = (window.kovoMark || 0) + 1;", false});
  view_->addUserScript({"window.kovoTop = true;", true});
  const std::string report =
      "<script>window.webkit.messageHandlers.yxquov.postMessage({from: location.pathname,"
      " mark: window.kovoMark, top: !!window.kovoTop});</script>";
  site_.page("/frame", report);
  site_.page("/one", report + "<iframe src='/frame'></iframe>");
  site_.page("/two", report);
  // Message counts grow as 2 (/one and its frame), then 3 (/two), then 4 (loadHTML).
  ASSERT_TRUE(load(site_.url("/one")));
  ASSERT_TRUE(waitForMessages(2));
  ASSERT_TRUE(load(site_.url("/two")));
  ASSERT_TRUE(waitForMessages(3));
  view_->loadHTML(report, site_.url("/html"));
  ASSERT_TRUE(waitForMessages(4));
  for (const ScriptMessage& m : messages_) {
    // mark equal to 1 means the script ran exactly once per document, before the page's own script
    // read it.
    EXPECT_EQ(m.body["mark"], 1) << m.body.dump();  // present before the page's first script, once
    EXPECT_EQ(m.body["top"], m.mainFrame) << m.body.dump();
  }
  // HTML loaded with a base URL takes that URL's origin.
  EXPECT_EQ(find("/html")->origin, site_.origin());
}

TEST_F(WebKitGtkViewTest, EvaluationResultsArriveTyped) {
  site_.page("/page", "<title>T</title><script>var answer = 42;</script>");
  ASSERT_TRUE(load(site_.url("/page")));
  struct Case {
    const char* script;
    nlohmann::json value;
  };
  // 42 and 42.5 check that integers and doubles keep their JSON kinds, undefined must arrive as
  // null, and the escaped string checks backslashes, quotes and U+2028.
  const Case cases[] = {
      {"answer + 0.5", 42.5},
      {"answer", 42},
      {"answer > 1", true},
      {"[1, 'obj0', [false, null]]", nlohmann::json::parse(R"([1,"obj0",[false,null]])")},
      {"'say \"hi\" \\'bye\\' \\\\ \\u2028'", "say \"hi\" 'bye' \\ \u2028"},
      {"({status: 'success', data: {code: -1}})", nlohmann::json::parse(R"({"status":"success","data":{"code":-1}})")},
      {"undefined", nullptr},
      {"document.title", "T"},
  };
  for (const Case& c : cases) {
    ScriptResult result = evaluate(c.script);
    EXPECT_TRUE(result.ok()) << c.script << ": " << result.error.value_or("");
    EXPECT_EQ(result.value, c.value) << c.script;
  }
  // A thrown error, a call to an undefined name and a function value must all give a failed
  // result.
  for (const char* failing : {"throw new Error('boom')", "noSuchFunction()", "(function () {})"}) {
    ScriptResult result = evaluate(failing);
    EXPECT_FALSE(result.ok()) << failing << " gave " << result.value.dump();
  }
}

TEST_F(WebKitGtkViewTest, LoadEventsForSuccessFailureAndRefusedLoads) {
  site_.page("/ok", "<title>OK</title>");
  // Loading from the moment the load is asked, before the engine starts it.
  view_->loadRequest(WebRequest(site_.url("/ok")));
  // isLoading is already true right after loadRequest. Stopping that load must add no events,
  // since the exact comparison below sees only the second load's start and finish.
  EXPECT_TRUE(view_->isLoading());
  view_->stopLoading();
  ASSERT_TRUE(load(site_.url("/ok")));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start " + site_.url("/ok"), "finish " + site_.url("/ok")}));
  EXPECT_FALSE(view_->isLoading());

  // A closed port: the load fails, not cancelled, and does not also finish.
  recorder_->events.clear();
  ASSERT_TRUE(load(ClosedPortUrl()));
  // The closed port gives start then a plain "fail", not "fail cancelled".
  ASSERT_EQ(recorder_->events.size(), 2u);
  EXPECT_EQ(recorder_->events[1], "fail");
  // The 100 ms wait shows that no late finish follows the failure.
  GLibMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(recorder_->events.size(), 2u);

  // A load the delegate refuses never starts.
  recorder_->events.clear();
  size_t asked = recorder_->navigations.size();
  view_->loadRequest(WebRequest("kvjsbridge://PUBLIC_SERVICE?operationId=1"));
  // isLoading turns true at once, yet the delegate's refusal must leave no events and isLoading
  // false.
  EXPECT_TRUE(view_->isLoading());
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return recorder_->navigations.size() > asked; }, kWait));
  GLibMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_FALSE(view_->isLoading());

  // A method the engine cannot send fails at once.
  WebRequest post(site_.url("/ok"));
  post.method = "POST";
  view_->loadRequest(post);
  // This is checked without running the loop: the POST fails inside loadRequest, with no start
  // event.
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"fail"}));
}

TEST_F(WebKitGtkViewTest, CookiesTravelBetweenTheStoreAndThePages) {
  CookieStore& store = CookieStore::shared();
  // The shared store is cleared, so cookies from earlier tests do not count.
  store.clear();
  Cookie fromApp;
  fromApp.name = "m";
  fromApp.value = "1";
  fromApp.domain = "127.0.0.1";
  store.setCookie(fromApp);
  site_.page("/cookies", "<title>c</title>");
  ASSERT_TRUE(load(site_.url("/cookies")));
  // The push is asynchronous: wait until the page sees it.
  std::string seen;
  // evaluate spins the loop itself, so each check of this predicate runs a nested wait for the
  // page's answer.
  ASSERT_TRUE(GLibMainLoop::runUntil([&] {
    seen = evaluate("document.cookie").value.get<std::string>();
    return seen.find("m=1") != std::string::npos;
  }, kWait)) << seen;

  // A cookie the page sets must reach the store under the page's host.
  evaluate("document.cookie = 'quov_syn_code=abc; path=/'");
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return store.cookie("quov_syn_code", "127.0.0.1").has_value(); }, kWait));
  EXPECT_EQ(store.cookie("quov_syn_code", "127.0.0.1")->value, "abc");

  // Clearing the store must also clear the page's cookies and leave the store empty.
  store.clear();
  ASSERT_TRUE(GLibMainLoop::runUntil([&] {
    return evaluate("document.cookie").value.get<std::string>().empty();
  }, kWait));
  EXPECT_TRUE(store.cookies().empty());
}

// The engine is slow to take the store's cookies at start (an empty store:
// the engine's cookies are cleared). A page that sets a cookie as it loads
// keeps it: its load waits for the clear.
class SlowCookieStartTest : public WebKitGtkViewTest {
 protected:
  void SetUp() override {
    // The store is cleared before the base SetUp, so the delayed 1.5 s start-up push is of an
    // empty store, which clears the engine's cookies.
    CookieStore::shared().clear();
    WebKitGtkView::setCookiePushDelayForTesting(std::chrono::milliseconds(1500));
    WebKitGtkViewTest::SetUp();  // the process's first view: the start-up push begins
  }
  void TearDown() override {
    WebKitGtkViewTest::TearDown();
    // The delay is reset, so later tests start without it.
    WebKitGtkView::setCookiePushDelayForTesting(std::chrono::milliseconds(0));
  }
};

TEST_F(SlowCookieStartTest, ACookieSetByTheFirstPageSurvivesTheStartUpSync) {
  site_.page("/first", "<script>document.cookie = 'quov_syn_code=abc; path=/';</script><title>first</title>");
  ASSERT_TRUE(load(site_.url("/first")));
  EXPECT_EQ(recorder_->events.back(), "finish " + site_.url("/first"));
  CookieStore& store = CookieStore::shared();
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return store.cookie("quov_syn_code", "127.0.0.1").has_value(); }, kWait))
      << "the page's cookie never reached the store";
  EXPECT_EQ(store.cookie("quov_syn_code", "127.0.0.1")->value, "abc");
  // document.cookie holds exactly the page's cookie: the start-up clear did not remove it after
  // the page set it.
  EXPECT_EQ(evaluate("document.cookie").value, "quov_syn_code=abc");
}

}  // namespace
}  // namespace kovo
