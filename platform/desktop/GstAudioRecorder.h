#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/AudioRecorder.h"

namespace kovo {

class GstPipelineRunner;

// The desktop's audio recorder through GStreamer: records the default
// audio source (pulsesrc, else autoaudiosrc), or the source a launch line
// names (the YXQUOV_AUDIO_PIPELINE setting: "audiotestsrc"), into a WAV
// file of 16-bit samples at the settings' sample rate and channel count.
// The format identifier is not used: WAV holds plain samples, and the
// lossless formats of other platforms have no encoder here.
//
// The file is written beside its path under a temporary private name and
// takes the path's place only when the recording ends well, so an earlier
// recording stays whole until a new one is complete. The pipeline runs on
// a worker of its own, paced by the clock; the delegate hears the end on
// the main loop. A recording that cannot start (no audio source, no sound
// server) or breaks off ends unsuccessfully, with one log line: a record()
// that cannot even begin answers false, and the delegate hears that end
// too. A recorder let go while recording drops its recording unheard.
// Main thread only.
class GstAudioRecorder : public AudioRecorder {
 public:
  struct Options {
    // A launch line for the source; empty: the default audio source.
    std::string pipeline;
  };
  // How long a stop waits for the file to be finished.
  static constexpr double kStopTimeoutSeconds = 5.0;

  GstAudioRecorder(std::string path, AudioRecorderSettings settings, Options options);
  ~GstAudioRecorder() override;

  // A factory for AudioRecorder::setFactory.
  static Factory factory(Options options);

  bool record() override;
  void stop() override;
  bool isRecording() const override { return recording_; }

 private:
  // The source's launch line; empty when there is none.
  std::string sourceLine() const;
  struct Take;
  // Tells the delegate, on a later turn of the main loop, that a recording
  // that never began ended unsuccessfully.
  void failLater();
  // On the main loop: `take` ended.
  void ended(uint64_t take, bool successfully);

  const Options options_;
  std::shared_ptr<GstPipelineRunner> runner_;
  std::shared_ptr<Take> current_;
  bool recording_ = false;
  uint64_t takes_ = 0;  // counts recordings
};

}  // namespace kovo
