/*
 * Finds the system zone's name from TZ, the /etc/localtime link or /etc/timezone, and keeps an
 * optional default zone behind a mutex that overrides it. A system zone takes its local time from
 * the C library's local rules; a fixed zone uses GMT shifted by its offset.
 */
#include "platform/TimeZone.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Files.h"

namespace kovo {
namespace {

std::mutex& DefaultMutex() {
  // The mutex and the zone are allocated and never freed, so they remain usable during exit.
  static auto* mutex = new std::mutex;
  return *mutex;
}
// Protected by DefaultMutex().
std::optional<TimeZone>& DefaultZone() {
  static auto* zone = new std::optional<TimeZone>;
  return *zone;
}

// The IANA name in a path such as "/usr/share/zoneinfo/Asia/Shanghai".
std::optional<std::string> NameFromZoneinfoPath(const std::string& path) {
  const std::string marker = "zoneinfo/";
  // Uses the last "zoneinfo/", so "/usr/share/zoneinfo/Asia/Shanghai" gives "Asia/Shanghai"; a
  // path that ends at the marker gives none.
  const size_t at = path.rfind(marker);
  if (at == std::string::npos || at + marker.size() >= path.size()) return std::nullopt;
  return path.substr(at + marker.size());
}

std::string SystemZoneName() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    // A leading ':' is dropped, and a value not under zoneinfo, such as "UTC", is returned as it
    // stands.
    std::string value = tz[0] == ':' ? tz + 1 : tz;
    if (auto name = NameFromZoneinfoPath(value)) return *name;
    if (!value.empty()) return value;
  }
  char target[512];
  // One byte is left spare and the returned length is used, since readlink does not end the text
  // with a null.
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    if (auto name = NameFromZoneinfoPath(std::string(target, static_cast<size_t>(length)))) {
      return *name;
    }
  }
  if (const std::optional<std::vector<uint8_t>> bytes = Files::read("/etc/timezone", 4096)) {
    const std::string text(bytes->begin(), bytes->end());
    const std::string line = text.substr(0, text.find('\n'));
    if (!line.empty()) return line;
  }
  return "UTC";
}

}  // namespace

TimeZone TimeZone::systemTimeZone() { return TimeZone(SystemZoneName(), std::nullopt); }

TimeZone TimeZone::defaultTimeZone() {
  {
    std::lock_guard<std::mutex> lock(DefaultMutex());
    if (DefaultZone()) return *DefaultZone();
  }
  // When no default was set, the system zone is worked out outside the lock, anew on each call.
  return systemTimeZone();
}

void TimeZone::setDefaultTimeZone(std::optional<TimeZone> zone) {
  std::lock_guard<std::mutex> lock(DefaultMutex());
  DefaultZone() = std::move(zone);
}

TimeZone TimeZone::fixed(std::string name, int secondsFromGMT) {
  return TimeZone(std::move(name), secondsFromGMT);
}

std::tm TimeZone::localTime(int64_t seconds) const {
  std::tm result{};
  if (fixedOffset_) {
    // Example: seconds 0 with offset 3600 is broken down as 3600 seconds in GMT, so tm_hour is 1,
    // and tm_gmtoff reports the offset.
    const std::time_t shifted = static_cast<std::time_t>(seconds + *fixedOffset_);
    gmtime_r(&shifted, &result);
    result.tm_gmtoff = *fixedOffset_;
    result.tm_isdst = 0;
  } else {
    const std::time_t moment = static_cast<std::time_t>(seconds);
    localtime_r(&moment, &result);
  }
  return result;
}

std::string TimeZone::format(int64_t seconds, const char* strftimePattern) const {
  const std::tm local = localTime(seconds);
  char text[128];
  const size_t length = std::strftime(text, sizeof text, strftimePattern, &local);
  // strftime answers 0 when the text does not fit in 128 bytes, which gives an empty string.
  return std::string(text, length);
}

}  // namespace kovo
