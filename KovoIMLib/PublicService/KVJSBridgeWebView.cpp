/*
 * Hosts a web view that carries the public-service bridge. A page's notice brings an operation id;
 * the view pulls that operation's message text by script, decodes it into a KVJSDictionary and
 * hands it to the bridge delegate. sendResultEventWithCallbackId later answers the page by script.
 * Notices arrive either through the script message handler or as a navigation to the bridge
 * address, which is always refused. A document counter, raised on each load start and commit, ties
 * every pulled message and queued answer to its page, so ones whose page has gone are dropped.
 */
#include "KovoIMLib/PublicService/KVJSBridgeWebView.h"

#include <mutex>

#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Log.h"

namespace {

std::mutex& FactoryMutex() {
  // Allocated once and never freed, so the mutex outlives any static destructor that might still
  // make a view.
  static auto* mutex = new std::mutex;
  return *mutex;
}

KVJSBridgeWebView::EngineFactory& EngineFactorySlot() {
  static auto* factory = new KVJSBridgeWebView::EngineFactory;  // guarded by FactoryMutex()
  return *factory;
}

std::shared_ptr<kovo::WebView> MakeEngine() {
  KVJSBridgeWebView::EngineFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    // The factory is copied under the lock and called after it is released, so a factory that
    // itself calls setEngineFactory does not deadlock on the non-recursive mutex.
    factory = EngineFactorySlot();
  }
  std::shared_ptr<kovo::WebView> engine = factory ? factory() : nullptr;
  return engine ? engine : kovo::WebViewHost::makeWebView();
}

