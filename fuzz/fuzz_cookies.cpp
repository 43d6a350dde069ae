// Cookies over hostile bytes: "Set-Cookie" values as a reply from one of a
// few addresses brings them (one value a line), through the jar that the
// app's HTTP client and web view share; and the saved cookie file, read
// into a jar that then writes it again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CookieStore.h"
#include "platform/CookieStoreJar.h"
#include "platform/Files.h"

namespace {

const char* const kUrls[] = {
    "http://school.example.test/a/b/page?x=1", "https://a.b.example.test/", "http://127.0.0.1:8080/",
    "https://example.test/deep/path/", "http://xn--fiqs8s.example.test/%E4%B8%AD"};
constexpr size_t kUrlCount = sizeof kUrls / sizeof kUrls[0];

std::string g_folder;

void SetCookieValues(fuzz::Input& input) {
  const std::string url = kUrls[input.Byte() % kUrlCount];
  std::vector<std::string> values;
  const std::string text = input.Rest();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    values.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& value : values) (void)kovo::CookieStoreJar::parseSetCookie(url, value);
  kovo::CookieStore store;
  kovo::CookieStoreJar jar(store);
  jar.storeCookies(url, values);
  for (const char* other : kUrls) (void)jar.cookieHeader(other);
  for (const kovo::Cookie& cookie : store.cookies()) {
    (void)store.cookies(cookie.domain);
    (void)store.deleteCookie(cookie.name, cookie.domain);
  }
}

void SavedFile(fuzz::Input& input) {
  const std::string path = g_folder + "/cookies.json";
  const std::string bytes = input.Rest();
  if (!kovo::Files::writeAtomically(path, std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
    __builtin_trap();
  }
  {
    kovo::CookieStore store;
    (void)store.setStorageFile(path);
    for (const char* url : kUrls) (void)store.cookiesForUrl(url);
    // A change writes the file anew; the jar's own file must read back.
    kovo::Cookie added{"fuzz", "1", "example.test", "/", 4.0e9, false, false};
    (void)store.setCookie(added);
  }
  kovo::CookieStore again;
  if (!again.setStorageFile(path)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  g_folder = fuzz::ScratchFolder("cookies");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  if (input.Byte() & 1) {
    SavedFile(input);
  } else {
    SetCookieValues(input);
  }
  return 0;
}
