/*
 * Implements the headless sound player's hooks as text lines in a bounded log. Each hook reads its
 * refusal flag under the mutex, releases it, then appends its line through record. record locks
 * again and trims the log to capacity. calls copies the log; takeCalls copies and empties it in
 * one locked step.
 */
#include "platform/RecordingSoundPlayer.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace kovo {

std::vector<std::string> RecordingSoundPlayer::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {calls_.begin(), calls_.end()};
}

std::vector<std::string> RecordingSoundPlayer::takeCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken(calls_.begin(), calls_.end());
  calls_.clear();
  return taken;
}

void RecordingSoundPlayer::setRefuseCategory(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseCategory_ = refuse;
}

void RecordingSoundPlayer::setRefuseActivation(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseActivation_ = refuse;
}

const char* RecordingSoundPlayer::categoryName(Category category) {
  switch (category) {
    case Category::kAmbient:
      return "Ambient";
    case Category::kSoloAmbient:
      return "SoloAmbient";
    case Category::kPlayback:
      return "Playback";
    case Category::kRecord:
      return "Record";
    case Category::kPlayAndRecord:
      return "PlayAndRecord";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from a number.
  return "?";
}

bool RecordingSoundPlayer::applyCategory(Category category) {
  bool refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused = refuseCategory_;
  }
  record(std::string("category ") + categoryName(category) + (refused ? " refused" : ""));
  return !refused;
}

void RecordingSoundPlayer::applyOutputOverride(bool speaker) {
  record(speaker ? "speaker on" : "speaker off");
}

bool RecordingSoundPlayer::applyActive(bool active, bool notifyOthersOnDeactivation) {
  bool refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused = refuseActivation_;
  }
  std::string line =
      active ? "active" : (notifyOthersOnDeactivation ? "inactive notify-others" : "inactive");
  // With activation refused, a deactivation that notifies others logs "inactive notify-others
  // refused".
  record(line + (refused ? " refused" : ""));
  return !refused;
}

bool RecordingSoundPlayer::load(SoundId, const std::string& path) {
  std::error_code error;
  // The path must be a regular file that opens for reading. A directory, a missing file or an
  // unreadable one logs "load <path> refused" and returns false. The descriptor is closed at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool readable = std::filesystem::is_regular_file(path, error) && fd != -1;
  if (fd != -1) ::close(fd);
  record("load " + path + (readable ? "" : " refused"));
  return readable;
}

void RecordingSoundPlayer::playLoaded(SoundId, const std::string& path) { record("play " + path); }

void RecordingSoundPlayer::record(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After appending, the oldest lines are dropped down to capacity.
  calls_.push_back(std::move(line));
  while (calls_.size() > capacity_) calls_.pop_front();
}

}  // namespace kovo
