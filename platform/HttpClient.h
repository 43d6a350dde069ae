#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DispatchQueue.h"
#include "platform/HttpMessage.h"
#include "platform/Json.h"
#include "platform/UrlEncoding.h"

namespace kovo {

class HttpCookieJar;
class MultipartForm;

// Limits and collaborators of one HttpClient.
struct HttpClientOptions {
  std::chrono::milliseconds timeout{60'000};        // whole request
  std::chrono::milliseconds connectTimeout{15'000};
  size_t maxReplyBytes = size_t{16} << 20;          // body, after decoding
  size_t maxHeaderBytes = size_t{64} << 10;
  long maxRedirects = 5;
  std::string userAgent = "yxquov";
  DispatchQueue completionQueue = DispatchQueue::main();
  // Cookies sent and received; none when null.
  std::shared_ptr<HttpCookieJar> cookies;
};

// HTTP requests over libcurl. Asynchronous requests run on the client's own
// worker thread (one curl multi handle, started with the first request);
// their completion blocks run on the completion queue (the main queue
// unless the options name another), never on the worker. While a request is
// in flight it counts as work for RunLoop::runUntilIdle, so a headless test
// that runs the loop to idle sees its completion.
//
// Only http and https addresses are fetched, also after a redirect. Replies
// are bounded (size and time); a reply over the limit ends in kTooLarge and
// its body is not handed on.
//
// JSON requests (get, post, postMultipart) call `success` with the reply
// and its JSON value (an object or array; null for an empty body) only
// when the status is 2xx and the reply is served as one of
// kJsonContentTypes; anything else goes to `failure` with the reply as far
// as it came. `send` hands back any reply, whatever its status.
//
// Thread contract: every member may be called from any thread. Destroying
// the client cancels what is in flight: no completion runs after the
// destructor has returned (or, when destroyed inside a completion block,
// after that block).
class HttpClient {
 public:
  using Options = HttpClientOptions;

  using TaskId = uint64_t;
  using Completion = std::function<void(const HttpResult&)>;
  using JsonSuccess = std::function<void(const HttpResponse&, const Json&)>;
  using Failure = std::function<void(const HttpResult&)>;

  // Media types under which a JSON reply is accepted.
  static constexpr std::string_view kJsonContentTypes[] = {
      "application/json", "text/json", "text/javascript", "text/html"};
  static bool isJsonContentType(std::string_view mimeType);

  // Checks a finished request as a JSON reply: the value, or none with the
  // result's error and message set (kStatus, kContentType, kBadJson; a
  // result that already failed stays as it is).
  static std::optional<Json> readJsonReply(HttpResult& result);

  explicit HttpClient(Options options = Options());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The app's client with the default options (lives for the process).
  static HttpClient& shared();

  const Options& options() const { return options_; }

  // GET with the fields appended to the address's query (form-encoded).
  TaskId get(const std::string& url, const FormFields& parameters, JsonSuccess success,
             Failure failure);
  // POST of the fields as application/x-www-form-urlencoded.
  TaskId post(const std::string& url, const FormFields& parameters, JsonSuccess success,
              Failure failure);
  // POST of a multipart/form-data body.
  TaskId postMultipart(const std::string& url, const MultipartForm& form, JsonSuccess success,
                       Failure failure);

  // Any request; the completion gets the reply whatever its status.
  TaskId send(HttpRequest request, Completion completion);

  // The request on the calling thread; returns when the reply is complete
  // or a limit is hit. Cookies are read and stored on the calling thread.
  HttpResult sendSynchronous(const HttpRequest& request);
  HttpResult getSynchronous(const std::string& url);

  // The request's completion will not run (unless it is already running).
  void cancel(TaskId task);

 private:
  struct Impl;
  TaskId start(HttpRequest request, Completion completion);

  const Options options_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kovo
