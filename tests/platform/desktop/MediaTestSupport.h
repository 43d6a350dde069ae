#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kovo {

// Runs the main loop (real time) until `done` or the timeout; answers
// `done()`. For tests of backends whose threads are their own.
bool RunMainUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the main loop for a while, for what must not happen.
void RunMainFor(std::chrono::milliseconds time);

// What a WAV file's header says, and how much sound it holds.
struct WavInfo {
  int format = 0;  // 1: integer samples
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  uint32_t dataBytes = 0;
  double seconds() const {
    const double frameBytes = channels * (bitsPerSample / 8.0);
    return frameBytes > 0 && sampleRate > 0 ? dataBytes / frameBytes / sampleRate : 0;
  }
};
// Reads the header of a RIFF WAVE file; none when it is not one.
std::optional<WavInfo> ReadWav(const std::string& path);

// The entries of a folder, sorted; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

}  // namespace kovo
