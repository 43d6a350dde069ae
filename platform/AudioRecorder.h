#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kovo {

class AudioRecorder;

// A format identifier from its four characters: FourCharCode("alac").
constexpr uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// How a recording is to be made.
struct AudioRecorderSettings {
  uint32_t formatId = 0;  // a four-character code, FourCharCode("alac") say
  double sampleRate = 44100.0;
  int numberOfChannels = 1;
  int encoderQuality = 64;  // 0 (min) to 127 (max)
};

// Hears the end of a recording. Named as the shared convention names
// delegate selectors.
class AudioRecorderDelegate {
 public:
  virtual ~AudioRecorderDelegate() = default;
  virtual void audioRecorderDidFinishRecording(AudioRecorder& /*recorder*/,
                                               bool /*successfully*/) {}
};

// Records sound from the microphone into one file. Made through `make`,
// which the host (or a test) can point at its own kind; the default kind
// is RecordingAudioRecorder. The delegate is held weakly and hears the end
// of every recording that was started, whether stopped or failed. Main
// thread only.
class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
 public:
  using Factory =
      std::function<std::shared_ptr<AudioRecorder>(const std::string&, const AudioRecorderSettings&)>;

  // A recorder for the file at `path`; null when none can be made.
  static std::shared_ptr<AudioRecorder> make(const std::string& path,
                                             const AudioRecorderSettings& settings);
  // An empty factory restores the default.
  static void setFactory(Factory factory);

  virtual ~AudioRecorder() = default;

  const std::string& path() const { return path_; }
  const AudioRecorderSettings& settings() const { return settings_; }
  std::shared_ptr<AudioRecorderDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<AudioRecorderDelegate> delegate) { delegate_ = std::move(delegate); }

  // Starts (or goes on) recording; false when it cannot.
  virtual bool record() = 0;
  // Ends the recording; the delegate hears how it went. Nothing when not
  // recording.
  virtual void stop() = 0;
  virtual bool isRecording() const = 0;

 protected:
  AudioRecorder(std::string path, AudioRecorderSettings settings)
      : path_(std::move(path)), settings_(settings) {}
  // Tells the delegate that the recording ended.
  void finish(bool successfully);

 private:
  std::string path_;
  AudioRecorderSettings settings_;
  std::weak_ptr<AudioRecorderDelegate> delegate_;
};

}  // namespace kovo
