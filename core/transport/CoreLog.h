#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace KovoCloud {

// Transport lines begin "[%x,%s][%s,%d] " (thread number, local time,
// operation, source line); store and client-core lines begin "[%s,%d] ".
// The format carries its own line feeds. Lines go to standard output unless
// a test has set a sink.
void TransportLogf(const char* operation, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void CoreLogf(const char* operation, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// What a log line carries in place of a secret (token, password, key).
std::string SecretText(std::string_view secret);

// Each byte as "%02x " (lower case, a blank after each) into `out`, which
// holds at least 3 * count + 1 chars; returns the length written before the
// NUL.
size_t FormatHexBytes(const uint8_t* bytes, size_t count, char* out);

// Seam for tests: receives every whole line, prefix included. An empty
// function restores standard output.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSinkForTesting(LogSink sink);

}  // namespace KovoCloud

#define KV_TLOG(...) ::KovoCloud::TransportLogf(__func__, __LINE__, __VA_ARGS__)
#define KV_TLOG_AS(operation, ...) ::KovoCloud::TransportLogf(operation, __LINE__, __VA_ARGS__)
#define KV_CLOG(...) ::KovoCloud::CoreLogf(__func__, __LINE__, __VA_ARGS__)
#define KV_CLOG_AS(operation, ...) ::KovoCloud::CoreLogf(operation, __LINE__, __VA_ARGS__)
