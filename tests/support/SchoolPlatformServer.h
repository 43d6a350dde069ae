#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KovoTest {

// A stand-in for the school platform on 127.0.0.1 (ephemeral port): the
// pages the app loads (start, refresh and log-out page "/", the result
// pages, the Bluetooth frame) with page scripts that send bridge commands
// through window.webkit.messageHandlers.yxquov.postMessage, and the JSON
// endpoints the app calls ("/gtk", "/syn/send", "/syn/plant",
// "/cl/userList", the photo uploads under "/fl/", "/check/sbios",
// "/check/baostu_up", "/stu/adm_sta", the user files under
// "/resources/upload/userFiles/", the demo screen's "/test/login" and
// "/test/upload"). Every request is recorded. Answers can be scripted per
// path (a fixed reply, one-shot replies, or a handler), ahead of the
// built-in ones. It stops by itself after `lifetime`, on Stop(), or when
// destroyed; a scripted delay ends early when it stops.
//
// Thread contract: every public member may be called from any thread while
// the server runs; handlers run on the server's threads and must not call
// back into the server. Used by tests and by the dev server.
class SchoolPlatformServer {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  struct Part {
    std::string name;
    std::string fileName;     // empty for a text field
    std::string contentType;  // empty for a text field
    std::string bytes;
  };

  struct Request {
    std::string method;
    std::string path;   // decoded, without the query
    std::string query;  // as sent, without "?"
    Fields queryFields;  // decoded
    Fields form;         // decoded application/x-www-form-urlencoded body
    std::vector<Part> parts;  // multipart/form-data, in the order sent
    Fields headers;
    std::string body;  // as sent; empty for multipart bodies (see parts)

    // The first value of a name; none when absent.
    std::optional<std::string> queryValue(const std::string& name) const;
    std::optional<std::string> formValue(const std::string& name) const;
    std::optional<std::string> header(const std::string& name) const;
    const Part* part(const std::string& name) const;
  };

  struct Reply {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    Fields headers;
    std::chrono::milliseconds delay{0};  // before the reply is written
    bool chunked = false;                 // no Content-Length, chunked body

    static Reply Json(std::string body, int status = 200);
    static Reply Html(std::string body, int status = 200);
  };
  using Handler = std::function<Reply(const Request&)>;

  // The user that the start page's log-in button sends.
  struct User {
    std::string id = "u1001";
    std::string password = "pw-1001";
    std::string type = "teacher";
    std::string number = "T1001";
    std::string phone = "13800000000";
  };

  explicit SchoolPlatformServer(std::chrono::seconds lifetime = std::chrono::seconds(120));
  ~SchoolPlatformServer();
  SchoolPlatformServer(const SchoolPlatformServer&) = delete;
  SchoolPlatformServer& operator=(const SchoolPlatformServer&) = delete;

  // Binds and serves; false when the socket cannot be set up.
  bool Start();
  // Stops serving and waits for the server's threads. Idempotent.
  void Stop();
  bool IsRunning() const;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", the platform's base address.
  std::string BaseUrl() const;
  std::string Url(const std::string& pathAndQuery) const { return BaseUrl() + pathAndQuery; }

  // Scripting. A path's one-shot replies come first, in order, then its
  // handler, then its fixed reply, then the built-in answer.
  void SetReply(const std::string& path, Reply reply);
  void QueueReply(const std::string& path, Reply reply);
  void SetHandler(const std::string& path, Handler handler);
  void ClearScript(const std::string& path);

  // Built-in answers.
  void SetToken(std::string token);                        // "/gtk" "tk"
  void SetUser(User user);                                 // the start page's log-in
  void SetStudentList(std::vector<std::string> numbers);   // "/cl/userList" "vl"
  void SetUploadVerdict(std::string verdict);              // the photo uploads' "vl"
  void SetExpectedPeripheral(std::string identifier);      // "/check/sbios" "vl"
  void SetUserFile(const std::string& phone, const std::string& fileName, std::string bytes);

  // Recording.
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsTo(const std::string& path) const;
  // Waits until `count` requests to `path` (every path when empty) arrived.
  bool WaitForRequests(const std::string& path, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace KovoTest
