// The GStreamer recorder on real pipelines: a test tone recorded into a
// WAV file of the length it ran, sources that fail, and the file left as
// it was unless a new recording is complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/desktop/GstAudioRecorder.h"
#include "platform/desktop/GstPipelineRunner.h"
#include "tests/platform/TempHome.h"
#include "tests/platform/desktop/MediaTestSupport.h"

namespace kovo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Ends : public AudioRecorderDelegate {
 public:
  void audioRecorderDidFinishRecording(AudioRecorder&, bool successfully) override {
    results.push_back(successfully);
  }
  std::vector<bool> results;
};

class GstAudioRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().resetForTesting();
    RunLoop::main().runUntilIdle();
    folder_ = home_.path() + "/Documents";
    ASSERT_TRUE(Files::makeDirectories(folder_));
    path_ = folder_ + "/Recording.wav";
  }
  void TearDown() override {
    EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
    RunLoop::main().resetForTesting();
  }
  std::shared_ptr<GstAudioRecorder> recorder(const std::string& line) {
    AudioRecorderSettings settings;
    settings.sampleRate = 44100.0;
    settings.numberOfChannels = 1;
    auto made = std::make_shared<GstAudioRecorder>(path_, settings, GstAudioRecorder::Options{line});
    made->setDelegate(ends_);
    return made;
  }
  // The recording under way has written sound into its file.
  bool soundFlows() {
    for (const std::string& name : FolderEntries(folder_)) {
      struct stat info;
      if (name.rfind("Recording.wav.", 0) == 0 && ::stat((folder_ + "/" + name).c_str(), &info) == 0 &&
          info.st_size > 1000) {
        return true;
      }
    }
    return false;
  }

  TempHome home_;
  std::string folder_;
  std::string path_;
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
};

TEST_F(GstAudioRecorderTest, ATestToneIsRecordedAsAWavOfTheLengthItRan) {
  auto tone = recorder("audiotestsrc");
  const Clock::time_point asked = Clock::now();
  ASSERT_TRUE(tone->record());
  EXPECT_TRUE(tone->isRecording());
  EXPECT_TRUE(tone->record()) << "already recording";
  ASSERT_TRUE(RunMainUntil([&] { return soundFlows(); }));
  const Clock::time_point flowing = Clock::now();
  RunMainFor(milliseconds(500));
  const Clock::time_point stopped = Clock::now();
  tone->stop();
  EXPECT_FALSE(tone->isRecording());
  ASSERT_TRUE(RunMainUntil([&] { return !ends_->results.empty(); }));
  const Clock::time_point told = Clock::now();
  EXPECT_EQ(ends_->results, std::vector<bool>{true});

  std::optional<WavInfo> wav = ReadWav(path_);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format, 1);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->sampleRate, 44100);
  EXPECT_EQ(wav->bitsPerSample, 16);
  // The tone is paced by the clock: at least what ran after the sound was
  // seen flowing, at most all the time the recording took (a buffer of
  // slack either way).
  const double atLeast = std::chrono::duration<double>(stopped - flowing).count() - 0.05;
  const double atMost = std::chrono::duration<double>(told - asked).count() + 0.05;
  EXPECT_GE(wav->seconds(), atLeast);
  EXPECT_LE(wav->seconds(), atMost);
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"Recording.wav"}) << "no file left beside";
}

