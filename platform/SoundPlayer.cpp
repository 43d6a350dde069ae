/*
 * Wraps a backend's virtual hooks with locked bookkeeping. Session calls go to the backend first,
 * and the recorded category or active flag changes only when the backend accepts. Sounds are
 * loaded once per path under loadMutex_ and played by id through the path recorded at load. The
 * process-wide player is held in a SharedInstance whose default is a RecordingSoundPlayer.
 */
#include "platform/SoundPlayer.h"

#include "platform/RecordingSoundPlayer.h"
#include "platform/SharedInstance.h"

namespace kovo {
namespace {

SharedInstance<SoundPlayer>& Shared() {
  // Allocated and never freed, so threads still running at exit can still reach it.
  static auto* slot = new SharedInstance<SoundPlayer>(
      []() -> std::shared_ptr<SoundPlayer> { return std::make_shared<RecordingSoundPlayer>(); });
  return *slot;
}

}  // namespace

std::shared_ptr<SoundPlayer> SoundPlayer::shared() { return Shared().get(); }

void SoundPlayer::setShared(std::shared_ptr<SoundPlayer> player) {
  Shared().set(std::move(player));
}

bool SoundPlayer::setCategory(Category category) {
  if (!applyCategory(category)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  category_ = category;
  return true;
}

void SoundPlayer::overrideOutputToSpeaker(bool speaker) { applyOutputOverride(speaker); }

bool SoundPlayer::setActive(bool active, bool notifyOthersOnDeactivation) {
  if (!applyActive(active, notifyOthersOnDeactivation)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = active;
  return true;
}

SoundPlayer::Category SoundPlayer::category() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return category_;
}

bool SoundPlayer::isActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

SoundPlayer::SoundId SoundPlayer::soundForFile(const std::string& path) {
  if (path.empty()) return kNoSound;
  // Held across the load, so two threads asking for one file load it once.
  std::lock_guard<std::mutex> lock(loadMutex_);
  auto found = byPath_.find(path);
  if (found != byPath_.end()) return found->second;
  // The id is taken here, but nextId_ advances only after a successful load, so a failed file uses
  // up no id. Ids start at 1 and so never equal kNoSound.
  SoundId id = nextId_;
  if (!load(id, path)) return kNoSound;
  ++nextId_;
  byPath_.emplace(path, id);
  paths_.emplace(id, path);
  return id;
}

void SoundPlayer::play(SoundId sound) {
  std::string path;
  {
    // Only the lookup holds the lock; playback runs outside it, so a slow backend does not hold up
    // loads.
    std::lock_guard<std::mutex> lock(loadMutex_);
    auto found = paths_.find(sound);
    if (found == paths_.end()) return;
    path = found->second;
  }
  playLoaded(sound, path);
}

bool SoundPlayer::applyCategory(Category) { return true; }

void SoundPlayer::applyOutputOverride(bool) {}

bool SoundPlayer::applyActive(bool, bool) { return true; }

}  // namespace kovo
