#pragma once

namespace kovo {
class HttpClient;
}

// The app's HTTP client for the school platform: requests carry the cookies
// of the shared cookie store, which the web view's pages use too, and keep
// the ones the platform sets. Completions run on the main thread.
class AppHttp {
 public:
  // Made on first use; lives for the process.
  static kovo::HttpClient& client();
};
