/*
 * Builds the core's settings once: Settings holds a function-local static that
 * LoadCoreSettingsFromEnvironment fills on first use, and the getters return references into it.
 * Each environment variable that is set and not empty replaces its compiled default.
 * SetCoreSettingsForTesting assigns over the same static, so references handed out earlier see the
 * new values.
 */
#include "core/transport/CoreSettings.h"

#include <cstdlib>

#include "core/transport/CoreLog.h"

namespace KovoCloud {
namespace {

constexpr const char* kDefaultNaviUrl = "http://navi.kovo.invalid/navi.xml";
constexpr const char* kDefaultUploadHost = "upload.kovo.invalid";
// The framing key both ends share ("KovoKmtp"); it hides nothing and is no
// security measure.
constexpr std::array<uint8_t, 8> kDefaultScrambleKey = {0x4b, 0x6f, 0x76, 0x6f,
                                                       0x4b, 0x6d, 0x74, 0x70};

// Gives -1 for any character that is not a hexadecimal digit, which ParseScrambleKey treats as
// failure.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CoreSettings& Settings() {
  // The environment is read only on the first call; later changes to it are not seen.
  static CoreSettings settings = LoadCoreSettingsFromEnvironment();
  return settings;
}

}  // namespace

// Fills a scratch array and copies it into `key` only once all 16 digits are valid, so a bad
// string leaves the key as it was.
bool ParseScrambleKey(const std::string& text, std::array<uint8_t, 8>& key) {
  if (text.size() != 16) return false;
  std::array<uint8_t, 8> parsed{};
  for (size_t i = 0; i < 8; ++i) {
    int high = HexValue(text[i * 2]);
    int low = HexValue(text[i * 2 + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit of each pair is the high half; e.g. "a3" gives 10 << 4 | 3 = 163.
    parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  key = parsed;
  return true;
}

CoreSettings LoadCoreSettingsFromEnvironment() {
  CoreSettings settings;
  settings.defaultNaviUrl = kDefaultNaviUrl;
  settings.bodyScrambleKey = kDefaultScrambleKey;
  settings.defaultUploadHost = kDefaultUploadHost;
  if (const char* url = std::getenv("KOVO_NAVI_URL"); url != nullptr && *url != '\0') {
    settings.defaultNaviUrl = url;
  }
  if (const char* key = std::getenv("KOVO_KMTP_KEY"); key != nullptr && *key != '\0') {
    // On failure the compiled default key stays in place.
    if (!ParseScrambleKey(key, settings.bodyScrambleKey)) {
      KV_CLOG("KOVO_KMTP_KEY ignored: expected 16 hexadecimal digits\n");
    }
  }
  if (const char* host = std::getenv("KOVO_UPLOAD_HOST"); host != nullptr && *host != '\0') {
    settings.defaultUploadHost = host;
  }
  return settings;
}

const CoreSettings& GetCoreSettings() { return Settings(); }
const std::string& DefaultNaviUrl() { return Settings().defaultNaviUrl; }
const std::array<uint8_t, 8>& BodyScrambleKey() { return Settings().bodyScrambleKey; }

void SetCoreSettingsForTesting(const CoreSettings& settings) { Settings() = settings; }

}  // namespace KovoCloud
