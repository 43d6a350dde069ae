#include "core/transport/CoreLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

std::mutex g_sinkMutex;
std::shared_ptr<const LogSink> g_sink;

void Emit(std::string&& line) {
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    sink = g_sink;
  }
  if (sink) {
    (*sink)(line);
    return;
  }
  // One write per line keeps lines of different threads apart.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void AppendFormatted(std::string& out, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof small) {
    out.append(small, static_cast<size_t>(needed));
    return;
  }
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(needed));
  out += big;
}

}  // namespace

void SetLogSinkForTesting(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

void TransportLogf(const char* operation, int line, const char* format, ...) {
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "[%x,%s][%s,%d] ", GetLogThreadId(), GetLogTime().c_str(),
                operation, line);
  std::string text(prefix);
  va_list args;
  va_start(args, format);
  AppendFormatted(text, format, args);
  va_end(args);
  Emit(std::move(text));
}

void CoreLogf(const char* operation, int line, const char* format, ...) {
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "[%s,%d] ", operation, line);
  std::string text(prefix);
  va_list args;
  va_start(args, format);
  AppendFormatted(text, format, args);
  va_end(args);
  Emit(std::move(text));
}

std::string SecretText(std::string_view secret) {
  return "<" + std::to_string(secret.size()) + " chars>";
}

}  // namespace KovoCloud
