/*
 * Dispatches the page's "yxquov" messages. handle logs the message with the password masked and
 * reads "key" as text. It then walks the static table in order, calls the first member whose key
 * matches exactly, and runs fallback otherwise. Commands store page parameters in the user
 * defaults through Put and StoreAll, push native screens through the root screen, post to the
 * platform over AppHttp, and evaluate scripts in the web view. Both the root and the web view are
 * held weakly, and each command locks them and returns quietly when they are gone. The photo
 * checks share startPhotoCheck, and the Bluetooth commands share startBluetoothScan.
 */
#include "app/PageCommandHandler.h"

#include "app/AppAddresses.h"
#include "app/AppConstants.h"
#include "app/AppHttp.h"
#include "app/CustomTakePhotoViewController.h"
#include "app/DorvanViewController.h"
#include "app/MessagingService.h"
#include "app/PageScripts.h"
#include "app/RootViewController.h"
#include "app/ScanningViewController.h"
#include "app/UserDefaultsKeys.h"
#include "platform/AlertController.h"
#include "platform/AlertView.h"
#include "platform/CookieStore.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/MessageComposeViewController.h"
#include "platform/Paths.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "platform/WebView.h"

using kovo::Json;
using kovo::LogPlain;

namespace {

// A parameter of the page's message as text (numbers and booleans as their
// JSON text); none when absent or not a scalar.
std::optional<std::string> Param(const Json& message, const char* name) {
  return kovo::JsonValue::scalarTextMember(message, name);
}

kovo::UserDefaults& Defaults() { return kovo::UserDefaults::standard(); }

// Writes the value, or removes the key for an absent one.
void Put(const char* key, const std::optional<std::string>& value) {
  // An absent parameter clears the key, so an earlier command's value never lingers under it.
  if (value) {
    Defaults().setObject(key, *value);
  } else {
    Defaults().removeObjectForKey(key);
  }
}

// Writes the values of one command, then synchronises.
void StoreAll(const PageCommandHandler::Writes& writes) {
  // Writes run in list order, so a key listed twice ends with the later value. A single
  // synchronize covers the whole batch, and any Put made just before it.
  for (const auto& [key, value] : writes) Put(key, value);
  Defaults().synchronize();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // rescanned. For example, "a.b" with "." to "," gives "a,b".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Empty parts are kept. "1,,2" gives ["1", "", "2"], "1," gives ["1", ""] and "" gives [""].
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string Dump(const Json& value) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD instead of throwing, so logging never
  // fails on a page's bytes.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

PageCommandHandler::PageCommandHandler(std::weak_ptr<RootViewController> root,
                                       std::weak_ptr<kovo::WebView> webView)
    : root_(std::move(root)), webView_(std::move(webView)) {}

const std::vector<PageCommandHandler::Entry>& PageCommandHandler::table() {
  // Built once on first use. Because handle stops at the first match, the order here is the
  // comparison order.
  static const std::vector<Entry> kTable = {
      {"login", &PageCommandHandler::login},
      {"classmenu", &PageCommandHandler::classmenu},
      {"scanner", &PageCommandHandler::scanner},
      {"scannerstu", &PageCommandHandler::scannerstu},
      {"camera", &PageCommandHandler::camera},
      {"face2scan", &PageCommandHandler::face2scan},
      {"faceloc", &PageCommandHandler::faceloc},
      {"facelocNg", &PageCommandHandler::facelocNg},
      {"facecheck", &PageCommandHandler::facecheck},
      {"facecheckdai", &PageCommandHandler::facecheckdai},
      {"faceMacNg", &PageCommandHandler::faceMacNg},
      {"bluetooth", &PageCommandHandler::bluetooth},
      {"bluetooth2class", &PageCommandHandler::bluetooth2class},
      {"identify", &PageCommandHandler::identify},
      {"sms", &PageCommandHandler::sms},
      {"tel", &PageCommandHandler::tel},
      {"browser", &PageCommandHandler::browser},
      {"onrecord", &PageCommandHandler::onrecord},
      {"offrecord", &PageCommandHandler::offrecord},
      {"download", &PageCommandHandler::download},
      {"logout", &PageCommandHandler::logout},
      {"shutdown", &PageCommandHandler::shutdown},
      {"pageload", &PageCommandHandler::pageload},
  };
  return kTable;
}

std::vector<std::string> PageCommandHandler::commandKeys() {
  std::vector<std::string> keys;
  for (const Entry& entry : table()) keys.emplace_back(entry.key);
  return keys;
}

std::string PageCommandHandler::loggable(const Json& message) {
  // A message that is not an object, or that has no password field, is logged as it is.
  if (!message.is_object() || !message.contains(kQuovUserPassword)) return Dump(message);
  Json shown = message;
  const Json& password = message[kQuovUserPassword];
  // The length counts the string's bytes. A non-string password counts its JSON text, so 12345
  // shows as "<5 chars>".
  size_t length = password.is_string() ? password.get_ref<const std::string&>().size()
                                       : Dump(password).size();
  shown[kQuovUserPassword] = "<" + std::to_string(length) + " chars>";
  return Dump(shown);
}

void PageCommandHandler::handle(const Json& message) {
  LogPlain(loggable(message));
  std::optional<std::string> key =
      message.is_object() ? kovo::JsonValue::text(message.value("key", Json())) : std::nullopt;
  if (key) {
    for (const Entry& entry : table()) {
      if (*key == entry.key) {
        (this->*entry.run)(message);
        return;
      }
    }
  }
  fallback();
}

// --- Commands, in table order ------------------------------------------------

void PageCommandHandler::login(const Json&) {
  std::shared_ptr<RootViewController> root = root_.lock();
  if (!root) return;
  auto alert = std::make_shared<kovo::AlertController>("提示1", "点击了按钮11",
                                                       kovo::AlertControllerStyle::kAlert);
  std::weak_ptr<RootViewController> weakRoot = root_;
  alert->addAction(std::make_shared<kovo::AlertAction>(
      "确定", kovo::AlertActionStyle::kDefault, [weakRoot](kovo::AlertAction&) {
        if (auto root = weakRoot.lock()) root->pushScreen(std::make_shared<DorvanViewController>());
      }));
  root->presentViewController(alert, true);
}

void PageCommandHandler::classmenu(const Json& message) {
  const std::optional<std::string> user = Param(message, kQuovUser);
  const std::optional<std::string> number = Param(message, kQuovUserNumber);
  const std::optional<std::string> bound = Defaults().stringForKey(kQuovUser);
  // Values are stored only when no user is bound yet, or when the bound user sends again. For
  // example, with "u1" bound, a message for "u2" shows the alert and stores nothing. The token
  // request below runs in both branches.
  if (!bound || bound == user) {
    Put(kQuovUserPhone, Param(message, kQuovUserPhone));
    Put(kQuovUserNumber, number);
    Put(kQuovUser, user);
    // Nothing reads the password back, so it is not kept; one kept by an
    // earlier version is removed.
    Defaults().removeObjectForKey(kQuovUserPassword);
    // This StoreAll also synchronises the Puts above, which did not synchronise on their own.
    StoreAll({{kQuovUserType, Param(message, kQuovUserType)}});
  } else {
    showAlert("本机器已经绑定", kLogOutAlertTag);
  }
  if (!user || !number) {
    LogPlain("classmenu without quov_user or quov_user_number: no token requested");
    return;
  }
  requestToken(*user, *number);
}

void PageCommandHandler::requestToken(const std::string& userId, const std::string& userNumber) {
  // The form carries uid and unm. Only a reply whose "vl" is "succ" and which has a text "tk"
  // leads to a connection. A transport failure is only logged.
  AppHttp::client().post(
      AppAddresses::token(), {{"uid", userId}, {"unm", userNumber}},
      [](const kovo::HttpResponse&, const Json& reply) {
        if (kovo::JsonValue::textMember(reply, "vl") != std::string("succ")) return;
        std::optional<std::string> token = kovo::JsonValue::textMember(reply, "tk");
        if (!token) {
          LogPlain("token reply without tk: not connected");
          return;
        }
        // All three blocks only log, and the header says they run on the kit's queue, not the main
        // thread.
        MessagingService::shared()->connectWithToken(
            *token,
            [](const std::string& userId) {
              LogPlain("Login successfully with userId: " + userId + ".");
            },
            [](long status) { LogPlain("login error status: " + std::to_string(status) + "."); },
            [] {
              LogPlain("token 无效 ，请确保生成token 使用的appkey 和初始化时的appkey 一致");
            });
      },
      [](const kovo::HttpResult& result) { LogPlain(result.description()); });
}

void PageCommandHandler::scanner(const Json&) {
  if (auto root = root_.lock()) root->pushScreen(std::make_shared<ScanningViewController>());
}

void PageCommandHandler::scannerstu(const Json&) {
  std::shared_ptr<RootViewController> root = root_.lock();
  if (!root) return;
  // The student flag "1" is stored before the scanner opens, and completion 6 is observed first.
  StoreAll({{kStu, "1"}});
  root->observeCompletion("RegisterCompletionNotification6", &RootViewController::registerCompletion6);
  root->pushScreen(std::make_shared<ScanningViewController>());
}

void PageCommandHandler::startPhotoCheck(const Writes& writes, const char* notification,
                                         RootViewController::CompletionHandler handler) {
  // The order is: store the values, register the completion observer, then push the photo screen.
  // Nothing is stored when the root is gone.
  std::shared_ptr<RootViewController> root = root_.lock();
  if (!root) return;
  StoreAll(writes);
  root->observeCompletion(notification, handler);
  auto photo = std::make_shared<CustomTakePhotoViewController>();
  // The root screen serves as the photo screen's trend delegate through a weak reference.
  photo->trendDelegate = std::weak_ptr<PassTrendValueDelegate>(root);
  root->pushScreen(photo);
}

void PageCommandHandler::camera(const Json& message) {
  startPhotoCheck({{kQuovClassId, Param(message, "clid")}}, "RegisterCompletionNotification",
                  &RootViewController::registerCompletion);
}

void PageCommandHandler::face2scan(const Json& message) {
  startPhotoCheck({{kQuovClassId, Param(message, "clid")}, {kQaid, Param(message, "qaid")}},
                  "RegisterCompletionNotification2", &RootViewController::registerCompletion2);
}

void PageCommandHandler::faceloc(const Json& message) {
  startPhotoCheck({{kQuovClassId, Param(message, "clid")}, {kQaidLoc, Param(message, "qaid")}},
                  "RegisterCompletionNotification3", &RootViewController::registerCompletion3);
}

void PageCommandHandler::facelocNg(const Json& message) {
  startPhotoCheck({{kQuovClassId, Param(message, "clid")}, {kQaidLocNg, Param(message, "qaid")}},
                  "RegisterCompletionNotification4", &RootViewController::registerCompletion4);
}

void PageCommandHandler::facecheck(const Json& message) {
  // The "clid" parameter is written under two keys, kFaceCheckClid and kQuovClassId.
  startPhotoCheck({{kFaceCheckClid, Param(message, "clid")},
                   {kFaceCheckQaid, Param(message, "qaid")},
                   {kQuovClassId, Param(message, "clid")}},
                  "RegisterCompletionNotification5", &RootViewController::registerCompletion5);
}

void PageCommandHandler::facecheckdai(const Json& message) {
  // Stores the student number, clearing it when "stu" is absent, then runs exactly what facecheck
  // runs.
  Put(kFaceStuNum, Param(message, "stu"));
  facecheck(message);
}

// The entry is in the table, so this key is consumed without running the fallback script.
void PageCommandHandler::faceMacNg(const Json&) {}

void PageCommandHandler::startBluetoothScan(const Writes& writes) {
  StoreAll(writes);
  // The values are stored even when the root is gone and no scan starts.
  if (auto root = root_.lock()) root->startBluetoothScan();
}

void PageCommandHandler::bluetooth(const Json& message) {
  // The other MAC key is cleared, so after bluetooth or bluetooth2class only one of kBaoMac and
  // kBaoMac2Class holds a value.
  startBluetoothScan({{kBaoMac, Param(message, "mac")},
                      {kBaoMac2Class, std::nullopt},
                      {kBaoQaaid, Param(message, "qaaid")},
                      {kBaoTeaid, Param(message, "teaid")}});
}

void PageCommandHandler::bluetooth2class(const Json& message) {
  // Here "clid" goes under kBaoQaaid, the key where bluetooth stores "qaaid".
  startBluetoothScan({{kBaoMac, std::nullopt},
                      {kBaoMac2Class, Param(message, "mac")},
                      {kBaoQaaid, Param(message, "clid")},
                      {kBaoTeaid, Param(message, "teaid")}});
}

void PageCommandHandler::identify(const Json& message) {
  // Only kBaoMac is written, so the other scan keys keep their earlier values.
  startBluetoothScan({{kBaoMac, Param(message, "val")}});
}

void PageCommandHandler::sms(const Json& message) {
  std::shared_ptr<RootViewController> root = root_.lock();
  if (!root) return;
  // On a device that cannot send texts, this only logs and shows nothing.
  if (!kovo::MessageComposeViewController::canSendText()) {
    LogPlain("sms: this device cannot send text messages");
    return;
  }
  auto composer = std::make_shared<kovo::MessageComposeViewController>();
  composer->setMessageComposeDelegate(std::weak_ptr<kovo::MessageComposeViewControllerDelegate>(root));
  std::optional<std::string> numbers = Param(message, "n");
  // An "n" of "123,456" gives two recipients. An absent "n" gives none.
  composer->setRecipients(numbers ? Split(*numbers, ',') : std::vector<std::string>());
  composer->setBody("");
  root->presentViewController(composer, true);
}

void PageCommandHandler::tel(const Json& message) {
  // The opener takes only a plain number after "tel://".
  kovo::UrlOpener::shared()->openURL("tel://" + Param(message, "n").value_or(""));
}

void PageCommandHandler::browser(const Json& message) {
  // The browser gets web addresses only (the opener would also dial).
  const std::string address = Param(message, "n").value_or("");
  if (!kovo::Url::isHttpUrl(address)) {
    LogPlain("browser: no web address; nothing opened");
    return;
  }
  kovo::UrlOpener::shared()->openURL(address);
}

void PageCommandHandler::onrecord(const Json&) {
  std::shared_ptr<RootViewController> root = root_.lock();
  if (!root) return;
  // The recording goes to Documents, whose directory is created first. It uses ALAC, 44100 Hz, one
  // channel and encoder quality 32. The root holds the recorder to keep it alive, and a new
  // onrecord replaces the previous recorder. When the recorder cannot be made, nothing records.
  const std::string path = kovo::Paths::documents() + "/Recording.wav";
  kovo::Files::makeDirectories(kovo::Paths::documents());
  kovo::AudioRecorderSettings settings;
  settings.formatId = kovo::FourCharCode("alac");
  settings.sampleRate = 44100.0f;
  settings.numberOfChannels = 1;
  settings.encoderQuality = 32;
  root->audioRecorder = kovo::AudioRecorder::make(path, settings);
  if (!root->audioRecorder) return;
  root->audioRecorder->setDelegate(std::weak_ptr<kovo::AudioRecorderDelegate>(root));
  root->audioRecorder->record();
}

void PageCommandHandler::offrecord(const Json&) {
  std::shared_ptr<RootViewController> root = root_.lock();
  if (!root) return;
  std::shared_ptr<kovo::AudioRecorder> recorder = root->audioRecorder;
  std::weak_ptr<RootViewController> weakRoot = root;
  // The recorder is captured at call time, so the one current now is stopped after one second,
  // even if onrecord replaces it meanwhile. If the root is gone by then, nothing stops it here.
  kovo::DispatchQueue::main().asyncAfter(1.0, [weakRoot, recorder] {
    if (auto root = weakRoot.lock()) root->stopRecordingOnAudioRecorder(recorder);
  });
}

bool PageCommandHandler::isSafeFileName(const std::string& name) {
  // "a.txt" passes, while "../x" (slash), ".." and a 256-byte name fail.
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

void PageCommandHandler::download(const Json& message) {
  const std::string fileName = Param(message, "fname").value_or("");
  if (!isSafeFileName(fileName)) {
    LogPlain("download: the file name is no single file name in Documents; nothing fetched");
    showAlert("保存失败.", 0);
    return;
  }
  // With no phone stored, the request uses an empty phone.
  const std::string phone = Defaults().stringForKey(kQuovUserPhone).value_or("");
  // The page waits for the file, as the platform's pages expect.
  kovo::HttpResult result = AppHttp::client().getSynchronous(AppAddresses::userFile(phone, fileName));
  // Both a transport failure and an unsuccessful HTTP status count as a failed download.
  if (!result.ok() || !result.response.isSuccess()) {
    LogPlain(result.description());
    showAlert("下载失败.", 0);
    return;
  }
  const bool saved =
      kovo::Files::writeAtomically(kovo::Paths::documents() + "/" + fileName, result.response.body);
  showAlert(saved ? "保存成功." : "保存失败.", 0);
}

void PageCommandHandler::logout(const Json&) {
  kovo::CookieStore& cookies = kovo::CookieStore::shared();
  // Every cookie is cleared first, then "m" and "n" are set to "1" for the server's host with path
  // "/". If the base address does not parse, the store is left empty.
  cookies.clear();
  std::optional<kovo::Url> base = kovo::Url::parse(kServerBaseURL());
  if (!base) return;
  for (const char* name : {"m", "n"}) {
    kovo::Cookie cookie;
    cookie.name = name;
    cookie.value = "1";
    cookie.domain = base->host();
    cookie.path = "/";
    cookies.setCookie(cookie);
  }
}

void PageCommandHandler::shutdown(const Json&) {
  std::shared_ptr<RootViewController> root = root_.lock();
  if (!root) return;
  auto alert = std::make_shared<kovo::AlertView>(
      "是否退出？", "", std::weak_ptr<kovo::AlertViewDelegate>(root), std::string("确定"),
      std::vector<std::string>{"取消"});
  // Uses the same tag as classmenu's "already bound" alert.
  alert->setTag(kLogOutAlertTag);
  alert->show();
}

std::string PageCommandHandler::reportAct(const std::string& url) {
  std::string act = ReplaceAll(url, "http://", "");
  act = ReplaceAll(act, ".", ",");
  act = ReplaceAll(act, "=", "-");
  act = ReplaceAll(act, "?", "---");
  return ReplaceAll(act, "&", "----");
}

void PageCommandHandler::pageload(const Json& message) {
  const std::optional<std::string> url = Param(message, "url");
  const std::optional<std::string> code = Defaults().stringForKey(kQuovSynCode);
  // The cookie function is added and called even without a url. Before any code is stored, the
  // cookie is set to empty text.
  evaluate(PageScripts::cookieScript(code.value_or("")));
  evaluate(PageScripts::kCookieCall);
  if (!url || !code) {
    LogPlain("pageload without url or before any scanned code: nothing reported");
    return;
  }
  AppHttp::client().post(
      AppAddresses::pageReport(), {{"code", *code}, {"act", reportAct(*url)}},
      [](const kovo::HttpResponse&, const Json& reply) { LogPlain(Dump(reply)); },
      [](const kovo::HttpResult& result) { LogPlain(result.description()); });
}

void PageCommandHandler::fallback() {
  // The function is defined first and only then called.
  evaluate(PageScripts::fallbackScript());
  evaluate(PageScripts::kFallbackCall);
}

// --- Helpers ------------------------------------------------------------------

void PageCommandHandler::evaluate(const std::string& script) {
  // Scripts are dropped when the web view is gone.
  if (std::shared_ptr<kovo::WebView> webView = webView_.lock()) webView->evaluateScript(script);
}

void PageCommandHandler::showAlert(const std::string& title, int tag) {
  // Alerts are dropped when the root screen is gone.
  if (std::shared_ptr<RootViewController> root = root_.lock()) root->showAlert(title, tag);
}
