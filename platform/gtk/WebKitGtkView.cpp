// The one file that adapts WebKitGTK: web view, page messages, navigation
// policy, script evaluation and the cookie jar's sync.
#include "platform/gtk/WebKitGtkView.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/AlertView.h"
#include "platform/CookieStore.h"
#include "platform/Json.h"
#include "platform/Log.h"

namespace kovo {
namespace {

// The isolated world that holds the real message handler, and the handler's
// and the page event's names inside it.
constexpr char kBridgeWorld[] = "kovo-bridge";
constexpr char kBridgeHandler[] = "kovoBridge";
constexpr char kBridgeEvent[] = "kovo-bridge-message";

// Isolated world, every frame: passes on what the page-side stand-in
// dispatches, with this frame's own origin and whether it is the top frame.
// An oversized message is not copied to the app's process, only its size
// is: a page can dispatch the event itself, past the stand-in's check.
std::string IsolatedForwarder() {
  return std::string(
             "(function () {\n"
             "  var handler = window.webkit.messageHandlers.") +
         kBridgeHandler +
         ";\n"
         "  document.addEventListener('" +
         kBridgeEvent +
         "', function (event) {\n"
         "    var detail = event.detail;\n"
         "    if (typeof detail !== 'string') return;\n"
         "    var facts = { mainFrame: window === window.top, origin: String(window.origin) };\n"
         "    if (detail.length > " +
         std::to_string(WebKitGtkView::kMaxScriptMessageBytes) +
         ") facts.oversized = detail.length; else facts.message = detail;\n"
         "    handler.postMessage(facts);\n"
         "  }, true);\n"
         "})();\n";
}

// Page world, every frame: `window.webkit.messageHandlers.<name>` for each
// handler name, handing the message on as JSON text.
std::string PageStandIn(const std::vector<std::string>& names) {
  std::optional<std::string> list = JsonText::dump(Json(names));
  return "(function () {\n"
         "  var names = " +
         list.value_or("[]") +
         ";\n"
         "  var doc = document, dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  var Event = CustomEvent, stringify = JSON.stringify, handlers = {};\n"
         "  names.forEach(function (name) {\n"
         "    handlers[name] = Object.freeze({ postMessage: function (message) {\n"
         "      var text = stringify(message);\n"
         "      if (text !== undefined && text.length > " +
         std::to_string(WebKitGtkView::kMaxScriptMessageBytes) +
         ") throw new RangeError('message too large');\n"
         "      dispatch.call(doc, new Event('" +
         kBridgeEvent +
         "', { detail: stringify([name, text === undefined ? null : text]) }));\n"
         "    } });\n"
         "  });\n"
         "  try {\n"
         "    Object.defineProperty(window, 'webkit', { value: Object.freeze({\n"
         "      messageHandlers: Object.freeze(handlers) }) });\n"
         "  } catch (e) {}\n"
         "})();\n";
}

// JSON text written by the engine into a value; none when it does not read.
std::optional<Json> ReadJson(const char* text) {
  if (!text) return std::nullopt;
  std::string_view view(text);
  size_t start = view.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  if (view[start] == '{' || view[start] == '[') return JsonText::parse(view);
  Json scalar = Json::parse(view, nullptr, false);
  if (scalar.is_discarded()) return std::nullopt;
  return scalar;
}

// A script value as JSON: undefined is null; a value JSON cannot write
// (a function, a cycle) has none.
std::optional<Json> ValueToJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return Json(nullptr);
  char* text = jsc_value_to_json(value, 0);
  std::optional<Json> result = ReadJson(text);
  g_free(text);
  if (JSCContext* context = jsc_value_get_context(value)) jsc_context_clear_exception(context);
  return result;
}

NavigationType TypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::kLinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::kFormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::kBackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::kReload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::kFormResubmitted;
    default: return NavigationType::kOther;
  }
}

// ---- cookies ----

SoupCookie* ToSoup(const Cookie& cookie) {
  SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                     cookie.domain.c_str(), cookie.path.c_str(), -1);
  if (cookie.expires) {
    GDateTime* when = g_date_time_new_from_unix_utc(static_cast<gint64>(*cookie.expires));
    if (when) {
      soup_cookie_set_expires(soup, when);
      g_date_time_unref(when);
    }
  }
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.httpOnly);
  return soup;
}

