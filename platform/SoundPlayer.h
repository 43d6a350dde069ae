#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kovo {

// Short alert sounds and the app's audio session. A sound is loaded from
// its file once and kept for the life of the player; playing it again does
// not touch the file. Every member is safe from any thread. Implementations
// are owned by std::shared_ptr.
class SoundPlayer {
 public:
  // Identifies a loaded sound; kNoSound is none.
  using SoundId = uint32_t;
  static constexpr SoundId kNoSound = 0;

  // How the app's audio mixes with others'.
  enum class Category { kAmbient, kSoloAmbient, kPlayback, kRecord, kPlayAndRecord };

  virtual ~SoundPlayer() = default;

  // The process's player: a headless RecordingSoundPlayer until the desktop
  // host or a test installs another; null returns to the default.
  static std::shared_ptr<SoundPlayer> shared();
  static void setShared(std::shared_ptr<SoundPlayer> player);

  // The audio session. The two calls that can fail answer false when the
  // sound system refused (the session is then unchanged).
  bool setCategory(Category category);
  // Sends output to the loudspeaker (true) or the default route.
  void overrideOutputToSpeaker(bool speaker);
  // `notifyOthersOnDeactivation` lets other apps resume their audio when
  // this session ends.
  bool setActive(bool active, bool notifyOthersOnDeactivation = false);
  Category category() const;
  bool isActive() const;

  // The sound of an audio file: the first call for a path loads it, later
  // calls answer the same id without loading. kNoSound when the file cannot
  // be loaded; a later call tries again.
  SoundId soundForFile(const std::string& path);
  // Starts a loaded sound without waiting for it to end; an unknown id
  // plays nothing.
  void play(SoundId sound);

 protected:
  // What a backend does for each call, on the caller's thread. Loads are
  // serialised with each other and must not call back into the player.
  virtual bool applyCategory(Category category);
  virtual void applyOutputOverride(bool speaker);
  virtual bool applyActive(bool active, bool notifyOthersOnDeactivation);
  virtual bool load(SoundId sound, const std::string& path) = 0;
  virtual void playLoaded(SoundId sound, const std::string& path) = 0;

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  Category category_ = Category::kSoloAmbient;
  bool active_ = false;

  // State below is protected by loadMutex_.
  std::mutex loadMutex_;
  std::map<std::string, SoundId> byPath_;
  std::map<SoundId, std::string> paths_;
  SoundId nextId_ = 1;
};

}  // namespace kovo
