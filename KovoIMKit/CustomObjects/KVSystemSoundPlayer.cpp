/*
 * Decides whether a received message plays the new-message sound, then plays it through the shared
 * platform sound player. needPlaySoundByMessage runs its checks in a fixed order and returns at
 * the first that fails: ignored conversation, running mode, audio session, sound file, then
 * minimum gap. Fields are read and written only in short sections under mutex_, and every platform
 * player call runs with the lock released. The sound path is filled with the bundle default on
 * first use when none, or an empty one, was set.
 */
#include "KovoIMKit/CustomObjects/KVSystemSoundPlayer.h"

#include "KovoIMKit/Utility/KVKitBundle.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/SoundPlayer.h"

KVSystemSoundPlayer& KVSystemSoundPlayer::defaultPlayer() {
  static auto* player = new KVSystemSoundPlayer();  // lives for the process
  return *player;
}

std::optional<std::string> KVSystemSoundPlayer::defaultSoundFilePath() {
  return KVKitBundle::pathForResource("sms-received.caf");
}

void KVSystemSoundPlayer::setIgnoreConversationType(uint64_t conversationType,
                                                    const std::optional<std::string>& targetId) {
  std::lock_guard<std::mutex> lock(mutex_);
  conversationType_ = conversationType;
  targetId_ = targetId;
}

// Only the target is cleared; the match in needPlaySoundByMessage requires a non-empty target, so
// nothing is silenced while conversationType_ keeps its last value.
void KVSystemSoundPlayer::resetIgnoreConversation() {
  std::lock_guard<std::mutex> lock(mutex_);
  targetId_.reset();
}

void KVSystemSoundPlayer::setSystemSoundPath(const std::optional<std::string>& path) {
  // An empty string passes this check and is stored, but the next play replaces it with the
  // default path.
  if (!path) return;
  std::lock_guard<std::mutex> lock(mutex_);
  soundFilePath_ = path;
}

void KVSystemSoundPlayer::playSoundByMessage(const KVMessage& message) {
  needPlaySoundByMessage(message);
}

void KVSystemSoundPlayer::needPlaySoundByMessage(const KVMessage& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Silence needs all three: a non-empty target, the same conversation type and the same target;
    // an unset or empty target silences nothing.
    if (targetId_ && !targetId_->empty() && message.conversationType == conversationType_ &&
        message.targetId == targetId_) {
      return;
    }
  }
  // Running mode 0 ends the step before the audio session is touched.
  if (KVIMClient::sharedKVIMClient().sdkRunningMode() == 0) return;

  std::shared_ptr<kovo::SoundPlayer> player = kovo::SoundPlayer::shared();
  // The session must take the play-and-record category and then become active; a failure at either
  // step is logged and nothing plays.
  if (!player->setCategory(kovo::SoundPlayer::Category::kPlayAndRecord)) {
    KV_LOG("[KovoIMKit]: Exception is thrown when setting audio session");
    return;
  }
  player->overrideOutputToSpeaker(true);
  if (!player->setActive(true)) {
    KV_LOG("[KovoIMKit]: Exception is thrown when setting audio session");
    return;
  }

  std::optional<std::string> path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unset or empty path becomes the bundle default, which may itself be missing and then
    // leads to the log in the else branch.
    if (!soundFilePath_ || soundFilePath_->empty()) soundFilePath_ = defaultSoundFilePath();
    path = soundFilePath_;
  }
  if (path && !path->empty()) {
    // Loaded once per file by the platform; later plays reuse the sound.
    const kovo::SoundPlayer::SoundId sound = player->soundForFile(*path);
    if (sound == kovo::SoundPlayer::kNoSound) {
      KV_LOG("[KovoIMKit]: Exception is thrown when creating system sound ID");
      return;
    }
    bool play = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      soundId_ = sound;
      stopTime_ = kovo::Clock::nowSeconds();
      // The gap is measured from the last sound played, not the last request. Example: last play
      // at 100.0; a message at 100.5 gives 0.5, so no sound, stopTime_ becomes 100.5 and
      // startTime_ stays 100.0. A message at 101.0 gives 1.0, which is over 0.9, so it plays and
      // startTime_ becomes 101.0.
      if (stopTime_ - startTime_ > kMinimumGap) {
        startTime_ = stopTime_;
        play = true;
      }
    }
    // Played after the lock is released, so the platform call never runs under mutex_.
    if (play) player->play(sound);
  } else {
    KV_LOG("[KovoIMKit]: Not found the related sound resource file in KovoCloud.bundle");
  }
  // Deactivation notifies other audio users; it is reached both when the gap suppressed the sound
  // and when no file was found.
  player->setActive(false, /*notifyOthersOnDeactivation=*/true);
}

std::optional<std::string> KVSystemSoundPlayer::soundFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return soundFilePath_;
}

uint32_t KVSystemSoundPlayer::soundId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return soundId_;
}

double KVSystemSoundPlayer::stopTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopTime_;
}

double KVSystemSoundPlayer::startTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return startTime_;
}

std::optional<std::string> KVSystemSoundPlayer::targetId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targetId_;
}

uint64_t KVSystemSoundPlayer::conversationType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return conversationType_;
}

void KVSystemSoundPlayer::resetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  soundFilePath_.reset();
  soundId_ = 0;
  stopTime_ = 0;
  startTime_ = 0;
  targetId_.reset();
  conversationType_ = 0;
}
