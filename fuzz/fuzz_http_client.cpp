// The HTTP client over hostile replies: a loopback server answers with the
// input's bytes as they stand (status line, headers, body in any framing
// or encoding), and the reply goes through the client's header and body
// handling, its cookie jar and the JSON reply check. The same bytes go to
// the address parser.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/CookieStore.h"
#include "platform/CookieStoreJar.h"
#include "platform/HttpClient.h"
#include "platform/Url.h"

namespace {

std::mutex g_mutex;
std::string g_reply;  // guarded by g_mutex

fuzz::RawHttpServer& Server() {
  static auto* server = new fuzz::RawHttpServer([](const std::string&) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_reply;
  });
  return *server;
}

kovo::CookieStore& Cookies() {
  static auto* store = new kovo::CookieStore;
  return *store;
}

kovo::HttpClient& Client() {
  static kovo::HttpClient* client = [] {
    kovo::HttpClient::Options options;
    options.timeout = std::chrono::milliseconds(5000);
    options.maxReplyBytes = size_t{1} << 20;
    options.maxHeaderBytes = size_t{16} << 10;
    // Nothing but the loopback server is ever asked.
    options.maxRedirects = 0;
    options.cookies = std::make_shared<kovo::CookieStoreJar>(Cookies());
    return new kovo::HttpClient(options);
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  (void)Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reply = bytes;
  }
  kovo::HttpRequest request;
  request.method = size > 0 && (data[0] & 1) ? "POST" : "GET";
  request.url = Server().BaseUrl() + "/fuzz?x=1";
  request.body = {'a', '=', '1'};
  kovo::HttpResult result = Client().sendSynchronous(request);
  (void)result.description();
  (void)result.response.mimeType();
  (void)result.response.header("Content-Type");
  (void)kovo::HttpClient::readJsonReply(result);
  Cookies().clear();

  if (std::optional<kovo::Url> url = kovo::Url::parse(bytes)) {
    (void)url->origin();
    (void)url->sameOrigin(*url);
  }
  (void)kovo::Url::isHttpUrl(bytes);
  return 0;
}
