#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/DispatchQueue.h"
#include "platform/SoundPlayer.h"

typedef struct ca_context ca_context;

namespace kovo {

// Alert sounds on the desktop through libcanberra (the desktop's sound
// server, usually PulseAudio or PipeWire). WAV and Ogg Vorbis files play as
// they are; linear PCM CAF files (the kit's alert sound) are turned into
// WAV once, in a private temporary folder that the player removes. The
// sound server is reached on a queue of the player's own, so `play` never
// waits; without a sound server (none running, or no driver) the first
// play says so in one log line and sounds are skipped, the server being
// tried again at each play. The audio session calls have nothing to do on
// the desktop and succeed.
//
// Members are safe from any thread; the destructor waits for the sounds
// being handed to the server.
class CanberraSoundPlayer : public SoundPlayer {
 public:
  struct Options {
    // libcanberra's driver ("pulse", "alsa"); empty: its own order.
    std::string driver;
    // Shown by the sound server beside the app's sounds.
    std::string applicationName;
  };
  explicit CanberraSoundPlayer(Options options);
  CanberraSoundPlayer() : CanberraSoundPlayer(Options{}) {}
  ~CanberraSoundPlayer() override;

  // Returns once every play asked for so far has been handed to the sound
  // server (or skipped).
  void flush();

 protected:
  bool load(SoundId sound, const std::string& path) override;
  void playLoaded(SoundId sound, const std::string& path) override;

 private:
  // On queue_.
  bool openContext();

  const Options options_;
  const DispatchQueue queue_;

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::map<SoundId, std::string> files_;  // the file the server plays
  std::string folder_;                    // converted sounds, made on first need

  // On queue_ only.
  ca_context* context_ = nullptr;
  bool unavailableLogged_ = false;
};

}  // namespace kovo
