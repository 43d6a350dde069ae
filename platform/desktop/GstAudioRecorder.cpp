#include "platform/desktop/GstAudioRecorder.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/desktop/GstPipelineRunner.h"

namespace kovo {
namespace {

// A WAV header alone: a file no longer than this holds no sound.
constexpr off_t kWavHeaderBytes = 44;

// source ! audioconvert ! audioresample ! S16LE caps ! wavenc ! filesink.
// The sink is paced by the clock, so a test source records in real time.
GstElement* BuildRecorderPipeline(const std::string& sourceLine, const std::string& file, int rate,
                                  int channels, std::string& error) {
  GstElement* source = GstPipelineRunner::binFromLaunchLine(sourceLine, error);
  if (!source) return nullptr;
  std::vector<GstElement*> made;
  GstElement* pipeline = GstPipelineRunner::pipelineWith(
      source, {"audioconvert", "audioresample", "capsfilter", "wavenc", "filesink"}, made, error);
  if (!pipeline) return nullptr;
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                      G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate,
                                      "channels", G_TYPE_INT, channels, nullptr);
  g_object_set(made[2], "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(made[4], "location", file.c_str(), "sync", TRUE, nullptr);
  if (!gst_element_link_many(source, made[0], made[1], made[2], made[3], made[4], nullptr)) {
    error = "the audio source cannot be linked";
    gst_object_unref(pipeline);
    return nullptr;
  }
  return pipeline;
}

// Puts the finished file in the target's place; false (the file removed)
// when it holds no sound or cannot be moved.
bool Keep(const std::string& file, const std::string& target) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0 || info.st_size <= kWavHeaderBytes) {
    LogPlain("recorder: nothing was recorded");
  } else if (::rename(file.c_str(), target.c_str()) != 0) {
    LogPlain("recorder: the recording cannot be saved as " + target + ": " + std::strerror(errno));
  } else {
    return true;
  }
  ::unlink(file.c_str());
  return false;
}

}  // namespace

// One recording, shared with the worker's end handler: once stopped, it
// holds the recorder until the delegate has heard the end.
struct GstAudioRecorder::Take {
  uint64_t number = 0;
  std::mutex mutex;
  std::shared_ptr<AudioRecorder> keep;  // protected by mutex
};

AudioRecorder::Factory GstAudioRecorder::factory(Options options) {
  return [options](const std::string& path, const AudioRecorderSettings& settings) {
    return std::make_shared<GstAudioRecorder>(path, settings, options);
  };
}

GstAudioRecorder::GstAudioRecorder(std::string path, AudioRecorderSettings settings,
                                   Options options)
    : AudioRecorder(std::move(path), settings), options_(std::move(options)) {}

GstAudioRecorder::~GstAudioRecorder() {
  // Let go while recording: the recording is dropped.
  if (runner_) runner_->stop(false);
}

std::string GstAudioRecorder::sourceLine() const {
  if (!options_.pipeline.empty()) return options_.pipeline;
  for (const char* element : {"pulsesrc", "autoaudiosrc"}) {
    if (GstPipelineRunner::hasElement(element)) return element;
  }
  return "";
}

bool GstAudioRecorder::record() {
  if (recording_) return true;
  const std::string source = sourceLine();
  if (source.empty()) {
    LogPlain("recorder: there is no audio source to record from");
    failLater();
    return false;
  }
  // Private, beside the target, so that the rename replaces it at once.
  std::vector<char> name(path().begin(), path().end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    LogPlain("recorder: cannot write beside " + path() + ": " + std::strerror(errno));
    failLater();
    return false;
  }
  ::close(fd);
  const std::string file(name.data());
  const std::string target = path();
  const double wantedRate = settings().sampleRate;
  const int rate = std::isfinite(wantedRate) && wantedRate >= 8000 && wantedRate <= 192000
                       ? static_cast<int>(std::lround(wantedRate))
                       : 44100;
  const int channels = settings().numberOfChannels >= 1 && settings().numberOfChannels <= 8
                           ? settings().numberOfChannels
                           : 1;

  auto take = std::make_shared<Take>();
  take->number = ++takes_;
  std::weak_ptr<AudioRecorder> weak = weak_from_this();
  GstPipelineRunner::Build build = [source, file, rate, channels](std::string& error) {
    return BuildRecorderPipeline(source, file, rate, channels, error);
  };
  GstPipelineRunner::Ended ended = [take, weak, file, target](GstPipelineRunner::End end,
                                                              const std::string& reason) {
    const bool kept = end == GstPipelineRunner::End::kEndOfStream && Keep(file, target);
    if (!kept && end != GstPipelineRunner::End::kEndOfStream) ::unlink(file.c_str());
    if (end == GstPipelineRunner::End::kFailed) {
      LogPlain("recorder: the recording broke off (" + reason + ")");
    }
    std::shared_ptr<AudioRecorder> keep;
    {
      std::lock_guard<std::mutex> lock(take->mutex);
      keep = std::move(take->keep);
    }
    // Stopped without a stop: the recorder was let go, nobody to tell.
    if (end == GstPipelineRunner::End::kStopped && !keep) return;
    const uint64_t number = take->number;
    DispatchQueue::main().async([weak, keep, number, kept] {
      std::shared_ptr<AudioRecorder> self = keep ? keep : weak.lock();
      if (self) static_cast<GstAudioRecorder&>(*self).ended(number, kept);
    });
  };
  runner_ = GstPipelineRunner::start("kovo.recorder", std::move(build), std::move(ended));
  current_ = take;
  recording_ = true;
  return true;
}

void GstAudioRecorder::stop() {
  if (!recording_) return;
  recording_ = false;
  {
    std::lock_guard<std::mutex> lock(current_->mutex);
    current_->keep = shared_from_this();
  }
  runner_->stop(true, kStopTimeoutSeconds);
}

void GstAudioRecorder::failLater() {
  std::shared_ptr<AudioRecorder> self = shared_from_this();
  DispatchQueue::main().async([self] { static_cast<GstAudioRecorder&>(*self).finish(false); });
}

void GstAudioRecorder::ended(uint64_t take, bool successfully) {
  // A recording that ended by itself (its source ran out or failed) is
  // over too. A stop that came after its end was handled left the recorder
  // held by the recording: nobody else would let go of it.
  if (take == takes_) {
    recording_ = false;
    std::lock_guard<std::mutex> lock(current_->mutex);
    current_->keep.reset();
  }
  finish(successfully);
}

}  // namespace kovo
