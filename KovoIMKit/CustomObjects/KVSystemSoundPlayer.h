#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class KVMessage;

// Plays the new-message sound: never for the conversation the user is
// looking at, never in the background, and at most once in any 0.9 s. The
// sound file is "sms-received.caf" of "KovoCloud.bundle" unless another is
// set; the platform loads it once.
//
// Thread contract: every member is safe from any thread. The fields sit
// under one mutex, and the gap test with its update of the last play time
// is one step under it, so two messages arriving together on two threads
// play one sound.
class KVSystemSoundPlayer {
 public:
  // Least time between two sounds, in seconds.
  static constexpr double kMinimumGap = 0.9;

  static KVSystemSoundPlayer& defaultPlayer();
  // "sms-received.caf" in the bundle's "KovoCloud.bundle", when it exists.
  static std::optional<std::string> defaultSoundFilePath();

  // Messages of this conversation play no sound.
  void setIgnoreConversationType(uint64_t conversationType, const std::optional<std::string>& targetId);
  // No conversation is ignored from now on (the type stays).
  void resetIgnoreConversation();
  // A missing path changes nothing.
  void setSystemSoundPath(const std::optional<std::string>& path);

  void playSoundByMessage(const KVMessage& message);
  // The play step itself.
  void needPlaySoundByMessage(const KVMessage& message);

  std::optional<std::string> soundFilePath() const;
  uint32_t soundId() const;
  double stopTime() const;   // seconds since 1970 of the latest request that reached the gap test
  double startTime() const;  // seconds since 1970 of the last sound played
  std::optional<std::string> targetId() const;
  uint64_t conversationType() const;

  // Test hook: the fields as at creation.
  void resetForTesting();

  KVSystemSoundPlayer(const KVSystemSoundPlayer&) = delete;
  KVSystemSoundPlayer& operator=(const KVSystemSoundPlayer&) = delete;

 private:
  KVSystemSoundPlayer() = default;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::optional<std::string> soundFilePath_;
  uint32_t soundId_ = 0;
  double stopTime_ = 0;
  double startTime_ = 0;
  std::optional<std::string> targetId_;
  uint64_t conversationType_ = 0;
};
