/*
 * Formats and routes log lines. LogFormat renders the printf-style text, prefixes it with the
 * source file's base name and line, and passes it to LogPlain. LogPlain hands the line to the test
 * sink if one is set, else writes it to standard error with a line feed. One mutex guards the
 * sink, which is copied out before each use.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kovo {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// Example: "src/app/Main.mm" gives "Main". A name whose only dot is its first character, such as
// ".profile", stays whole.
std::string_view BaseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return path;
}

}  // namespace

void LogPlain(std::string_view text) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  // The sink is called outside the lock so that it may log itself.
  if (sink) {
    sink(text);
    return;
  }
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void LogFormat(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first vsnprintf only measures, on a copy, because a va_list cannot be reused after a pass.
  // A length of zero or below leaves the text empty.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  std::string out = "[";
  // A null file gives an empty name, so the line starts "[:(".
  out += BaseName(file ? file : "");
  out += ":(" + std::to_string(line) + ")] ";
  out += text;
  LogPlain(out);
}

void SetLogSinkForTesting(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace kovo
