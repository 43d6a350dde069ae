// Page messages through the app's script bridge: the input is a message's
// JSON text, a NUL, then the body the school platform answers every request
// with (as JSON). The launched headless app takes the message from the
// page's main frame and runs its command, and the screens it opens get the
// same answers; no network beyond the loopback stand-in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/AppHarness.h"
#include "platform/Json.h"

namespace {
fuzz::AppHarness* g_app = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_app = new fuzz::AppHarness;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  std::optional<kovo::Json> message = kovo::JsonText::parse(input.Text());
  if (!message) return -1;  // not a page message: kept out of the corpus
  const std::string body = input.Rest();
  g_app->setAnswer([body](const std::string&) {
    return fuzz::RawHttpServer::Reply("application/json", body);
  });
  g_app->launch();
  g_app->send(*message);
  g_app->confirmAlerts();
  g_app->end();
  return 0;
}