Cookie FromSoup(SoupCookie* soup) {
  Cookie cookie;
  cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
  cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
  cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
  cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
  if (GDateTime* when = soup_cookie_get_expires(soup)) {
    cookie.expires = static_cast<double>(g_date_time_to_unix(when));
  }
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.httpOnly = soup_cookie_get_http_only(soup);
  return cookie;
}

// How long each push to the engine waits before it starts (tests: a slow
// engine).
std::chrono::milliseconds g_cookiePushDelay{0};

// Keeps the engine's cookie jar and CookieStore::shared() alike. A change
// made in the store is pushed whole to the engine (replace); a change in
// the engine (pages, Set-Cookie) is pulled whole into the store, marked as
// coming from the engine so that it is not pushed back. A pull is not used
// while a push is under way or when the store changed after the pull began;
// it is asked again once the push is done. The first push (the store's
// cookies at start, or a clear when it has none) replaces whatever the
// engine holds, so no page may load before it is done: whenReady holds
// loads until then. Lives for the process; main thread (store changes from
// other threads are handed to it).
class CookieSync {
 public:
  // The one sync of the process's one engine context.
  static CookieSync& attach(WebKitWebsiteDataManager* data) {
    static CookieSync* sync = new CookieSync(data);
    return *sync;
  }

  // Runs `then` once the first push is done: at once when it is.
  void whenReady(std::function<void()> then) {
    if (ready_) {
      then();
      return;
    }
    waiting_.push_back(std::move(then));
  }

 private:
  explicit CookieSync(WebKitWebsiteDataManager* data)
      : data_(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(data))),
        manager_(webkit_website_data_manager_get_cookie_manager(data_)) {
    webkit_cookie_manager_set_accept_policy(manager_, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
    g_signal_connect(manager_, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer self) {
                       static_cast<CookieSync*>(self)->engineChanged();
                     }), this);
    CookieStore::shared().addObserver([this](const CookieStore::Change& change) {
      if (change.fromEngine) return;
      g_main_context_invoke(nullptr, +[](gpointer self) -> gboolean {
        static_cast<CookieSync*>(self)->storeChanged();
        return G_SOURCE_REMOVE;
      }, this);
    });
    storeChanged();  // persisted cookies reach the pages
  }

  void storeChanged() {
    ++storeGeneration_;
    if (pushing_) {
      pushAgain_ = true;
      return;
    }
    push();
  }

  void push() {
    pushing_ = true;
    pushAgain_ = false;
    if (g_cookiePushDelay.count() > 0) {
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(g_cookiePushDelay.count()),
                         +[](gpointer self) -> gboolean {
                           static_cast<CookieSync*>(self)->send();
                           return G_SOURCE_REMOVE;
                         },
                         this, nullptr);
      return;
    }
    send();
  }

  // Hands the store's cookies to the engine; pushDone follows.
  void send() {
    GList* list = nullptr;
    for (const Cookie& cookie : CookieStore::shared().cookies()) {
      list = g_list_prepend(list, ToSoup(cookie));
    }
    if (!list) {  // the engine replaces with a list, never with none
      webkit_website_data_manager_clear(data_, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr,
                                        +[](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          KV_LOG("cookies not cleared in the web engine: %s", error ? error->message : "?");
          g_clear_error(&error);
        }
        static_cast<CookieSync*>(self)->pushDone();
      }, this);
      return;
    }
    list = g_list_reverse(list);
    webkit_cookie_manager_replace_cookies(manager_, list, nullptr, +[](GObject* source, GAsyncResult* result, gpointer self) {
      GError* error = nullptr;
      if (!webkit_cookie_manager_replace_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
        KV_LOG("cookies not passed to the web engine: %s", error ? error->message : "?");
        g_clear_error(&error);
      }
      static_cast<CookieSync*>(self)->pushDone();
    }, this);
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  }

  void pushDone() {
    pushing_ = false;
    if (!ready_) {
      ready_ = true;
      std::vector<std::function<void()>> waiting = std::move(waiting_);
      waiting_.clear();
      for (auto& then : waiting) then();
    }
    if (pushAgain_) {
      push();
    } else if (pullWanted_) {
      pull();
    }
  }

  void engineChanged() {
    if (pushing_ || pulling_) {
      pullWanted_ = true;
      return;
    }
    pull();
  }

  void pull() {
    pullWanted_ = false;
    pulling_ = true;
    pullGeneration_ = storeGeneration_;
    webkit_cookie_manager_get_all_cookies(manager_, nullptr, +[](GObject* source, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<CookieSync*>(data);
      GError* error = nullptr;
      GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
      self->pulling_ = false;
      if (error) {
        KV_LOG("cookies not read from the web engine: %s", error->message);
        g_clear_error(&error);
      } else if (self->pullGeneration_ == self->storeGeneration_ && !self->pushing_) {
        std::vector<Cookie> cookies;
        for (GList* item = list; item; item = item->next) {
          cookies.push_back(FromSoup(static_cast<SoupCookie*>(item->data)));
        }
        CookieStore::shared().replaceAll(cookies, true);
      } else {
        self->pullWanted_ = true;  // stale: the store changed meanwhile
      }
      g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
      if (self->pullWanted_ && !self->pushing_) self->pull();
    }, this);
  }

  WebKitWebsiteDataManager* data_;
  WebKitCookieManager* manager_;  // data_'s
  uint64_t storeGeneration_ = 0;
  uint64_t pullGeneration_ = 0;
  bool pushing_ = false;
  bool pushAgain_ = false;
  bool pulling_ = false;
  bool pullWanted_ = false;
  bool ready_ = false;  // the first push is done
  std::vector<std::function<void()>> waiting_;
};

