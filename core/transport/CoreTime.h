#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace KovoCloud {

// Milliseconds since 1970 from the wall clock (or the test clock): for
// times that are stored, shown or sent. Never for a time-out: the wall
// clock may be set back or forward at any moment.
int64_t GetTimeMs();

// Milliseconds of a clock that never steps, whatever is done to the wall
// clock (or the test's wall clock), counted from an arbitrary start far
// above 0 (so that 0 stays free to mean "never"): what every time-out and
// interval is measured on. Only ever compared with values of this same
// clock.
int64_t GetMonotonicMs();

// Seconds: the current UTC calendar fields read back as if they were local
// standard time. Only ever compared with values of this same clock.
int64_t GetUtcAsLocalTime();

// "%4d-%02d-%02d %02d:%02d:%02d" of the local calendar time. Thread-safe.
std::string FormatLocalTime(int64_t seconds);
// The same text written into `out` with its NUL; returns its length.
size_t FormatLocalTimeInto(int64_t seconds, char (&out)[32]);

// FormatLocalTime of the current time: the time field of a transport log line.
std::string GetLogTime();

// Waits `milliseconds` (or asks the test sleeper to). 0 after a full wait,
// -1 when a signal ended it early.
int SleepMilliseconds(int32_t milliseconds);

// The calling thread's kernel thread number, for the transport's log prefix.
uint32_t GetLogThreadId();

// --- Seams for tests; production never sets them. -------------------------
// An empty function restores the real clock or sleep. Safe to call while
// other threads read the clock; a sleeper may be called from any thread.
using ClockFunction = std::function<int64_t()>;          // ms
using SleepFunction = std::function<int(int32_t /*ms*/)>;
void SetClockForTesting(ClockFunction clock);  // GetTimeMs: ms since 1970
void SetMonotonicClockForTesting(ClockFunction clock);  // GetMonotonicMs
void SetSleepForTesting(SleepFunction sleeper);

}  // namespace KovoCloud
