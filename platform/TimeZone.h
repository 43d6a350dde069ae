#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace kovo {

// A time zone: its name and the local time it gives a moment. The system
// zone follows the C library (TZ, /etc/localtime); a fixed zone is an
// offset from GMT without summer time. A plain value, safe to share.
class TimeZone {
 public:
  // The device's zone, named by its IANA name when the system tells it
  // ("UTC" when it does not).
  static TimeZone systemTimeZone();
  // The zone that the app's time texts and notifications use: the system's
  // unless one was set. Safe from any thread.
  static TimeZone defaultTimeZone();
  // Replaces the default zone (tests pin one); none returns to the
  // system's.
  static void setDefaultTimeZone(std::optional<TimeZone> zone);

  static TimeZone fixed(std::string name, int secondsFromGMT);

  const std::string& name() const { return name_; }
  bool isSystem() const { return !fixedOffset_.has_value(); }

  // The broken-down local time of a moment (seconds since 1970).
  std::tm localTime(int64_t seconds) const;
  // The moment formatted in this zone with a strftime pattern (digits and
  // literal text only: names of zones and days follow the C locale).
  std::string format(int64_t seconds, const char* strftimePattern) const;

 private:
  TimeZone(std::string name, std::optional<int> fixedOffset)
      : name_(std::move(name)), fixedOffset_(fixedOffset) {}

  std::string name_;
  std::optional<int> fixedOffset_;  // seconds east of GMT; none: the system's rules
};

}  // namespace kovo