// The process's one engine context and the sync of its cookies.
struct SharedEngine {
  WebKitWebContext* context = nullptr;
  CookieSync* cookies = nullptr;
};

const SharedEngine& Shared() {
  static const SharedEngine shared = [] {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    SharedEngine made;
    made.context = webkit_web_context_new_with_website_data_manager(data);
    made.cookies = &CookieSync::attach(data);
    g_object_unref(data);
    return made;
  }();
  return shared;
}

// What a pending evaluation needs when its answer comes.
struct Evaluation {
  std::weak_ptr<bool> alive;
  WebView::ScriptCompletion completion;
};

}  // namespace

struct WebKitGtkView::Engine {
  explicit Engine(WebKitGtkView& owner) : view(owner) {
    content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);
    g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                       static_cast<Engine*>(self)->onMessage(webkit_javascript_result_get_js_value(result));
                     }), this);
    web = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Shared().context,
                                                         "user-content-manager", content, nullptr)));
    g_signal_connect(web, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                         WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                       return static_cast<Engine*>(self)->onPolicy(decision, type);
                     }), this);
    g_signal_connect(web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       static_cast<Engine*>(self)->onLoadChanged(event);
                     }), this);
    g_signal_connect(web, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                                       gpointer self) -> gboolean {
                       static_cast<Engine*>(self)->onLoadFailed(uri, error);
                       return TRUE;  // no engine error page
                     }), this);
    g_signal_connect(web, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                       auto* engine = static_cast<Engine*>(self);
                       const char* title = webkit_web_view_get_title(engine->web);
                       engine->view.reportTitle(title ? title : "");
                     }), this);
    g_signal_connect(web, "notify::uri", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                       auto* engine = static_cast<Engine*>(self);
                       const char* uri = webkit_web_view_get_uri(engine->web);
                       engine->view.reportUrl(uri ? uri : "");
                     }), this);
    g_signal_connect(web, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog,
                                                         gpointer self) -> gboolean {
                       return static_cast<Engine*>(self)->onScriptDialog(dialog);
                     }), this);
    cancellable = g_cancellable_new();
    installScripts();
  }

  ~Engine() {
    // A page's alert still on screen goes with its page.
    for (const std::weak_ptr<AlertView>& weak : pageAlerts) {
      if (std::shared_ptr<AlertView> alert = weak.lock()) alert->dismissWithClickedButtonIndex(0, false);
    }
    g_cancellable_cancel(cancellable);
    g_signal_handlers_disconnect_by_data(web, this);
    g_signal_handlers_disconnect_by_data(content, this);
    webkit_web_view_stop_loading(web);
    gtk_widget_destroy(GTK_WIDGET(web));
    g_object_unref(web);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);
    g_object_unref(content);
    g_object_unref(cancellable);
  }

  void installScripts() {
    webkit_user_content_manager_remove_all_scripts(content);
    auto add = [&](const std::string& source, bool mainFrameOnly, const char* world) {
      WebKitUserContentInjectedFrames frames =
          mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
      WebKitUserScript* script =
          world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                   world, nullptr, nullptr)
                : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                         nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    add(IsolatedForwarder(), false, kBridgeWorld);
    std::vector<std::string> names = view.scriptMessageHandlerNames();
    if (!names.empty()) add(PageStandIn(names), false, nullptr);
    for (const UserScript& script : view.userScripts()) add(script.source, script.mainFrameOnly, nullptr);
  }

  void onMessage(JSCValue* value) {
    std::optional<Json> envelope = ValueToJson(value);
    if (!envelope || !envelope->is_object()) return;
    if (const Json* oversized = JsonValue::member(*envelope, "oversized");
        oversized && oversized->is_number_unsigned()) {
      KV_LOG("web view: a page message of %llu bytes is ignored (at most %zu)",
             static_cast<unsigned long long>(oversized->get<uint64_t>()), kMaxScriptMessageBytes);
      return;
    }
    std::optional<std::string> detail = JsonValue::textMember(*envelope, "message");
    std::optional<std::string> origin = JsonValue::textMember(*envelope, "origin");
    const Json* mainFrame = JsonValue::member(*envelope, "mainFrame");
    if (!detail || !origin || !mainFrame || !mainFrame->is_boolean()) return;
    if (detail->size() > kMaxScriptMessageBytes) {
      KV_LOG("web view: a page message of %zu bytes is ignored (at most %zu)", detail->size(),
             kMaxScriptMessageBytes);
      return;
    }
    // [name, message as JSON text or null]
    std::optional<Json> pair = JsonText::parse(*detail);
    if (!pair || !pair->is_array() || pair->size() != 2 || !(*pair)[0].is_string()) return;
    ScriptMessage message;
    message.name = (*pair)[0].get<std::string>();
    message.origin = *origin;
    message.mainFrame = mainFrame->get<bool>();
    if ((*pair)[1].is_string()) {
      std::optional<Json> body = ReadJson((*pair)[1].get_ref<const std::string&>().c_str());
      if (!body) return;
      message.body = std::move(*body);
    }
    view.deliverScriptMessage(message);
  }

  // A page's alert() or confirm() becomes an alert view over the app (a
  // GTK dialog in the desktop host); the page waits until it goes away, as
  // in a browser. A prompt() answers null and leaving a page is allowed
  // without asking: the app's pages use neither.
  gboolean onScriptDialog(WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    }
    const char* text = webkit_script_dialog_get_message(dialog);
    std::vector<std::string> others;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) others.emplace_back("确定");
    auto alert = std::make_shared<AlertView>("", text ? text : "", std::weak_ptr<AlertViewDelegate>(),
                                             type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "取消" : "确定", others);
    webkit_script_dialog_ref(dialog);
    alert->setDismissHandler([dialog, type](AlertView&, int buttonIndex) {
      if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, buttonIndex == 1);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
    pageAlerts.erase(std::remove_if(pageAlerts.begin(), pageAlerts.end(),
                                    [](const std::weak_ptr<AlertView>& weak) { return weak.expired(); }),
                     pageAlerts.end());
    pageAlerts.push_back(alert);
    alert->show();
    return TRUE;
  }

  gboolean onPolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the engine's own choice
    WebKitNavigationAction* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    NavigationAction action;
    const char* uri = webkit_uri_request_get_uri(request);
    action.url = uri ? uri : "";
    action.type = TypeOf(webkit_navigation_action_get_navigation_type(navigation));
    action.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    action.userGesture = webkit_navigation_action_is_user_gesture(navigation);
    action.redirect = webkit_navigation_action_is_redirect(navigation);
    g_object_ref(decision);  // the delegate may destroy this view
    std::weak_ptr<bool> alive = aliveToken;
    NavigationPolicy policy = view.decideNavigation(action);
    if (policy == NavigationPolicy::kAllow && !action.newWindow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
      if (policy == NavigationPolicy::kAllow && !alive.expired()) {
        webkit_web_view_load_request(web, request);  // a new window's page shows here
      } else if (!alive.expired() && requested) {
        // Most likely the load asked of the view: it will not start.
        requested = false;
        view.reportLoadAbandoned();
      }
    }
    g_object_unref(decision);
    return TRUE;
  }

  void onLoadChanged(WebKitLoadEvent event) {
    const char* uri = webkit_web_view_get_uri(web);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        failed = false;
        requested = false;
        view.reportLoadStarted(uri ? uri : "");
        break;
      case WEBKIT_LOAD_COMMITTED:
        view.reportLoadCommitted(uri ? uri : "");
        break;
      case WEBKIT_LOAD_FINISHED:
        if (!failed) view.reportLoadFinished();  // a failed load already said so
        break;
      default:
        break;
    }
  }

  void onLoadFailed(const char* uri, GError* error) {
    failed = true;
    requested = false;
    WebError failure;
    failure.url = uri ? uri : "";
    failure.code = error ? error->code : 0;
    failure.message = error && error->message ? error->message : "";
    failure.cancelled = error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                                  g_error_matches(error, WEBKIT_POLICY_ERROR,
                                                  WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
    view.reportLoadFailed(failure);
  }

  // Loads a page once the engine's cookies are in step with the store (at
  // once after the first sync); a later load replaces one still waiting.
  // The view counts as loading from now on.
  void startLoad(std::function<void()> load) {
    requested = true;
    view.reportLoadRequested();
    const bool waiting = static_cast<bool>(deferredLoad);
    deferredLoad = std::move(load);
    if (waiting) return;
    std::weak_ptr<bool> alive = aliveToken;
    Shared().cookies->whenReady([this, alive] {
      if (alive.expired()) return;
      std::function<void()> now = std::move(deferredLoad);
      deferredLoad = nullptr;
      if (now) now();
    });
  }

  WebKitGtkView& view;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* web = nullptr;
  GCancellable* cancellable = nullptr;
  std::vector<std::weak_ptr<AlertView>> pageAlerts;  // the page's alerts shown
  std::shared_ptr<bool> aliveToken = std::make_shared<bool>(true);
  bool failed = false;
  bool requested = false;             // a load asked of the view has not started yet
  std::function<void()> deferredLoad;  // waiting for the first cookie sync
};