// The text of an entry's "value" when it is one.
const std::string* ValueText(const kovo::Json& entry) {
  const kovo::Json* value = kovo::JsonValue::member(entry, "value");
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::shared_ptr<KVJSBridgeWebView> KVJSBridgeWebView::make(kovo::Rect frame) {
  std::shared_ptr<KVJSBridgeWebView> view(new KVJSBridgeWebView(frame, MakeEngine()));
  view->webView()->setDelegate(std::static_pointer_cast<kovo::WebViewDelegate>(view));
  std::weak_ptr<KVJSBridgeWebView> weak = view;
  view->webView()->addScriptMessageHandler(kMessageHandlerName, [weak](const kovo::ScriptMessage& message) {
    std::shared_ptr<KVJSBridgeWebView> self = weak.lock();
    if (!self) return;
    if (!message.body.is_string()) return;
    const std::string& address = message.body.get_ref<const std::string&>();
    // The message is pulled by script from the main frame's page, so a notice from any other frame
    // is dropped.
    if (!message.mainFrame) {
      KV_LOG("bridge notice of a sub-frame (%s) ignored", message.origin.c_str());
      return;
    }
    std::optional<std::string> id = getJSNotificationId(address);
    if (!id) {
      KV_LOG("bridge notice without an operation id ignored (%zu chars)", address.size());
      return;
    }
    self->receiveNotice(*id);
  });
  return view;
}

KVJSBridgeWebView::KVJSBridgeWebView(kovo::Rect frame, std::shared_ptr<kovo::WebView> engine)
    : kovo::WebViewHost(std::move(engine), frame) {}

KVJSBridgeWebView::~KVJSBridgeWebView() = default;

void KVJSBridgeWebView::setEngineFactory(EngineFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  EngineFactorySlot() = std::move(factory);
}

void KVJSBridgeWebView::setDelegate(const std::shared_ptr<kovo::WebViewDelegate>& delegate) {
  // A delegate that is not a KVJSBridgeWebViewDelegate, null included, is ignored and leaves the
  // previous one in place.
  if (auto bridge = std::dynamic_pointer_cast<KVJSBridgeWebViewDelegate>(delegate)) bridgeDelegate_ = bridge;
}

// Accepts one to 15 ASCII digits without a leading zero: "0" and "42" pass, while "042", "", "-1"
// and any 16-digit text fail. An accepted id can therefore be spliced into a script unquoted.
bool KVJSBridgeWebView::isOperationId(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> KVJSBridgeWebView::getJSNotificationId(std::string_view address) {
  if (address.substr(0, kNoticePrefix.size()) != kNoticePrefix) return std::nullopt;
  std::string_view rest = address.substr(kNoticePrefix.size());
  if (!isOperationId(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<KVJSValue> KVJSBridgeWebView::translateObject(const kovo::Json& entry) {
  std::optional<std::string> type = kovo::JsonValue::textMember(entry, "type");
  if (!type) return std::nullopt;
  if (*type == "array") {
    const kovo::Json* members = kovo::JsonValue::member(entry, "value");
    if (!members || !members->is_object()) return std::nullopt;
    KVJSValue::Array elements;
    elements.reserve(members->size());
    // The loop runs once per member and needs obj0 up to obj(n-1). With members obj0 and obj2,
    // obj1 is missing and the whole array is refused, as is any array holding a key of another
    // name.
    for (size_t i = 0; i < members->size(); ++i) {
      auto element = members->find("obj" + std::to_string(i));
      if (element == members->end()) return std::nullopt;  // not numbered from obj0 without gaps
      std::optional<KVJSValue> value = translateObject(*element);
      elements.push_back(value ? std::move(*value) : KVJSValue{});
    }
    return KVJSValue{std::move(elements)};
  }
  const std::string* text = ValueText(entry);
  if (!text) return std::nullopt;
  if (*type == "string") return KVJSValue{*text};
  // Numbers and booleans arrive as the page's String() text, such as "3.5" or "true", and are
  // parsed from it.
  if (*type == "number") return KVJSValue{kovo::JsonValue::doubleValue(std::string_view(*text))};
  if (*type == "boolean") return KVJSValue{kovo::JsonValue::boolValue(std::string_view(*text))};
  if (*type == "image") {
    std::optional<std::vector<uint8_t>> bytes = dataWithBase64EncodedString(*text);
    // An empty or undecodable base64 text, which the page sends for an image it cannot read,
    // yields no entry.
    if (!bytes || bytes->empty()) return std::nullopt;
    std::optional<kovo::Image> image = kovo::Image::decode(*bytes);
    if (!image) return std::nullopt;
    return KVJSValue{std::shared_ptr<const kovo::Image>(std::make_shared<kovo::Image>(std::move(*image)))};
  }
  return std::nullopt;
}

KVJSDictionary KVJSBridgeWebView::translateDictionary(const kovo::Json& message) {
  KVJSDictionary dictionary;
  if (!message.is_object()) return dictionary;
  for (const auto& [name, entry] : message.items()) {
    if (std::optional<KVJSValue> value = translateObject(entry)) dictionary.emplace(name, std::move(*value));
  }
  return dictionary;
}

std::optional<std::vector<uint8_t>> KVJSBridgeWebView::dataWithBase64EncodedString(
    const std::optional<std::string>& text) {
  return KVUtilities::dataWithBase64EncodedString(text);
}

std::string KVJSBridgeWebView::javaScriptStringLiteral(std::string_view text) {
  std::string literal = kovo::Json(std::string(text)).dump(-1, ' ', false, kovo::Json::error_handler_t::replace);
  // JSON leaves U+2028 and U+2029 as they are; older script engines end a
  // string literal at them.
  std::string out;
  out.reserve(literal.size());
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0 || literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += literal[i];
    }
  }
  return out;
}

std::string KVJSBridgeWebView::answerScript(const std::string& callbackId, const std::optional<kovo::Json>& resultDict,
                                            bool doDelete) {
  std::string answer;
  // No result, a JSON null, or an empty object or array is answered with the empty text. Anything
  // else is sent as its JSON text inside a string literal, so the page's callback receives a
  // string, not an object.
  if (resultDict && !resultDict->is_null() && !resultDict->empty()) {
    answer = resultDict->dump(-1, ' ', false, kovo::Json::error_handler_t::replace);
  }
  return "KVJSBridge_retResultForObjectWithId(" + callbackId + "," + (doDelete ? "1" : "0") + "," +
         javaScriptStringLiteral(answer) + ")";
}

void KVJSBridgeWebView::sendResultEventWithCallbackId(const std::string& callbackId,
                                                      const std::optional<kovo::Json>& resultDict, bool doDelete,
                                                      uint64_t document) {
  // The id is spliced unquoted into script, so anything but a plain operation id is refused here.
  if (!isOperationId(callbackId)) {
    KV_LOG("answer to a bridge operation without a valid id refused (%zu chars)", callbackId.size());
    return;
  }
  std::string script = answerScript(callbackId, resultDict, doDelete);
  KV_LOG("answer to bridge operation %s queued (doDelete %d, %zu chars)", callbackId.c_str(), doDelete ? 1 : 0,
         script.size());
  // The lock fails once the view is being destroyed; the shared copy keeps the view alive until
  // the queued block has run.
  std::shared_ptr<View> view = weak_from_this().lock();
  if (!view) return;  // being destroyed
  auto self = std::static_pointer_cast<KVJSBridgeWebView>(view);
  kovo::DispatchQueue::main().async([self, callbackId, script = std::move(script), document] {
    if (document != kAnyDocument && document != self->document_) {
      KV_LOG("answer to bridge operation %s dropped: its page has gone", callbackId.c_str());
      return;
    }
    self->webView()->evaluateScript(script);
  });
}

void KVJSBridgeWebView::receiveNotice(const std::string& id) {
  std::weak_ptr<KVJSBridgeWebView> weak = std::static_pointer_cast<KVJSBridgeWebView>(shared_from_this());
  // The document number is taken when the pull starts, so a message whose page was replaced before
  // the script's answer arrives is dropped.
  uint64_t document = document_;
  // The page function clears its slot as it returns the text, so each message can be pulled only
  // once; a second pull yields the empty text.
  webView()->evaluateScript("KVJSBridge_getJsonStringForObjectWithId(" + id + ")",
                          [weak, id, document](const kovo::ScriptResult& result) {
    std::shared_ptr<KVJSBridgeWebView> self = weak.lock();
    if (!self) return;
    if (document != self->document_) {
      KV_LOG("bridge message %s dropped: its page has gone", id.c_str());
      return;
    }
    KVJSDictionary dictionary;
    if (result.ok() && result.value.is_string()) {
      const std::string& text = result.value.get_ref<const std::string&>();
      // Text over kMaxMessageBytes is not parsed; the delegate still hears the id, with an empty
      // dictionary.
      if (text.size() <= kMaxMessageBytes) {
        if (std::optional<kovo::Json> message = kovo::JsonText::parse(text)) {
          dictionary = translateDictionary(*message);
        }
      }
    }
    // The delegate is called even when the pull, the parse or the decoding failed, so every served
    // notice gets its call.
    if (std::shared_ptr<KVJSBridgeWebViewDelegate> delegate = self->bridgeDelegate()) {
      delegate->webView(*self, dictionary, id);
    }
  });
}

kovo::NavigationPolicy KVJSBridgeWebView::decidePolicy(kovo::WebView& webView, const kovo::NavigationAction& action) {
  if (action.url.compare(0, kNoticePrefix.size(), kNoticePrefix) == 0) {
    std::optional<std::string> id = getJSNotificationId(action.url);
    if (!id) {
      KV_LOG("bridge notice without an operation id refused (%zu chars)", action.url.size());
    } else if (action.mainFrame != true) {
      KV_LOG("bridge notice %s of a frame that is not known to be the main one refused", id->c_str());
    } else {
      receiveNotice(*id);
    }
    return kovo::NavigationPolicy::kRefuse;
  }
  std::shared_ptr<KVJSBridgeWebViewDelegate> delegate = bridgeDelegate();
  return delegate ? delegate->decidePolicy(webView, action) : kovo::NavigationPolicy::kAllow;
}

void KVJSBridgeWebView::didStartLoad(kovo::WebView& webView) {
  // Both the start and the commit of a load raise the counter, so pulls and answers tied to the
  // earlier number are dropped from the moment a new load begins.
  ++document_;
  if (auto delegate = bridgeDelegate()) delegate->didStartLoad(webView);
}

void KVJSBridgeWebView::didCommitLoad(kovo::WebView& webView) {
  ++document_;
  if (auto delegate = bridgeDelegate()) delegate->didCommitLoad(webView);
}

void KVJSBridgeWebView::didFinishLoad(kovo::WebView& webView) {
  if (auto delegate = bridgeDelegate()) delegate->didFinishLoad(webView);
}

void KVJSBridgeWebView::didFailLoad(kovo::WebView& webView, const kovo::WebError& error) {
  if (auto delegate = bridgeDelegate()) delegate->didFailLoad(webView, error);
}

void KVJSBridgeWebView::didChangeTitle(kovo::WebView& webView) {
  if (auto delegate = bridgeDelegate()) delegate->didChangeTitle(webView);
}
