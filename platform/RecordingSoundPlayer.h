#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SoundPlayer.h"

namespace kovo {

// The headless player: plays nothing and keeps every call as a line, newest
// last, up to `capacity` lines:
//   "category <name>"            (names: Ambient, SoloAmbient, Playback,
//                                 Record, PlayAndRecord)
//   "speaker on" / "speaker off"
//   "active" / "inactive" / "inactive notify-others"
//   "load <path>"  "play <path>"
// Refused calls are kept too, with " refused" appended. A file loads when
// it can be opened for reading; tests may make the session refuse. Safe
// from any thread.
class RecordingSoundPlayer : public SoundPlayer {
 public:
  explicit RecordingSoundPlayer(size_t capacity = 256) : capacity_(capacity) {}

  std::vector<std::string> calls() const;
  // The lines so far, forgetting them.
  std::vector<std::string> takeCalls();

  // Scripted failures of the audio session.
  void setRefuseCategory(bool refuse);
  void setRefuseActivation(bool refuse);

  static const char* categoryName(Category category);

 protected:
  bool applyCategory(Category category) override;
  void applyOutputOverride(bool speaker) override;
  bool applyActive(bool active, bool notifyOthersOnDeactivation) override;
  bool load(SoundId sound, const std::string& path) override;
  void playLoaded(SoundId sound, const std::string& path) override;

 private:
  void record(std::string line);

  const size_t capacity_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::deque<std::string> calls_;
  bool refuseCategory_ = false;
  bool refuseActivation_ = false;
};

}  // namespace kovo
