#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace KovoCloud {

// The core's settings: compiled defaults, overridden once from the
// environment on first use.
//   KOVO_NAVI_URL     navigation URL, "http://host[:port]/navi.xml"
//   KOVO_KMTP_KEY     body scramble key, 16 hexadecimal digits
//   KOVO_UPLOAD_HOST  default upload server, "host" or "host:port"
struct CoreSettings {
  std::string defaultNaviUrl;
  std::array<uint8_t, 8> bodyScrambleKey{};
  std::string defaultUploadHost;  // may carry ":port"
};

const CoreSettings& GetCoreSettings();

// Shorthands.
const std::string& DefaultNaviUrl();
const std::array<uint8_t, 8>& BodyScrambleKey();

// Parses 16 hexadecimal digits; false (key untouched) for anything else.
bool ParseScrambleKey(const std::string& text, std::array<uint8_t, 8>& key);

// Test seam: replaces the settings. Call before any thread reads them.
void SetCoreSettingsForTesting(const CoreSettings& settings);
// The compiled defaults with the environment applied, as at start.
CoreSettings LoadCoreSettingsFromEnvironment();

}  // namespace KovoCloud
