/*
 * Makes audio recorders through a replaceable process-wide factory, defaulting to
 * RecordingAudioRecorder, and tells a recorder's delegate when a recording ends.
 */
#include "platform/AudioRecorder.h"

#include "platform/RecordingAudioRecorder.h"

namespace kovo {
namespace {

AudioRecorder::Factory& CurrentFactory() {
  static auto* factory = new AudioRecorder::Factory;
  return *factory;
}

}  // namespace

std::shared_ptr<AudioRecorder> AudioRecorder::make(const std::string& path,
                                                   const AudioRecorderSettings& settings) {
  // An empty path yields null before any factory is asked.
  if (path.empty()) return nullptr;
  // A non-empty factory takes over completely, including returning null.
  if (const Factory& factory = CurrentFactory()) return factory(path, settings);
  return std::make_shared<RecordingAudioRecorder>(path, settings);
}

void AudioRecorder::setFactory(Factory factory) { CurrentFactory() = std::move(factory); }

void AudioRecorder::finish(bool successfully) {
  // Keeps the recorder alive while the delegate runs, in case the delegate releases it.
  std::shared_ptr<AudioRecorder> keep = shared_from_this();
  if (std::shared_ptr<AudioRecorderDelegate> delegate = delegate_.lock()) {
    delegate->audioRecorderDidFinishRecording(*this, successfully);
  }
}

}  // namespace kovo