WebKitGtkView::WebKitGtkView() : engine_(std::make_unique<Engine>(*this)) {}

WebKitGtkView::~WebKitGtkView() = default;

GtkWidget* WebKitGtkView::widget() const { return GTK_WIDGET(engine_->web); }

void WebKitGtkView::loadRequest(const WebRequest& request) {
  std::string method = request.method.empty() ? "GET" : request.method;
  for (char& c : method) c = static_cast<char>(g_ascii_toupper(c));
  if (method != "GET" && method != "HEAD") {
    KV_LOG("web view: %s requests cannot be loaded", method.c_str());
    reportLoadFailed(WebError{request.url, 0, "request method not supported", false});
    return;
  }
  std::shared_ptr<WebKitURIRequest> uriRequest(webkit_uri_request_new(request.url.c_str()), g_object_unref);
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest.get())) {
    for (const auto& header : request.headers) {
      soup_message_headers_append(headers, header.first.c_str(), header.second.c_str());
    }
  }
  WebKitWebView* web = engine_->web;
  engine_->startLoad([web, uriRequest] { webkit_web_view_load_request(web, uriRequest.get()); });
}

void WebKitGtkView::loadHTML(const std::string& html, const std::string& baseUrl) {
  WebKitWebView* web = engine_->web;
  engine_->startLoad([web, html, baseUrl] {
    webkit_web_view_load_html(web, html.c_str(), baseUrl.empty() ? nullptr : baseUrl.c_str());
  });
}

