#include "core/transport/CoreTime.h"

#include <pthread.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace KovoCloud {
namespace {

// The seams are read far more often than they are set; a copy of the
// shared pointer is taken under the lock and called without it.
std::mutex g_seamMutex;
std::shared_ptr<const SleepFunction> g_sleeper;

// Where the monotonic clock starts: far from 0, which the time-outs keep
// for "never" (a steady clock counts from boot, which may be a minute ago).
constexpr int64_t kMonotonicStartMs = int64_t{1} << 40;

// The kernel thread number of this thread, once asked (a log line each
// asks). A forked child's thread has a number of its own.
thread_local uint32_t t_threadId = 0;
const int kForgetThreadIdInChild = pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

void PutTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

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

int64_t MonotonicClockMs() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return kMonotonicStartMs + std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// A real clock, or the test's in its place.
class ClockSeam {
 public:
  // Constant-initialized: a clock may be read while other files are being
  // initialized.
  constexpr explicit ClockSeam(int64_t (*real)()) : real_(real) {}

  void Set(ClockFunction clock) {
    std::lock_guard<std::mutex> lock(g_seamMutex);
    test_ = clock ? std::make_shared<const ClockFunction>(std::move(clock)) : nullptr;
    set_.store(test_ != nullptr);
  }

  int64_t Now() const {
    if (!set_.load()) return real_();
    if (auto clock = Load(test_)) return (*clock)();
    return real_();
  }

 private:
  int64_t (*const real_)();
  std::shared_ptr<const ClockFunction> test_;
  // Whether a test clock is set: production reads the real clock without
  // the seam's lock.
  std::atomic<bool> set_{false};
};

constinit ClockSeam g_wallClock{WallClockMs};
constinit ClockSeam g_monotonicClock{MonotonicClockMs};

size_t FormatLocalTimeUncached(int64_t seconds, char (&out)[32]) {
  static constexpr char kUnknown[] = "0000-00-00 00:00:00";
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  if (localtime_r(&t, &fields) == nullptr) {
    std::memcpy(out, kUnknown, sizeof kUnknown);
    return sizeof kUnknown - 1;
  }
  const int year = fields.tm_year + 1900;
  if (year < 1000 || year > 9999) {
    // Outside the usual width: printf pads or widens it.
    int n = std::snprintf(out, sizeof out, "%4d-%02d-%02d %02d:%02d:%02d", year, fields.tm_mon + 1,
                          fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof out - 1);
  }
  // Written by hand: a log line asks for it, and printf costs several times
  // the conversion itself.
  PutTwoDigits(out, year / 100);
  PutTwoDigits(out + 2, year % 100);
  out[4] = '-';
  PutTwoDigits(out + 5, fields.tm_mon + 1);
  out[7] = '-';
  PutTwoDigits(out + 8, fields.tm_mday);
  out[10] = ' ';
  PutTwoDigits(out + 11, fields.tm_hour);
  out[13] = ':';
  PutTwoDigits(out + 14, fields.tm_min);
  out[16] = ':';
  PutTwoDigits(out + 17, fields.tm_sec);
  out[19] = '\0';
  return 19;
}

}  // namespace

void SetClockForTesting(ClockFunction clock) { g_wallClock.Set(std::move(clock)); }

void SetMonotonicClockForTesting(ClockFunction clock) { g_monotonicClock.Set(std::move(clock)); }

void SetSleepForTesting(SleepFunction sleeper) {
  std::lock_guard<std::mutex> lock(g_seamMutex);
  g_sleeper = sleeper ? std::make_shared<const SleepFunction>(std::move(sleeper)) : nullptr;
}

int64_t GetTimeMs() { return g_wallClock.Now(); }

int64_t GetMonotonicMs() { return g_monotonicClock.Now(); }

int64_t GetUtcAsLocalTime() {
  time_t now = static_cast<time_t>(GetTimeMs() / 1000);
  struct tm fields;
  gmtime_r(&now, &fields);
  fields.tm_isdst = 0;  // standard time, whatever the season
  return static_cast<int64_t>(mktime(&fields));
}

size_t FormatLocalTimeInto(int64_t seconds, char (&out)[32]) {
  // A thread's log lines mostly fall in the same second, and a line may show
  // one other time (a server's): the last two texts are kept, each while the
  // zone stays as the last tzset() left it.
  struct Kept {
    int64_t seconds = 0;
    long zoneOffset = 0;
    int summerTime = 0;
    const char* names[2] = {nullptr, nullptr};
    size_t length = 0;  // 0: nothing kept
    char text[32];
  };
  thread_local Kept kept[2];
  thread_local int older = 0;
  for (const Kept& slot : kept) {
    if (slot.length != 0 && slot.seconds == seconds && slot.zoneOffset == timezone &&
        slot.summerTime == daylight && slot.names[0] == tzname[0] && slot.names[1] == tzname[1]) {
      std::memcpy(out, slot.text, sizeof out);
      return slot.length;
    }
  }
  const size_t length = FormatLocalTimeUncached(seconds, out);
  Kept& slot = kept[older];
  older = 1 - older;
  slot.seconds = seconds;
  slot.zoneOffset = timezone;
  slot.summerTime = daylight;
  slot.names[0] = tzname[0];
  slot.names[1] = tzname[1];
  slot.length = length;
  std::memcpy(slot.text, out, sizeof out);
  return length;
}

std::string FormatLocalTime(int64_t seconds) {
  char text[32];
  return std::string(text, FormatLocalTimeInto(seconds, text));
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

uint32_t GetLogThreadId() {
  (void)kForgetThreadIdInChild;
  if (t_threadId == 0) t_threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return t_threadId;
}

}  // namespace KovoCloud
