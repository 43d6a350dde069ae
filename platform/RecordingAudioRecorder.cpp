/*
 * Logs each command before acting, so refused records and stops while idle still appear; stop
 * finishes only a running recording.
 */
#include "platform/RecordingAudioRecorder.h"

namespace kovo {

bool RecordingAudioRecorder::record() {
  commands_.push_back("record");
  if (recordFails_) return false;
  recording_ = true;
  return true;
}

void RecordingAudioRecorder::stop() {
  commands_.push_back("stop");
  if (!recording_) return;
  recording_ = false;
  finish(!endsUnsuccessfully_);
}

}  // namespace kovo
