/*
 * Stands in for a web engine. Each load verb records its request and goes through startNavigation.
 * That call consults the delegate, cancels any load under way and queues a start-and-commit job on
 * the main queue. loadSerial_ and alive_ tie that job to its load: a later stop, finish, fail or
 * new load bumps the serial, and destroying the view expires alive_, so a stale job does nothing.
 * Scripts are answered by a responder, with their completion queued on the main queue, or are held
 * in order until answerScript.
 */
#include "platform/HeadlessWebView.h"

#include "platform/DispatchQueue.h"

namespace kovo {

// Queued jobs hold only a weak_ptr to this flag, so they can tell once the view has been
// destroyed.
HeadlessWebView::HeadlessWebView() : alive_(std::make_shared<bool>(true)) {}

HeadlessWebView::~HeadlessWebView() = default;

void HeadlessWebView::loadRequest(const WebRequest& request) {
  loads_.push_back(request);
  startNavigation(NavigationAction{request.url, NavigationType::kOther, true});
}

void HeadlessWebView::loadHTML(const std::string& html, const std::string& baseUrl) {
  htmlLoads_.push_back(HtmlLoad{html, baseUrl});
  // An HTML load with no base address navigates to "about:blank".
  startNavigation(NavigationAction{baseUrl.empty() ? "about:blank" : baseUrl,
                                   NavigationType::kOther, true});
}

void HeadlessWebView::reload() {
  if (url().empty()) return;
  loads_.push_back(WebRequest(url()));
  startNavigation(NavigationAction{url(), NavigationType::kReload, true});
}

void HeadlessWebView::stopLoading() {
  // With nothing loading or pending, a stop reports no failure.
  if (!isLoading() && !loadUnderWay_) return;
  ++loadSerial_;  // a start still queued is void
  loadUnderWay_ = false;
  WebError error{url(), 302, "Load request cancelled", true};
  reportLoadFailed(error);
}

NavigationPolicy HeadlessWebView::navigate(const NavigationAction& action) {
  return startNavigation(action);
}

NavigationPolicy HeadlessWebView::startNavigation(const NavigationAction& action) {
  // Delegate and report calls may destroy the view, so `alive` is checked after each of them
  // before any member is touched.
  std::weak_ptr<bool> alive = alive_;
  NavigationPolicy policy = decideNavigation(action);
  if (alive.expired()) return policy;
  navigations_.emplace_back(action, policy);
  // Refused navigations and subframe navigations are recorded but start no load.
  if (policy == NavigationPolicy::kRefuse || action.mainFrame == false) return policy;
  // A new load replaces one under way, which fails as cancelled.
  if (loadUnderWay_) {
    loadUnderWay_ = false;
    reportLoadFailed(WebError{url(), 302, "Load request cancelled", true});
    if (alive.expired()) return policy;
  }
  // For example, load A takes serial 1. Load B then cancels A and takes 2, and A's queued job sees
  // 1 ≠ 2 and returns.
  uint64_t serial = ++loadSerial_;
  loadUnderWay_ = true;
  std::string address = action.url;
  DispatchQueue::main().async([this, alive, serial, address] {
    // Checked again after each report, since a handler may stop the load, start another one or
    // destroy the view.
    if (alive.expired() || serial != loadSerial_) return;
    reportLoadStarted(address);
    // The new document replaces the old one as soon as the load starts.
    if (alive.expired() || serial != loadSerial_) return;
    reportLoadCommitted(address);
    if (alive.expired() || !finishesLoads_ || serial != loadSerial_) return;
    finishLoad();
  });
  return policy;
}

bool HeadlessWebView::finishLoad() {
  // Bumping the serial also voids a start job still queued, so a load finished early never reports
  // its start.
  if (!loadUnderWay_) return false;
  loadUnderWay_ = false;
  ++loadSerial_;
  reportLoadFinished();
  return true;
}

bool HeadlessWebView::failLoad(const WebError& error) {
  if (!loadUnderWay_) return false;
  loadUnderWay_ = false;
  ++loadSerial_;
  reportLoadFailed(error);
  return true;
}

bool HeadlessWebView::postMessage(const std::string& name, const nlohmann::json& body,
                                  const std::string& origin, bool mainFrame) {
  return deliverScriptMessage(ScriptMessage{name, body, origin, mainFrame});
}

void HeadlessWebView::evaluateScript(const std::string& script, ScriptCompletion completion) {
  scripts_.push_back(script);
  // Without a responder, the script waits with its completion, even an empty one, so answerScript
  // answers in order.
  if (!responder_) {
    waiting_.emplace_back(script, std::move(completion));
    return;
  }
  // With a responder, a script that has no completion is not passed to it at all.
  if (!completion) return;
  ScriptResult result = responder_(script);
  DispatchQueue::main().async([completion = std::move(completion), result] { completion(result); });
}

bool HeadlessWebView::answerScript(const ScriptResult& result) {
  if (waiting_.empty()) return false;
  ScriptCompletion completion = std::move(waiting_.front().second);
  waiting_.pop_front();
  // Unlike the responder path, this runs the completion at once, on the caller's stack.
  if (completion) completion(result);
  return true;
}

void HeadlessWebView::setScriptResponder(ScriptResponder responder) {
  responder_ = std::move(responder);
  if (!responder_) return;
  // The waiting scripts are taken out in order. Those without a completion are dropped; the rest
  // are answered, with their completions queued on the main queue.
  std::deque<std::pair<std::string, ScriptCompletion>> waiting;
  waiting.swap(waiting_);
  for (auto& entry : waiting) {
    if (!entry.second) continue;
    ScriptResult result = responder_(entry.first);
    DispatchQueue::main().async([completion = std::move(entry.second), result] { completion(result); });
  }
}

}  // namespace kovo
