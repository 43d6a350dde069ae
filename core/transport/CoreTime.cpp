#include "core/transport/CoreTime.h"

#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace KovoCloud {
namespace {

// The seams are read far more often than they are set; a copy of the
// shared pointer is taken under the lock and called without it.
std::mutex g_seamMutex;
std::shared_ptr<const ClockFunction> g_clock;
std::shared_ptr<const SleepFunction> g_sleeper;

template <typename T>
std::shared_ptr<const T> Load(const std::shared_ptr<const T>& slot) {
  std::lock_guard<std::mutex> lock(g_seamMutex);
  return slot;
}

int64_t WallClockMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace

void SetClockForTesting(ClockFunction clock) {
  std::lock_guard<std::mutex> lock(g_seamMutex);
  g_clock = clock ? std::make_shared<const ClockFunction>(std::move(clock)) : nullptr;
}

void SetSleepForTesting(SleepFunction sleeper) {
  std::lock_guard<std::mutex> lock(g_seamMutex);
  g_sleeper = sleeper ? std::make_shared<const SleepFunction>(std::move(sleeper)) : nullptr;
}

int64_t GetTimeMs() {
  if (auto clock = Load(g_clock)) return (*clock)();
  return WallClockMs();
}

int64_t GetUtcAsLocalTime() {
  time_t now = static_cast<time_t>(GetTimeMs() / 1000);
  struct tm fields;
  gmtime_r(&now, &fields);
  fields.tm_isdst = 0;  // standard time, whatever the season
  return static_cast<int64_t>(mktime(&fields));
}

std::string FormatLocalTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  if (localtime_r(&t, &fields) == nullptr) return "0000-00-00 00:00:00";
  char text[64];
  std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

std::string GetLogTime() { return FormatLocalTime(GetTimeMs() / 1000); }

int SleepMilliseconds(int32_t milliseconds) {
  if (auto sleeper = Load(g_sleeper)) return (*sleeper)(milliseconds);
  if (milliseconds < 0) milliseconds = 0;
  struct timeval timeout;
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  return select(0, nullptr, nullptr, nullptr, &timeout);
}

uint32_t GetLogThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace KovoCloud
