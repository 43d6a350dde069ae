#pragma once

#include <functional>
#include <string_view>

namespace kovo {

// The app-facing layers' log. KV_LOG lines read "[%@:(%d)] %@": the source
// file's name without its folder and extension, the source line, the text.
// LogPlain writes a line as it stands. Lines go to standard error unless a
// test has set a sink. Safe from any thread.
void LogPlain(std::string_view text);
void LogFormat(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Seam for tests: receives every whole line (without its line feed). An
// empty function restores standard error.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSinkForTesting(LogSink sink);

}  // namespace kovo

#define KV_LOG(...) ::kovo::LogFormat(__FILE__, __LINE__, __VA_ARGS__)
