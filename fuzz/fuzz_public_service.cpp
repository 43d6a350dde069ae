// The public-service page bridge over hostile bytes. The input is a flags
// byte, then NUL-separated texts: a page message (what the page's pull
// hands out for an operation), the token the client library answers, and
// the user's details as the data source gives them. The message goes
// through the notice and typed-entry readers, and a page over the headless
// engine sends it, then "config" and "getToken", so the token handlers
// answer with the token.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/PublicService/KVJSBridgeWebView.h"
#include "KovoIMLib/PublicService/KVJSPublicServiceEnableHandler.h"
#include "KovoIMLib/PublicService/KVPublicServiceDataSource.h"
#include "KovoIMLib/PublicService/KVPublicServiceWebViewController.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AlertPanel.h"
#include "platform/HeadlessWebView.h"
#include "platform/Json.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

namespace {

using kovo::Json;

// The page of one input: its messages by operation id, each pulled once.
std::map<std::string, std::string> g_messages;

// Answers each question synchronously from the two fields, which each input sets from its flags
// and last text.
class DataSource : public KVPublicServiceDataSource {
 public:
  void isNeedAuthorizationForPublicServiceType(uint64_t, const std::string&, const std::string&,
                                               std::function<void(bool)> completion) override {
    completion(needsConsent);
  }
  void getCurrentUserDetailInfoWithCompletion(
      std::function<void(std::optional<Json>)> completion) override {
    completion(details);
  }
  bool needsConsent = false;
  std::optional<Json> details;
};

// Shared with the dataSource lambda set in LLVMFuzzerInitialize, which returns this same object
// for every input.
std::shared_ptr<DataSource> g_dataSource = std::make_shared<DataSource>();
std::string g_token;
bool g_tokenFails = false;

// Builds {"task":{"type":"string","value":task}}, the message shape used for pulls "2" and "3".
Json Task(const char* task) { return Json{{"task", {{"type", "string"}, {"value", task}}}}; }

// Runs the bridge's static readers on the raw message; answerScript gets parsed even when the text
// was not JSON and it is empty.
void ReadStatically(const std::string& message, bool doDelete) {
  (void)KVJSBridgeWebView::getJSNotificationId(message);
  (void)KVJSBridgeWebView::isOperationId(message);
  (void)KVJSBridgeWebView::dataWithBase64EncodedString(message);
  (void)KVJSBridgeWebView::javaScriptStringLiteral(message);
  std::optional<Json> parsed = kovo::JsonText::parse(message);
  if (parsed) {
    (void)KVJSBridgeWebView::translateDictionary(*parsed);
    (void)KVJSBridgeWebView::translateObject(*parsed);
  }
  (void)KVJSBridgeWebView::answerScript("1", parsed, doDelete);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  kovo::Paths::setHomeForTesting(fuzz::ScratchFolder("public-service"));
  // Every engine the bridge creates finishes loads and answers scripts from g_messages.
  KVJSBridgeWebView::setEngineFactory([] {
    auto engine = std::make_shared<kovo::HeadlessWebView>();
    engine->setFinishesLoads(true);
    engine->setScriptResponder([](const std::string& script) {
      const std::string pull = "KVJSBridge_getJsonStringForObjectWithId(";
      if (script.rfind(pull, 0) == 0) {
        // The id is what lies between the prefix and the last character;
        // "KVJSBridge_getJsonStringForObjectWithId(3)" gives "3".
        const std::string id = script.substr(pull.size(), script.size() - pull.size() - 1);
        auto found = g_messages.find(id);
        if (found == g_messages.end()) return kovo::ScriptResult::success("");
        std::string text = found->second;
        // Erasing after the pull means each id is answered once and a repeated pull gets an empty
        // text.
        g_messages.erase(found);
        return kovo::ScriptResult::success(text);
      }
      if (script == "document.title") return kovo::ScriptResult::success("page");
      return kovo::ScriptResult::success(nullptr);
    });
    return engine;
  });
  KVJSPublicServiceEnableHandler::ClientServices services;
  services.dataSource = [] { return g_dataSource; };
  // Answers at once with g_token, through the error path with code 30003 when flag bit 0 is set.
  services.uploadUserInfo = [](const std::string&, const std::string&,
                               std::function<void(const std::string&)> success,
                               std::function<void(int, const std::string&)> error) {
    if (g_tokenFails) {
      error(30003, g_token);
    } else {
      success(g_token);
    }
  };
  KVJSPublicServiceEnableHandler::setClientServicesForTesting(services);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  // Flag bits: 0 makes the token fail, 1 asks for consent, 2 passes doDelete, 3 picks service type
  // 7 instead of 8.
  const uint8_t flags = input.Byte();
  const std::string message = input.Text();
  g_token = input.Text();
  g_tokenFails = (flags & 1) != 0;
  g_dataSource->needsConsent = (flags & 2) != 0;
  g_dataSource->details = kovo::JsonText::parse(input.Rest());
  ReadStatically(message, (flags & 4) != 0);

  // Defaults are reset per input so the consent and state saved by one input do not change the
  // next.
  kovo::UserDefaults::resetStandardForTesting();
  auto account = std::make_shared<KVPublicServiceProfile>();
  account->publicServiceType = (flags & 8) ? 7 : 8;
  account->publicServiceId = "sdj";
  account->name = "fuzz";
  {
    // The scope ends the controller and navigation before the cleanup below runs.
    auto controller = std::make_shared<KVPublicServiceWebViewController>("http://ps.test/page", account);
    auto navigation = kovo::NavigationController::withRootViewController(controller);
    controller->view();
    kovo::RunLoop::main().runUntilIdle();
    // Filled only after the view has loaded and settled; "1" and "4" hold the same message so it
    // is pulled twice.
    g_messages = {{"1", message}, {"2", Task("config").dump()}, {"3", Task("getToken").dump()},
                  {"4", message}};
    auto engine = std::dynamic_pointer_cast<kovo::HeadlessWebView>(controller->webView()->engineShared());
    // Each notice is posted and the run loop drained before the next, so the ids are handled in
    // order.
    for (const char* id : {"1", "2", "3", "4"}) {
      engine->postMessage(KVJSBridgeWebView::kMessageHandlerName,
                          std::string(KVJSBridgeWebView::kNoticePrefix) + id, "http://ps.test");
      kovo::RunLoop::main().runUntilIdle();
    }
    // The notice address itself may be any text the page posts.
    engine->postMessage(KVJSBridgeWebView::kMessageHandlerName, message, "http://ps.test");
    kovo::RunLoop::main().runUntilIdle();
  }
  // Drops messages the page never pulled so they cannot answer the next input's page.
  g_messages.clear();
  // Alerts raised by this input are dismissed, then the run loop drains what that posts.
  kovo::AlertPanel::resetForTesting();
  kovo::RunLoop::main().runUntilIdle();
  return 0;
}
