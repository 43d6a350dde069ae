#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Json.h"

class RootViewController;
namespace kovo {
struct Notification;
class WebView;
}

// The bridge handler "yxquov": runs the command a page names under "key"
// (exact text, the first of the table that matches). It keeps the page's
// values in the user defaults, opens the native screens, talks to the
// school platform, and answers the page only by loading pages and
// evaluating scripts; an unknown or missing key gets the fallback script.
// Main thread only. Holds the root screen and the web view weakly: the
// web view holds the handler.
class PageCommandHandler {
 public:
  // User-defaults writes of one command, in order; none removes the key.
  using Writes = std::vector<std::pair<const char*, std::optional<std::string>>>;

  PageCommandHandler(std::weak_ptr<RootViewController> root, std::weak_ptr<kovo::WebView> webView);

  // One page message (any JSON; only an object can name a command).
  void handle(const kovo::Json& message);

  // The command keys in the order they are compared.
  static std::vector<std::string> commandKeys();

  // The message as written to the log: the password field shows only its
  // length.
  static std::string loggable(const kovo::Json& message);

  // "pageload"'s report text: "http://" removed, then "." to ",", "=" to
  // "-", "?" to "---", "&" to "----".
  static std::string reportAct(const std::string& url);

  // Whether a page's file name may be saved in Documents: one path
  // component, not "." or "..", no NUL, at most 255 bytes.
  static bool isSafeFileName(const std::string& name);

 private:
  using Command = void (PageCommandHandler::*)(const kovo::Json&);
  struct Entry {
    const char* key;
    Command run;
  };
  static const std::vector<Entry>& table();

  void login(const kovo::Json&);
  void classmenu(const kovo::Json&);
  void scanner(const kovo::Json&);
  void scannerstu(const kovo::Json&);
  void camera(const kovo::Json&);
  void face2scan(const kovo::Json&);
  void faceloc(const kovo::Json&);
  void facelocNg(const kovo::Json&);
  void facecheck(const kovo::Json&);
  void facecheckdai(const kovo::Json&);
  void faceMacNg(const kovo::Json&);
  void bluetooth(const kovo::Json&);
  void bluetooth2class(const kovo::Json&);
  void identify(const kovo::Json&);
  void sms(const kovo::Json&);
  void tel(const kovo::Json&);
  void browser(const kovo::Json&);
  void onrecord(const kovo::Json&);
  void offrecord(const kovo::Json&);
  void download(const kovo::Json&);
  void logout(const kovo::Json&);
  void shutdown(const kovo::Json&);
  void pageload(const kovo::Json&);
  void fallback();

  // Requests the messaging token for the user and connects with it.
  void requestToken(const std::string& userId, const std::string& userNumber);
  // Stores the check's values, observes its completion with `handler` and
  // pushes the photo screen.
  void startPhotoCheck(const Writes& writes, const char* notification,
                       void (RootViewController::*handler)(const kovo::Notification&));
  // Stores the scan's values and starts a new attendance scan.
  void startBluetoothScan(const Writes& writes);
  void evaluate(const std::string& script);
  // An alert view with the title, the root screen as delegate and "确定".
  void showAlert(const std::string& title, int tag);

  std::weak_ptr<RootViewController> root_;
  std::weak_ptr<kovo::WebView> webView_;
};
