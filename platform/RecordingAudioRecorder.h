#pragma once

#include <string>
#include <vector>

#include "platform/AudioRecorder.h"

namespace kovo {

// The headless recorder: keeps the commands it was given ("record",
// "stop") and captures no sound; it writes no file. A stop after a record
// ends the recording successfully unless a test asked it to fail. Main
// thread only.
class RecordingAudioRecorder : public AudioRecorder {
 public:
  RecordingAudioRecorder(std::string path, AudioRecorderSettings settings)
      : AudioRecorder(std::move(path), settings) {}

  bool record() override;
  void stop() override;
  bool isRecording() const override { return recording_; }

  const std::vector<std::string>& commands() const { return commands_; }
  // Test hooks: refuse to start, or end the next recording unsuccessfully.
  void setRecordFails(bool fails) { recordFails_ = fails; }
  void setEndsUnsuccessfully(bool fails) { endsUnsuccessfully_ = fails; }

 private:
  std::vector<std::string> commands_;
  bool recording_ = false;
  bool recordFails_ = false;
  bool endsUnsuccessfully_ = false;
};

}  // namespace kovo