TEST_F(GstAudioRecorderTest, ASourceThatFailsEndsUnsuccessfullyAndKeepsTheEarlierRecording) {
  ASSERT_TRUE(Files::writeAtomically(path_, {'o', 'l', 'd'}));
  const char* lines[] = {
      "kovonosuchsource",
      // No sound server behind this address.
      "pulsesrc server=unix:/nonexistent/kovo-no-server",
      "audiotestsrc ! capsfilter caps=audio/x-raw,rate=12345 ! kovonosuchfilter",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    ends_->results.clear();
    auto failing = recorder(line);
    EXPECT_TRUE(failing->record()) << "the source is tried on the worker";
    ASSERT_TRUE(RunMainUntil([&] { return !ends_->results.empty(); }));
    EXPECT_EQ(ends_->results, std::vector<bool>{false});
    EXPECT_FALSE(failing->isRecording());
    failing->stop();  // nothing to stop
    RunMainFor(milliseconds(50));
    EXPECT_EQ(ends_->results.size(), 1u);
    EXPECT_EQ(Files::read(path_), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"Recording.wav"});
  }

  // A recording that cannot even begin answers false and ends too.
  ends_->results.clear();
  auto nowhere = std::make_shared<GstAudioRecorder>(home_.path() + "/missing/Recording.wav",
                                                    AudioRecorderSettings{},
                                                    GstAudioRecorder::Options{"audiotestsrc"});
  nowhere->setDelegate(ends_);
  EXPECT_FALSE(nowhere->record());
  EXPECT_FALSE(nowhere->isRecording());
  ASSERT_TRUE(RunMainUntil([&] { return !ends_->results.empty(); }));
  EXPECT_EQ(ends_->results, std::vector<bool>{false});
}

TEST_F(GstAudioRecorderTest, ASourceThatRunsOutEndsTheRecordingWell) {
  auto shortTone = recorder("audiotestsrc num-buffers=10");
  ASSERT_TRUE(shortTone->record());
  ASSERT_TRUE(RunMainUntil([&] { return !ends_->results.empty(); }));
  EXPECT_EQ(ends_->results, std::vector<bool>{true});
  EXPECT_FALSE(shortTone->isRecording());
  std::optional<WavInfo> wav = ReadWav(path_);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->dataBytes, 10u * 1024 * 2) << "ten buffers of 1024 samples";
}

TEST_F(GstAudioRecorderTest, AStopJustAfterTheSourceRanOutIsHeardOnceAndLetsGoOfTheRecorder) {
  auto shortTone = recorder("audiotestsrc num-buffers=10");
  ASSERT_TRUE(shortTone->record());
  // The end is handled on the worker while the main loop does not run (the
  // pipeline is down once the source has run out): the stop comes before
  // the main loop hears of it.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!(Files::exists(path_) && GstPipelineRunner::livePipelines() == 0) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(Files::exists(path_));
  ASSERT_EQ(GstPipelineRunner::livePipelines(), 0) << "the source never ran out";
  shortTone->stop();
  std::weak_ptr<GstAudioRecorder> weak = shortTone;
  shortTone.reset();
  ASSERT_TRUE(RunMainUntil([&] { return !ends_->results.empty(); }));
  RunMainFor(milliseconds(50));
  EXPECT_EQ(ends_->results, std::vector<bool>{true});
  EXPECT_TRUE(weak.expired());
}

TEST_F(GstAudioRecorderTest, ARecorderLetGoWhileRecordingLeavesNothingAndTellsNobody) {
  ASSERT_TRUE(Files::writeAtomically(path_, {'o', 'l', 'd'}));
  {
    auto dropped = recorder("audiotestsrc");
    ASSERT_TRUE(dropped->record());
    ASSERT_TRUE(RunMainUntil([&] { return soundFlows(); }));
  }
  EXPECT_TRUE(RunMainUntil([] { return GstPipelineRunner::livePipelines() == 0; }));
  RunMainFor(milliseconds(50));
  EXPECT_TRUE(ends_->results.empty());
  EXPECT_EQ(Files::read(path_), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"Recording.wav"});

  // Stopped and let go at once: the stop still finishes the file and is
  // heard.
  auto stopped = recorder("audiotestsrc");
  ASSERT_TRUE(stopped->record());
  ASSERT_TRUE(RunMainUntil([&] { return soundFlows(); }));
  stopped->stop();
  stopped.reset();
  ASSERT_TRUE(RunMainUntil([&] { return !ends_->results.empty(); }));
  EXPECT_EQ(ends_->results, std::vector<bool>{true});
  EXPECT_TRUE(ReadWav(path_));
}

}  // namespace
}  // namespace kovo
