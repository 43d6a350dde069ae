/*
 * Runs HTTP requests through libcurl, either on the calling thread (sendSynchronous) or on one
 * worker thread that owns a curl multi handle. start builds a Transfer, registers its id in the
 * DeliveryRegistry, raises the activity count and has Prepare configure the easy handle. A refused
 * request is delivered at once; otherwise Impl::submit queues it under the mutex and wakes the
 * worker. The worker adds queued transfers, applies cancels, drives curl, and turns each finished
 * handle into an HttpResult through Finish and deliver. The queued completion runs only if
 * DeliveryRegistry::take still finds the id, which is how cancel and the destructor suppress
 * completions.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/DispatchInternal.h"
#include "platform/HttpCookieJar.h"
#include "platform/Log.h"
#include "platform/MultipartForm.h"
#include "platform/Url.h"

namespace kovo {
namespace {

// std::call_once runs curl_global_init at most once per process, whichever of Impl's constructor
// or sendSynchronous comes first; no matching global cleanup is made.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A request in flight: the request, its curl handle and the reply so far.
// Owned by one thread at a time (the starter, then the worker).
struct Transfer {
  Transfer() = default;
  // Copying is deleted because the destructor frees easy and headerList, and curl's callbacks hold
  // this Transfer's address.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The worker removes a handle from the multi handle before it erases the Transfer that owns it,
  // so cleanup here only frees the handle and the list.
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headerList != nullptr) curl_slist_free_all(headerList);
  }

  // Stays 0 for synchronous transfers; start assigns ids from Impl::nextId, which begins at 1.
  HttpClient::TaskId id = 0;
  HttpRequest request;
  // Read from the cookie jar on the starting thread; Prepare clears it if it holds CR or LF.
  std::string cookieHeader;
  HttpClient::Completion completion;
  // Copied from the options by Prepare and read by the callbacks on whichever thread runs curl.
  size_t maxReplyBytes = 0;
  size_t maxHeaderBytes = 0;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  // Zero-initialised, so Finish can tell that curl wrote nothing and fall back to
  // curl_easy_strerror.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  // Running total over every header line of every reply in the chain (1xx and redirect hops
  // included), checked against maxHeaderBytes.
  size_t headerBytes = 0;
  // Set by the callbacks and checked by MapCurlError before the CURLcode, because curl reports a
  // refused write only as a generic write error.
  bool tooLarge = false;
  bool headersTooLarge = false;
};

// curl write callback that appends each chunk to the body. The limit test subtracts from the limit
// instead of adding to the size, so it cannot overflow. body.size() never exceeds maxReplyBytes
// because a chunk that would pass it is refused. For example, with a limit of 100 and 90 bytes
// held, a 20-byte chunk gives 20 > 10 and stops the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  std::vector<uint8_t>& body = transfer->response.body;
  if (bytes > transfer->maxReplyBytes - body.size()) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  body.insert(body.end(), data, data + bytes);
  return bytes;
}

// Strips spaces and tabs at the front, and also CR and LF at the back, because curl hands over
// header lines with their line endings.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// curl header callback, called once per line, including each status line and the blank line ending
// each block. The count is added before the limit test, so the line that crosses the limit is
// itself refused. Returning fewer bytes than given makes curl fail the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  transfer->headerBytes += bytes;
  if (transfer->headerBytes > transfer->maxHeaderBytes) {
    transfer->headersTooLarge = true;
    return 0;
  }
  // The blank line ending a header block trims to empty and matches neither branch below.
  std::string_view line = Trim(std::string_view(data, bytes));
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply of the chain (an interim 1xx or a redirect hop): only
    // the last one's headers are kept.
    transfer->response.headers.clear();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    transfer->response.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                            std::string(Trim(line.substr(colon + 1))));
  }
  return bytes;
}

// A CR or LF in a header value or cookie would start a new header line in the outgoing request.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Accepts only ASCII letters, digits, '-' and '_', for both methods and header names: "X-Api_Key"
// passes, while "X Key" and an empty name fail.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// Sets up the transfer's curl handle; kNone when it can be sent.
HttpError Prepare(Transfer& transfer, const HttpClient::Options& options, std::string& message) {
  // Validation runs before any curl handle exists, so a refused request allocates nothing in curl;
  // message receives the text for HttpResult::message.
  const HttpRequest& request = transfer.request;
  if (!Url::isHttpUrl(request.url)) {
    message = "not an http(s) address";
    return HttpError::kBadRequest;
  }
  if (!IsToken(request.method)) {
    message = "bad method";
    return HttpError::kBadRequest;
  }
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name) || HasLineBreak(value)) {
      message = "bad header";
      return HttpError::kBadRequest;
    }
  }
  // A cookie header with a line break is dropped, and the request still goes out without cookies.
  if (HasLineBreak(transfer.cookieHeader)) transfer.cookieHeader.clear();

  transfer.maxReplyBytes = options.maxReplyBytes;
  transfer.maxHeaderBytes = options.maxHeaderBytes;
  transfer.easy = curl_easy_init();
  if (transfer.easy == nullptr) {
    message = "no curl handle";
    return HttpError::kNetwork;
  }
  CURL* easy = transfer.easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Limiting the first address and every redirect target to http and https makes a Location with
  // another scheme fail as CURLE_UNSUPPORTED_PROTOCOL, which maps to kBadRequest.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects);
  // Keeps curl from using signals, as needed when it runs on a thread other than the main one.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connectTimeout.count()));
  // Lets curl refuse early from a declared Content-Length; OnBody still enforces the same limit on
  // the decoded bytes as they arrive.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.maxReplyBytes));
  // An empty string makes curl offer every encoding it supports and decode the body, so
  // maxReplyBytes counts decoded bytes.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  // curl stores this address, so the Transfer must not move while the handle is in use; the
  // asynchronous path keeps it behind a unique_ptr.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  if (!transfer.cookieHeader.empty()) {
    curl_easy_setopt(easy, CURLOPT_COOKIE, transfer.cookieHeader.c_str());
  }

  // No "Expect: 100-continue" round trip before larger bodies.
  transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
  }
  // curl does not copy the header list, so it must live until the transfer ends; the Transfer owns
  // it and frees it in its destructor.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);

  // The static empty string gives an empty body a valid, non-null pointer that lives as long as
  // the program.
  static const char kEmpty[] = "";
  const char* body = request.body.empty() ? kEmpty
                                          : reinterpret_cast<const char*>(request.body.data());
  // The method is compared case-sensitively: "get" takes the else branch and is sent with POST
  // semantics, the body, and a custom request name "get".
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // The body pointer is never null: curl would read standard input.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the data, so request.body must stay unchanged until the transfer
    // ends; it lives in the same Transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") {
      // For PUT, DELETE and the like, curl sends the body set above under the custom method name.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  return HttpError::kNone;
}

// The callback flags come first. A 20 MiB body under the default 16 MiB limit ends with a write
// error and tooLarge set, so it yields kTooLarge instead of kNetwork.
HttpError MapCurlError(CURLcode code, const Transfer& transfer) {
  if (transfer.tooLarge) return HttpError::kTooLarge;
  if (transfer.headersTooLarge) return HttpError::kBadReply;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpError::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return HttpError::kCannotConnect;
    case CURLE_FILESIZE_EXCEEDED: return HttpError::kTooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpError::kBadRequest;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING: return HttpError::kBadReply;
    default: return HttpError::kNetwork;
  }
}

// The result of a transfer that curl has finished with `code`.
HttpResult Finish(Transfer& transfer, CURLcode code) {
  HttpResult result;
  long status = 0;
  // status stays 0 when no reply arrived; this is the "no reply" value HttpResponse documents.
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  char* url = nullptr;
  // The effective URL is the last hop after redirects; the request's URL is the fallback when curl
  // gives none.
  curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &url);
  // The moved headers are those of the last reply in the chain, because OnHeader clears them at
  // each status line.
  result.response = std::move(transfer.response);
  result.response.status = static_cast<int>(status);
  result.response.url = url != nullptr ? url : transfer.request.url;
  if (code != CURLE_OK || transfer.tooLarge || transfer.headersTooLarge) {
    result.error = MapCurlError(code, transfer);
    result.message = transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer
                                                     : curl_easy_strerror(code);
    // A part of a reply is no reply.
    result.response.body.clear();
    // Status, headers and URL are kept so failure handlers see how far the reply came;
    // shrink_to_fit asks to release the partial body's memory as well.
    result.response.body.shrink_to_fit();
  }
  return result;
}

// Cookies are stored under the address that answered, after redirects; both callers pass only
// results without an error.
void StoreCookies(HttpCookieJar* jar, const HttpResult& result) {
  if (jar == nullptr) return;
  std::vector<std::string> cookies = result.response.headerValues("Set-Cookie");
  if (!cookies.empty()) jar->storeCookies(result.response.url, cookies);
}

// Every +1 made in start is matched by one -1 on whichever path ends that request: a refusal, a
// failed add, a cancel, completion, stop, or the destructor.
void AddActivity(int64_t count) { dispatch_detail::GetActivity().add(count); }

}  // namespace

// The requests whose completion may still run. Shared with the blocks on the
// completion queue, which outlive the client.
struct DeliveryRegistry {
  // False when the request was cancelled or its client is gone.
  bool take(HttpClient::TaskId id) {
    // erase reports whether the id was present, so take succeeds at most once per id; a cancelled
    // id or a second delivery gets false.
    std::lock_guard<std::mutex> lock(mutex);
    return live.erase(id) != 0;
  }

  std::mutex mutex;
  // start inserts each id before any delivery for it can be queued, so the delivery block finds it
  // unless cancel or the destructor erased it first.
  std::unordered_set<HttpClient::TaskId> live;  // protected by mutex
};

// State shared by the client's threads: the fixed options, the delivery registry, the curl multi
// handle, and the mutex-guarded hand-off queues the worker drains.
struct HttpClient::Impl {
  explicit Impl(const Options& clientOptions)
      : options(clientOptions), registry(std::make_shared<DeliveryRegistry>()) {
    InitCurlOnce();
    // This may return null; start then refuses every request with kNetwork and nothing reaches the
    // worker.
    multi = curl_multi_init();
    // Like a browser: a few connections per host, the rest wait their turn
    // (small servers drop connection attempts beyond their listen backlog).
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 16L);
  }

  // Clearing the registry first makes every queued delivery block return without running. The
  // worker is then told to stop and joined, so after join nothing else touches incoming or multi.
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(registry->mutex);
      registry->live.clear();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    // Wakes curl_multi_poll so the worker sees stopping without waiting out its 1000 ms timeout.
    if (multi != nullptr) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    // Anything submitted after the worker's last drain was never added to the multi handle, so it
    // is dropped here with only its activity count undone.
    AddActivity(-static_cast<int64_t>(incoming.size()));
    incoming.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Queues the completion with the result on the completion queue.
  void deliver(TaskId id, Completion completion, HttpResult result) {
    std::shared_ptr<DeliveryRegistry> shared = registry;
    std::shared_ptr<HttpCookieJar> jar = options.cookies;
    options.completionQueue.async(
        [shared, id, jar, completion = std::move(completion), result = std::move(result)] {
          if (!shared->take(id)) return;
          if (result.ok()) StoreCookies(jar.get(), result);
          if (completion) completion(result);
        });
  }

  // The worker is started lazily, under the mutex, so two concurrent first submissions start only
  // one thread; it drains incoming at the top of each loop pass.
  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      incoming.push_back(std::move(transfer));
      if (!thread.joinable()) thread = std::thread([this] { work(); });
    }
    curl_multi_wakeup(multi);
  }

  // Erasing the id from the registry alone stops the completion; the queued cancel only frees the
  // curl transfer early. With no worker yet, nothing is in flight, so the registry step is all
  // there is.
  void cancel(TaskId id) {
    {
      std::lock_guard<std::mutex> lock(registry->mutex);
      registry->live.erase(id);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!thread.joinable()) return;
      cancels.push_back(id);
    }
    curl_multi_wakeup(multi);
  }

  // The worker thread: drives every transfer of the multi handle.
  void work() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> added;
      std::vector<TaskId> cancelled;
      bool stop;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping holds the mutex only for the exchange, never while curl runs.
        added.swap(incoming);
        cancelled.swap(cancels);
        stop = stopping;
      }
      // Adds are handled before cancels, so a transfer started and cancelled between two passes is
      // found in active and removed.
      for (auto& transfer : added) {
        CURL* easy = transfer->easy;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
          HttpResult result;
          result.error = HttpError::kNetwork;
          result.message = "cannot start the transfer";
          result.response.url = transfer->request.url;
          // A transfer that cannot join the multi handle is still delivered, as kNetwork, so its
          // completion runs unless it was cancelled.
          deliver(transfer->id, std::move(transfer->completion), std::move(result));
          AddActivity(-1);
          continue;
        }
        active.emplace(easy, std::move(transfer));
      }
      // An id not in active has already finished or been refused; its delivery is left to the
      // registry check.
      for (TaskId id : cancelled) {
        auto it = std::find_if(active.begin(), active.end(),
                               [id](const auto& entry) { return entry.second->id == id; });
        if (it == active.end()) continue;
        curl_multi_remove_handle(multi, it->first);
        active.erase(it);
        AddActivity(-1);
      }
      // On stop, the remaining handles are removed so curl_multi_cleanup finds none; their
      // Transfers are freed when active leaves scope, and no completion is delivered for them.
      if (stop) {
        for (auto& entry : active) curl_multi_remove_handle(multi, entry.first);
        AddActivity(-static_cast<int64_t>(active.size()));
        return;
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Reads every queued message on each pass, skipping any that are not CURLMSG_DONE.
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = active.find(message->easy_handle);
        if (it == active.end()) continue;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        active.erase(it);
        CURLcode code = message->data.result;  // read before the handle leaves
        curl_multi_remove_handle(multi, transfer->easy);
        HttpResult result = Finish(*transfer, code);
        deliver(transfer->id, std::move(transfer->completion), std::move(result));
        AddActivity(-1);
      }
      // Waits until curl has socket activity, a wakeup arrives from submit, cancel or the
      // destructor, or 1000 ms pass, then loops to check the queues and stopping again.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // A copy of the client's options; deliver reads the completion queue and cookie jar from it.
  const Options options;
  const std::shared_ptr<DeliveryRegistry> registry;
  CURLM* multi = nullptr;
  // Atomic so start can take ids from any thread without the mutex; starting at 1 leaves 0 to
  // synchronous transfers.
  std::atomic<TaskId> nextId{1};

  // State below is protected by mutex.
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::vector<TaskId> cancels;
  bool stopping = false;
  std::thread thread;  // started with the first request
};

// Exact match against the lower-cased type from mimeType: "application/json; charset=utf-8"
// arrives as "application/json" and matches, while "application/vnd.api+json" does not.
bool HttpClient::isJsonContentType(std::string_view mimeType) {
  return std::find(std::begin(kJsonContentTypes), std::end(kJsonContentTypes), mimeType) !=
         std::end(kJsonContentTypes);
}

// Checks run in order: transport error, status, content type, body. A 204 with no Content-Type and
// an empty body passes and returns Json(). The same body served as text/plain fails with
// kContentType, as does a whitespace-only body with no Content-Type.
std::optional<Json> HttpClient::readJsonReply(HttpResult& result) {
  if (!result.ok()) return std::nullopt;
  const HttpResponse& response = result.response;
  if (!response.isSuccess()) {
    result.error = HttpError::kStatus;
    result.message = "status " + std::to_string(response.status);
    return std::nullopt;
  }
  bool blank = std::all_of(response.body.begin(), response.body.end(), [](uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  });
  std::string type = response.mimeType();
  if (!isJsonContentType(type) && !(type.empty() && response.body.empty())) {
    result.error = HttpError::kContentType;
    result.message = type.empty() ? "no content type" : "content type " + type;
    return std::nullopt;
  }
  // A body of only spaces, tabs, CR or LF yields a default Json without parsing.
  if (blank) return Json();
  std::optional<Json> value = JsonText::parse(response.body);
  if (!value) {
    result.error = HttpError::kBadJson;
    result.message = "the body is not a JSON object or array";
  }
  return value;
}

// impl_ can be built from options_ because options_ is declared first and so is initialised first.
HttpClient::HttpClient(Options options)
    : options_(std::move(options)), impl_(std::make_shared<Impl>(options_)) {}

// Destroying impl_ runs Impl's destructor, which joins the worker before this returns.
HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
  // Never destroyed: its worker may be busy while the process exits.
  static HttpClient* client = new HttpClient;
  return *client;
}

// Order matters: the id enters the registry before any deliver can be queued, and the activity
// count rises before either path can lower it. The cookie header is read here, on the calling
// thread, as the jar requires. A refused request still returns its id and gets its completion on
// the queue, never inline.
HttpClient::TaskId HttpClient::start(HttpRequest request, Completion completion) {
  auto transfer = std::make_unique<Transfer>();
  TaskId id = impl_->nextId++;
  transfer->id = id;
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  if (options_.cookies) transfer->cookieHeader = options_.cookies->cookieHeader(transfer->request.url);
  {
    std::lock_guard<std::mutex> lock(impl_->registry->mutex);
    impl_->registry->live.insert(id);
  }
  AddActivity(1);
  std::string message;
  HttpError error = Prepare(*transfer, options_, message);
  // Prepare has already made an easy handle; it is freed with the Transfer when start returns.
  if (error == HttpError::kNone && impl_->multi == nullptr) {
    error = HttpError::kNetwork;
    message = "no curl multi handle";
  }
  if (error != HttpError::kNone) {
    HttpResult result;
    result.error = error;
    result.message = message;
    result.response.url = transfer->request.url;
    impl_->deliver(id, std::move(transfer->completion), std::move(result));
    AddActivity(-1);
    return id;
  }
  impl_->submit(std::move(transfer));
  return id;
}

HttpClient::TaskId HttpClient::send(HttpRequest request, Completion completion) {
  return start(std::move(request), std::move(completion));
}

namespace {

// The result is copied so readJsonReply can set error fields on it; success receives the response
// and value, failure the result with any JSON-check error, and a missing callback is skipped.
HttpClient::Completion JsonCompletion(HttpClient::JsonSuccess success,
                                      HttpClient::Failure failure) {
  return [success = std::move(success), failure = std::move(failure)](const HttpResult& done) {
    HttpResult result = done;
    std::optional<Json> value = HttpClient::readJsonReply(result);
    if (value) {
      if (success) success(result.response, *value);
    } else if (failure) {
      failure(result);
    }
  };
}

}  // namespace

HttpClient::TaskId HttpClient::get(const std::string& url, const FormFields& parameters,
                                   JsonSuccess success, Failure failure) {
  HttpRequest request;
  request.url = UrlEncoding::appendQuery(url, parameters);
  return start(std::move(request), JsonCompletion(std::move(success), std::move(failure)));
}

namespace {

// Content-Type goes in as a caller header, so it passes the same token and line-break checks as
// any other.
HttpRequest PostRequest(const std::string& url, std::string contentType,
                        std::vector<uint8_t> body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", std::move(contentType));
  request.body = std::move(body);
  return request;
}

}  // namespace

HttpClient::TaskId HttpClient::post(const std::string& url, const FormFields& parameters,
                                    JsonSuccess success, Failure failure) {
  std::string body = UrlEncoding::formEncode(parameters);
  return start(PostRequest(url, "application/x-www-form-urlencoded",
                           std::vector<uint8_t>(body.begin(), body.end())),
               JsonCompletion(std::move(success), std::move(failure)));
}

HttpClient::TaskId HttpClient::postMultipart(const std::string& url, const MultipartForm& form,
                                             JsonSuccess success, Failure failure) {
  // The boundary is made once because the Content-Type header and the encoded body must carry the
  // same string.
  std::string boundary = form.makeBoundary();
  return start(PostRequest(url, MultipartForm::contentType(boundary), form.encode(boundary)),
               JsonCompletion(std::move(success), std::move(failure)));
}

// Runs on a stack Transfer with curl_easy_perform on the calling thread, so no registry, activity
// count or completion queue is involved; limits and cookies come from the same options as
// asynchronous requests.
HttpResult HttpClient::sendSynchronous(const HttpRequest& request) {
  InitCurlOnce();
  Transfer transfer;
  transfer.request = request;
  if (options_.cookies) transfer.cookieHeader = options_.cookies->cookieHeader(request.url);
  std::string message;
  HttpError error = Prepare(transfer, options_, message);
  if (error != HttpError::kNone) {
    HttpResult result;
    result.error = error;
    result.message = message;
    result.response.url = request.url;
    return result;
  }
  CURLcode code = curl_easy_perform(transfer.easy);
  HttpResult result = Finish(transfer, code);
  if (result.ok()) StoreCookies(options_.cookies.get(), result);
  return result;
}

HttpResult HttpClient::getSynchronous(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return sendSynchronous(request);
}

void HttpClient::cancel(TaskId task) { impl_->cancel(task); }

}  // namespace kovo
