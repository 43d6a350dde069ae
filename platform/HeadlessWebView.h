#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/WebView.h"

namespace kovo {

// The web view without an engine, for tests and headless runs. It records
// the loads, HTML loads and scripts it is asked for, and its verbs play the
// page and the engine: page messages, page navigations, load events, titles
// and script results.
//
// A load (request, HTML or reload) first asks the delegate; an allowed one
// becomes the current address and reports its start and, at once after
// it, its commit on the main queue (later, as an engine would), then waits
// for finishLoad() or failLoad(),
// or finishes by itself after its start with setFinishesLoads(true). A
// refused one changes nothing. Scripts wait for answerScript() unless a
// responder answers them (on the main queue). Main thread only.
class HeadlessWebView : public WebView {
 public:
  struct HtmlLoad {
    std::string html;
    std::string baseUrl;
  };
  using ScriptResponder = std::function<ScriptResult(const std::string& script)>;

  HeadlessWebView();
  ~HeadlessWebView() override;

  void loadRequest(const WebRequest& request) override;
  void loadHTML(const std::string& html, const std::string& baseUrl) override;
  void stopLoading() override;
  void reload() override;
  void evaluateScript(const std::string& script, ScriptCompletion completion = {}) override;

  // What the web view was asked, in order (refused loads included).
  const std::vector<WebRequest>& loads() const { return loads_; }
  const std::vector<HtmlLoad>& htmlLoads() const { return htmlLoads_; }
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  // Every navigation the delegate was asked about, with its answer.
  const std::vector<std::pair<NavigationAction, NavigationPolicy>>& navigations() const {
    return navigations_;
  }

  // --- the page and the engine ---

  // A page posts `body` to the handler `name`; false when no handler has it.
  bool postMessage(const std::string& name, const nlohmann::json& body, const std::string& origin,
                   bool mainFrame = true);
  // A page starts a navigation: the delegate decides; an allowed navigation
  // of the main frame (or of a frame unknown) loads like loadRequest.
  NavigationPolicy navigate(const NavigationAction& action);
  // Ends the current load; false when none is under way.
  bool finishLoad();
  bool failLoad(const WebError& error);
  void setFinishesLoads(bool on) { finishesLoads_ = on; }
  void setTitle(const std::string& title) { reportTitle(title); }

  // Answers the oldest waiting script; false when none waits.
  bool answerScript(const ScriptResult& result);
  size_t waitingScripts() const { return waiting_.size(); }
  // Answers every later script (and those waiting now) with its result.
  void setScriptResponder(ScriptResponder responder);

 private:
  // Asks the delegate and, when allowed, starts the load of `url`.
  NavigationPolicy startNavigation(const NavigationAction& action);

  std::shared_ptr<bool> alive_;
  std::vector<WebRequest> loads_;
  std::vector<HtmlLoad> htmlLoads_;
  std::vector<std::string> scripts_;
  std::vector<std::pair<NavigationAction, NavigationPolicy>> navigations_;
  std::deque<std::pair<std::string, ScriptCompletion>> waiting_;
  ScriptResponder responder_;
  bool finishesLoads_ = false;
  uint64_t loadSerial_ = 0;  // the load whose start is pending or under way
  bool loadUnderWay_ = false;
};

}  // namespace kovo