void WebKitGtkView::stopLoading() {
  if (engine_->requested) {
    engine_->requested = false;
    engine_->deferredLoad = nullptr;
    reportLoadAbandoned();
  }
  webkit_web_view_stop_loading(engine_->web);
}

void WebKitGtkView::reload() {
  if (url().empty()) return;  // nothing to load again
  WebKitWebView* web = engine_->web;
  engine_->startLoad([web] { webkit_web_view_reload(web); });
}

void WebKitGtkView::setCookiePushDelayForTesting(std::chrono::milliseconds delay) { g_cookiePushDelay = delay; }

void WebKitGtkView::evaluateScript(const std::string& script, ScriptCompletion completion) {
  auto* pending = new Evaluation{engine_->aliveToken, std::move(completion)};
  webkit_web_view_evaluate_javascript(
      engine_->web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, engine_->cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        ScriptResult outcome;
        if (error) {
          outcome = ScriptResult::failure(error->message ? error->message : "script failed");
          g_clear_error(&error);
        } else if (std::optional<Json> json = ValueToJson(value)) {
          outcome = ScriptResult::success(std::move(*json));
        } else {
          outcome = ScriptResult::failure("the script's value cannot be written as JSON");
        }
        if (value) g_object_unref(value);
        if (!evaluation->alive.expired() && evaluation->completion) evaluation->completion(outcome);
      },
      pending);
}

void WebKitGtkView::userContentChanged() {
  if (engine_) engine_->installScripts();
}

}  // namespace kovo
