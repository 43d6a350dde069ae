/*
 * Helpers for tests of backends that run their own threads. RunMainUntil and RunMainFor drive the
 * main run loop in real time, polling between drains. ReadWav walks a RIFF WAVE file's chunks to
 * find its format and how many data bytes it declares. FolderEntries lists a folder's names in
 * sorted order.
 */
#include "tests/platform/desktop/MediaTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/RunLoop.h"

namespace kovo {

// Each pass drains the main loop, then asks `done`, then looks at the clock, so `done` is always
// asked once more after the last drain before the call gives up. The 2 ms sleep keeps the poll
// from spinning while other threads work.
bool RunMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RunLoop::main().runUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void RunMainFor(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  // The timeout is twice the time, so normally the elapsed-time predicate ends the run rather than
  // the timeout; the answer is not needed.
  RunMainUntil([&] { return std::chrono::steady_clock::now() >= end; }, time * 2);
}

namespace {

// Little-endian read of `size` bytes starting at `at`, taken from the highest byte down. For
// example, bytes 44 AC 00 00 with size 4 give 0x0000AC44, which is 44100.
uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace

std::optional<WavInfo> ReadWav(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = Files::read(path);
  if (!bytes || bytes->size() < 12 || std::string(bytes->begin(), bytes->begin() + 4) != "RIFF" ||
      std::string(bytes->begin() + 8, bytes->begin() + 12) != "WAVE") {
    return std::nullopt;
  }
  WavInfo info;
  bool haveFormat = false;
  size_t at = 12;
  // Each chunk is a 4-byte id, a 4-byte little-endian size, then the body. The loop stops once
  // fewer than 8 bytes remain for a chunk header.
  while (at + 8 <= bytes->size()) {
    const std::string id(bytes->begin() + at, bytes->begin() + at + 4);
    const uint32_t size = Le(*bytes, at + 4, 4);
    const size_t body = at + 8;
    // The format fields sit at body offsets 0, 2, 4 and 14; the byte rate and block align at 8 and
    // 12 are skipped. They are read only when all 16 bytes are in the file.
    if (id == "fmt " && size >= 16 && body + 16 <= bytes->size()) {
      info.format = static_cast<int>(Le(*bytes, body, 2));
      info.channels = static_cast<int>(Le(*bytes, body + 2, 2));
      info.sampleRate = static_cast<int>(Le(*bytes, body + 4, 4));
      info.bitsPerSample = static_cast<int>(Le(*bytes, body + 14, 2));
      haveFormat = true;
    } else if (id == "data") {
      // The declared size must fit what the file holds: a header that was
      // never finished declares a placeholder.
      if (!haveFormat || body + size > bytes->size()) return std::nullopt;
      info.dataBytes = size;
      return info;
    }
    // Chunk bodies are padded to an even length: a 7-byte chunk advances 8 + 7 + 1 = 16 bytes.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a folder that cannot be opened yields no entries instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kovo
