/*
 * Tests a headless web view by recording every delegate callback as a trace line and comparing the
 * trace after each step. Callbacks the view posts to the main run loop appear only after settle()
 * runs the loop until idle. Taking the trace before and after settling therefore separates what
 * happens in the caller's turn from what is deferred. The delegate decides navigations through an
 * optional rule and can run a hook on start, so tests can refuse URLs or destroy the view from
 * inside a callback.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HeadlessWebView.h"
#include "platform/RunLoop.h"
#include "tests/platform/Trace.h"

namespace kovo {
namespace {

// Writes every call into a trace and answers navigations from a rule.
class RecordingDelegate : public WebViewDelegate {
 public:
  explicit RecordingDelegate(Trace& trace) : trace_(trace) {}
  NavigationPolicy decidePolicy(WebView&, const NavigationAction& action) override {
    trace_.add("decide " + action.url);
    // With no rule every navigation is allowed; a rule that returns true refuses.
    return refuse_ && refuse_(action) ? NavigationPolicy::kRefuse : NavigationPolicy::kAllow;
  }
  void didStartLoad(WebView& view) override {
    trace_.add("start " + view.url());
    // The hook runs after the trace line, so a hook that destroys the view still leaves "start"
    // recorded.
    if (onStart) onStart();
  }
  void didCommitLoad(WebView& view) override { trace_.add("commit " + view.url()); }
  void didFinishLoad(WebView& view) override { trace_.add("finish " + view.url()); }
  void didFailLoad(WebView&, const WebError& error) override {
    trace_.add(std::string("fail ") + (error.cancelled ? "cancelled " : "") + error.message);
  }
  void didChangeTitle(WebView& view) override { trace_.add("title " + view.title()); }

  // Public so tests can set them after construction, including after the view already holds the
  // delegate.
  std::function<bool(const NavigationAction&)> refuse_;
  std::function<void()> onStart;

 private:
  // A reference to the fixture's trace, which is declared before the delegate and outlives it.
  Trace& trace_;
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_ = std::make_shared<RecordingDelegate>(trace_);
    view_ = std::make_unique<HeadlessWebView>();
    view_->setDelegate(delegate_);
  }
  // Clears tasks left on the shared main loop so they cannot run into the next test.
  void TearDown() override { RunLoop::main().resetForTesting(); }
  // Runs the deferred callbacks, then returns and forgets the lines, so each check sees only its
  // own step.
  std::vector<std::string> settle() {
    RunLoop::main().runUntilIdle();
    return trace_.take();
  }

  Trace trace_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::unique_ptr<HeadlessWebView> view_;
};

using Lines = std::vector<std::string>;

TEST_F(WebViewTest, LoadsAskThePolicyThenStartLaterAndFinishWhenTold) {
  WebRequest request("http://school.test/start?a=1");
  request.headers.emplace_back("X-Probe", "1");
  view_->loadRequest(request);
  // The start comes from the engine's side, after the caller's turn.
  EXPECT_EQ(trace_.take(), Lines({"decide http://school.test/start?a=1"}));
  // Only the policy decision is synchronous; isLoading stays false until the deferred start runs.
  EXPECT_FALSE(view_->isLoading());
  // The new document commits right after the start.
  EXPECT_EQ(settle(), Lines({"start http://school.test/start?a=1", "commit http://school.test/start?a=1"}));
  EXPECT_TRUE(view_->isLoading());
  EXPECT_TRUE(view_->finishLoad());
  // finishLoad is true only while a load is in progress, so the second call finds none.
  EXPECT_FALSE(view_->finishLoad());
  EXPECT_EQ(trace_.take(), Lines({"finish http://school.test/start?a=1"}));
  ASSERT_EQ(view_->loads().size(), 1u);
  // The view keeps each load request, headers included, for inspection.
  EXPECT_EQ(view_->loads()[0].headers, request.headers);
}

TEST_F(WebViewTest, RefusedNavigationsAreRecordedAndChangeNothing) {
  // rfind(prefix, 0) == 0 is a starts-with test, so only kvjsbridge: URLs are refused.
  delegate_->refuse_ = [](const NavigationAction& a) { return a.url.rfind("kvjsbridge:", 0) == 0; };
  view_->loadHTML("<p>hi</p>", "http://school.test/");
  view_->setFinishesLoads(true);
  // From here on loads finish by themselves; settling clears the lines of the initial HTML load.
  settle();
  struct Case {
    NavigationAction action;
    NavigationPolicy expected;
    Lines trace;
  };
  const Case cases[] = {
      {{"kvjsbridge://PUBLIC_SERVICE?operationId=7", NavigationType::kOther, true},
       NavigationPolicy::kRefuse,
       {"decide kvjsbridge://PUBLIC_SERVICE?operationId=7"}},
      // A sub-frame's navigation is decided but leaves the main frame alone.
      {{"http://ads.test/frame", NavigationType::kOther, false},
       NavigationPolicy::kAllow,
       {"decide http://ads.test/frame"}},
      {{"http://school.test/next", NavigationType::kLinkClicked, true},
       NavigationPolicy::kAllow,
       {"decide http://school.test/next", "start http://school.test/next", "commit http://school.test/next",
        "finish http://school.test/next"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_->navigate(c.action), c.expected) << c.action.url;
    EXPECT_EQ(settle(), c.trace) << c.action.url;
  }
  EXPECT_EQ(view_->url(), "http://school.test/next");
  // Refused and sub-frame navigations are recorded too, so the three cases sit at indexes 1 to 3
  // after the initial load at 0.
  ASSERT_EQ(view_->navigations().size(), 4u);
  EXPECT_EQ(view_->navigations()[1].second, NavigationPolicy::kRefuse);
  EXPECT_EQ(view_->navigations()[3].first.type, NavigationType::kLinkClicked);
}

TEST_F(WebViewTest, ANewLoadCancelsTheOneUnderWayAndStopCancelsTheLast) {
  view_->loadRequest(WebRequest("http://a.test/"));
  settle();
  view_->loadRequest(WebRequest("http://b.test/"));
  // Starting b cancels a at once, reported as a cancelled failure right after b's decision.
  EXPECT_EQ(trace_.take(), Lines({"decide http://b.test/", "fail cancelled Load request cancelled"}));
  view_->stopLoading();  // before b's start arrived: b never starts
  // Stopping before b's deferred start reports b as cancelled, and b never starts. The second stop
  // has nothing left to cancel.
  EXPECT_EQ(settle(), Lines({"fail cancelled Load request cancelled"}));
  EXPECT_FALSE(view_->isLoading());
  view_->stopLoading();
  EXPECT_TRUE(settle().empty());
}

TEST_F(WebViewTest, WithoutDelegateEverythingLoads) {
  view_->setDelegate({});
  view_->loadRequest(WebRequest("http://a.test/"));
  settle();
  EXPECT_EQ(view_->url(), "http://a.test/");
  // A delegate that went away counts as none.
  auto gone = std::make_shared<RecordingDelegate>(trace_);
  gone->refuse_ = [](const NavigationAction&) { return true; };
  view_->setDelegate(gone);
  // Only gone owned the delegate, so after reset the view finds none and allows despite the
  // refuse-all rule.
  gone.reset();
  NavigationAction action;
  action.url = "http://b.test/";
  EXPECT_EQ(view_->navigate(action), NavigationPolicy::kAllow);
}

TEST_F(WebViewTest, ViewDestroyedByItsDelegateStopsCleanly) {
  // The hook destroys the view inside didStartLoad. The trace then ends at "start", with no commit
  // or finish despite finishing loads.
  delegate_->onStart = [this] { view_.reset(); };
  view_->setFinishesLoads(true);
  view_->loadRequest(WebRequest("http://a.test/"));
  EXPECT_EQ(settle(), Lines({"decide http://a.test/", "start http://a.test/"}));
  EXPECT_EQ(view_, nullptr);
}

TEST_F(WebViewTest, ScriptsAreRecordedAndAnsweredInOrder) {
  std::vector<std::string> results;
  auto keep = [&](const ScriptResult& r) { results.push_back(r.ok() ? r.value.dump() : "error " + *r.error); };
  view_->evaluateScript("document.title", keep);
  view_->evaluateScript("noSuchFunction()", keep);
  view_->evaluateScript("fireAndForget()");
  EXPECT_EQ(view_->evaluatedScripts(),
            Lines({"document.title", "noSuchFunction()", "fireAndForget()"}));
  // All three scripts are waiting, including the one without a callback.
  EXPECT_EQ(view_->waitingScripts(), 3u);
  EXPECT_TRUE(view_->answerScript(ScriptResult::success("Class 3")));
  EXPECT_TRUE(view_->answerScript(ScriptResult::failure("ReferenceError")));
  EXPECT_TRUE(view_->answerScript(ScriptResult::success(nullptr)));
  // Answers go to waiting scripts in order. The third has no callback, so its answer is dropped,
  // and a fourth answer finds nothing waiting.
  EXPECT_FALSE(view_->answerScript(ScriptResult::success(1)));
  EXPECT_EQ(results, Lines({"\"Class 3\"", "error ReferenceError"}));
}

TEST_F(WebViewTest, AResponderAnswersWaitingAndLaterScriptsOnTheMainQueue) {
  std::vector<std::string> results;
  auto keep = [&](const ScriptResult& r) { results.push_back(r.value.dump()); };
  view_->evaluateScript("1+1", keep);
  // The responder answers the script already waiting as well as later ones, but only through the
  // main loop.
  view_->setScriptResponder([](const std::string& script) {
    return ScriptResult::success(nlohmann::json::array({script}));
  });
  view_->evaluateScript("2+2", keep);
  EXPECT_TRUE(results.empty());  // never inside the caller's turn
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(results, Lines({"[\"1+1\"]", "[\"2+2\"]"}));
  EXPECT_EQ(view_->waitingScripts(), 0u);
}

TEST_F(WebViewTest, PageMessagesReachTheHandlerOfTheirName) {
  std::vector<ScriptMessage> seen;
  view_->addScriptMessageHandler("yxquov", [&](const ScriptMessage& m) { seen.push_back(m); });
  // A handler with an empty name is not registered, so it neither appears in the names nor runs.
  view_->addScriptMessageHandler("", [&](const ScriptMessage&) { FAIL(); });
  EXPECT_EQ(view_->scriptMessageHandlerNames(), Lines({"yxquov"}));

  EXPECT_TRUE(view_->postMessage("yxquov", {{"key", "classmenu"}}, "http://school.test", true));
  // Delivery does not depend on origin or frame; both are passed on in the message for the handler
  // to judge.
  EXPECT_TRUE(view_->postMessage("yxquov", "text", "http://evil.test", false));
  EXPECT_FALSE(view_->postMessage("other", 1, "http://school.test"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body["key"], "classmenu");
  EXPECT_EQ(seen[0].origin, "http://school.test");
  EXPECT_TRUE(seen[0].mainFrame);
  EXPECT_EQ(seen[1].body, "text");
  EXPECT_FALSE(seen[1].mainFrame);

  // A handler may take itself away while it runs; later messages find none.
  view_->addScriptMessageHandler("once", [&](const ScriptMessage& m) {
    // Removing itself during its own call is allowed; the next post finds no handler, and seen
    // stays at 3.
    view_->removeScriptMessageHandler("once");
    seen.push_back(m);
  });
  EXPECT_TRUE(view_->postMessage("once", 1, "http://school.test"));
  EXPECT_FALSE(view_->postMessage("once", 2, "http://school.test"));
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(WebViewTest, UserScriptsAndTitles) {
  view_->addUserScript({"window.a = 1;", false});
  view_->addUserScript({"window.b = 2;", true});
  ASSERT_EQ(view_->userScripts().size(), 2u);
  EXPECT_TRUE(view_->userScripts()[1].mainFrameOnly);
  view_->removeAllUserScripts();
  EXPECT_TRUE(view_->userScripts().empty());

  view_->setTitle("Attendance");
  // Setting the same title again is not reported, while the change to an empty title is.
  view_->setTitle("Attendance");  // unchanged: not reported again
  view_->setTitle("");
  EXPECT_EQ(trace_.take(), Lines({"title Attendance", "title "}));
}

}  // namespace
}  // namespace kovo
