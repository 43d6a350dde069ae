#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovo {

// One HTTP request as HttpClient sends it.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Extra header lines ("Name", "value"); CR or LF in either refuses the
  // request.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;  // sent for any method but GET and HEAD
};

// The reply as received (of the last hop when redirects were followed).
struct HttpResponse {
  int status = 0;  // 0: no reply arrived
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<uint8_t> body;
  std::string url;  // the address that answered

  // The first header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  // The Content-Type's media type, lower-case, without parameters; empty
  // when there is none.
  std::string mimeType() const;
  bool isSuccess() const { return status >= 200 && status < 300; }
  std::string bodyText() const { return std::string(body.begin(), body.end()); }
};

enum class HttpError {
  kNone = 0,
  kBadRequest,      // not an http(s) address, or a header with CR/LF
  kCannotConnect,   // host not found, connection refused
  kTimedOut,        // the request's time limit ran out
  kTooLarge,        // the reply exceeded the client's limit
  kBadReply,        // a reply that is not valid HTTP, or over-long headers
  kNetwork,         // any other transfer failure
  // The checks of JSON replies (HttpClient's get/post):
  kStatus,          // not a 2xx status
  kContentType,     // not one of the accepted JSON content types
  kBadJson,         // the body is not a JSON object or array
};

// What a request ended with: the reply (as far as it came) and an error.
struct HttpResult {
  HttpResponse response;
  HttpError error = HttpError::kNone;
  std::string message;  // empty without an error

  bool ok() const { return error == HttpError::kNone; }
  // One line for logs: the error and the reply's status and address.
  std::string description() const;
};

const char* HttpErrorName(HttpError error);

}  // namespace kovo
