/*
 * Builds the app's single HTTP client, which reads and stores cookies through a jar over the
 * shared cookie store.
 */
#include "app/AppHttp.h"

#include <memory>

#include "platform/CookieStore.h"
#include "platform/CookieStoreJar.h"
#include "platform/HttpClient.h"

kovo::HttpClient& AppHttp::client() {
  // A function-local static: it is built on the first call, reused afterwards and never deleted.
  static kovo::HttpClient* client = [] {
    kovo::HttpClientOptions options;
    options.cookies = std::make_shared<kovo::CookieStoreJar>(kovo::CookieStore::shared());
    return new kovo::HttpClient(options);
  }();
  return *client;
}
