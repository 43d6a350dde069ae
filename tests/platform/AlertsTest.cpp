/*
 * Tests for the platform alert services: the local notifier and the sound player, each used
 * through a shared instance that tests replace with recording fakes. Notifications presented on
 * the main thread are shown at once, while those from other threads are copied and queued on the
 * main run loop, so the fixture drains and resets that loop around every test. The sound player
 * tests cover per-file sound caching, retry after a failed load, concurrent loading, and the audio
 * session steps the recording player logs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/LocalNotifier.h"
#include "platform/RecordingLocalNotifier.h"
#include "platform/RecordingSoundPlayer.h"
#include "platform/RunLoop.h"
#include "platform/SoundPlayer.h"
#include "tests/platform/TempHome.h"

namespace kovo {
namespace {

class LocalNotifierTest : public ::testing::Test {
 protected:
  // Draining the main loop first makes the test thread the main thread and starts each test with
  // an empty queue.
  void SetUp() override {
    RunLoop::main().runUntilIdle();  // this thread is the main thread
    LocalNotifier::setShared(notifier_);
  }
  // Clears the shared notifier and the main loop so queued work from one test cannot reach the
  // next.
  void TearDown() override {
    LocalNotifier::setShared(nullptr);
    RunLoop::main().resetForTesting();
  }
  std::shared_ptr<RecordingLocalNotifier> notifier_ = std::make_shared<RecordingLocalNotifier>();
};

// Fills every field a notification can carry, leaving badge number and launch image unset, so the
// test can check that each is passed through.
LocalNotification Sample(const std::string& body) {
  LocalNotification n;
  n.alertBody = body;
  n.alertAction = "Show";
  n.soundName = LocalNotifier::kDefaultSoundName;
  n.timeZone = "Asia/Shanghai";
  n.fireDate = 1.7e9;
  n.repeatInterval = 16;
  n.userInfo =
      Json{{"kv", {{"cType", "PR"}, {"fId", "u1"}, {"oName", "KV:TxtMsg"}, {"tId", "u1"}}}};
  return n;
}

TEST_F(LocalNotifierTest, OnTheMainThreadANotificationIsPresentedAtOnceWithEveryField) {
  LocalNotifier::shared()->presentNow(Sample("Ann:hello"));
  std::vector<RecordingLocalNotifier::Record> shown = notifier_->presented();
  ASSERT_EQ(shown.size(), 1u);
  const LocalNotification& n = shown[0].notification;
  EXPECT_TRUE(shown[0].onMainThread);
  EXPECT_EQ(n.alertBody, "Ann:hello");
  EXPECT_EQ(n.alertAction, "Show");
  EXPECT_EQ(n.soundName, "default");
  EXPECT_EQ(n.timeZone, "Asia/Shanghai");
  EXPECT_EQ(n.fireDate, 1.7e9);
  EXPECT_EQ(n.repeatInterval, 16);
  EXPECT_EQ(n.userInfo["kv"]["fId"], "u1");
  EXPECT_FALSE(n.applicationIconBadgeNumber);
  EXPECT_FALSE(n.alertLaunchImage);
}

// Threads present 25 notifications each; none may appear before the main loop runs, and afterwards
// all 100 must appear with each thread's bodies in order, proving the queued copies ignore later
// changes by the caller.
TEST_F(LocalNotifierTest, FromOtherThreadsEachNotificationIsCopiedAndPresentedOnTheMainLoop) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        LocalNotification n = Sample("t" + std::to_string(t) + "-" + std::to_string(i));
        LocalNotifier::shared()->presentNow(n);
        n.alertBody = "changed after the call";  // the caller's object is not what is shown
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(notifier_->presented().empty()) << "nothing before the main loop turns";
  RunLoop::main().runUntilIdle();

  std::vector<RecordingLocalNotifier::Record> shown = notifier_->presented();
  ASSERT_EQ(shown.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& record : shown) {
    EXPECT_TRUE(record.onMainThread);
    // The body is "t<thread>-<index>" and there are fewer than ten threads, so its second
    // character identifies the thread.
    int t = record.notification.alertBody[1] - '0';
    EXPECT_EQ(record.notification.alertBody,
              "t" + std::to_string(t) + "-" + std::to_string(next[t]++))
        << "each thread's notifications in its order, none changed";
  }
}

// Counts presentations in a counter that outlives it.
class CountingNotifier : public LocalNotifier {
 public:
  explicit CountingNotifier(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}

 protected:
  void present(const LocalNotification&) override { ++*count_; }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

// The notification is queued from another thread, then the only owner releases the notifier before
// the loop turns; the queued work does not keep it alive, so nothing is counted.
TEST_F(LocalNotifierTest, ANotifierGoneBeforeTheLoopTurnsPresentsNothing) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto shortLived = std::make_shared<CountingNotifier>(count);
  std::thread([&] { shortLived->presentNow(Sample("late")); }).join();
  shortLived.reset();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(count->load(), 0);
}

// Registering replaces the current settings with the latest while the history keeps both; the
// first entry's Badge and Alert combination is checked as its raw value 5.
TEST_F(LocalNotifierTest, SettingsRegistrationKeepsTheLatestAndHistoryIsBounded) {
  EXPECT_EQ(notifier_->currentUserNotificationSettings().types, kNotificationTypeNone);
  notifier_->registerUserNotificationSettings(
      {kNotificationTypeBadge | kNotificationTypeAlert, {}});
  notifier_->registerUserNotificationSettings({kNotificationTypeBadge, {}});
  EXPECT_EQ(notifier_->currentUserNotificationSettings().types, kNotificationTypeBadge);
  EXPECT_TRUE(notifier_->currentUserNotificationSettings().categories.empty());
  ASSERT_EQ(notifier_->registrations().size(), 2u);
  EXPECT_EQ(notifier_->registrations()[0].types, 5u);

  // A capacity of 2 keeps only the newest two presentations; on the main thread each is shown at
  // once, so "a" is dropped.
  auto small = std::make_shared<RecordingLocalNotifier>(2);
  for (const char* body : {"a", "b", "c"}) small->presentNow(Sample(body));
  std::vector<RecordingLocalNotifier::Record> kept = small->presented();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].notification.alertBody, "b");
  EXPECT_EQ(kept[1].notification.alertBody, "c");
}

// With no shared notifier a RecordingLocalNotifier is created once and returned again on later
// calls.
TEST_F(LocalNotifierTest, TheDefaultNotifierIsARecordingOneAndComesBackAfterReset) {
  LocalNotifier::setShared(nullptr);
  auto fallback = LocalNotifier::shared();
  ASSERT_NE(std::dynamic_pointer_cast<RecordingLocalNotifier>(fallback), nullptr);
  EXPECT_EQ(LocalNotifier::shared(), fallback) << "one default, kept";
  LocalNotifier::setShared(notifier_);
  EXPECT_EQ(LocalNotifier::shared(), notifier_);
}

// Each test gets a fresh home and a small sound file written there before it runs.
class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_ = home_.path() + "/sms-received.wav";
    ASSERT_TRUE(Files::writeAtomically(sound_, {'R', 'I', 'F', 'F'}));
  }
  TempHome home_;
  std::string sound_;
  RecordingSoundPlayer player_;
};

// A file is loaded only the first time it is asked for and its id is reused after that; a second
// file gets a different id, and an id never handed out plays without any recorded call.
TEST_F(SoundPlayerTest, ASoundIsLoadedOncePerFileAndPlayedEachTime) {
  std::string other = home_.path() + "/other.wav";
  ASSERT_TRUE(Files::writeAtomically(other, {'R'}));
  SoundPlayer::SoundId first = player_.soundForFile(sound_);
  ASSERT_NE(first, SoundPlayer::kNoSound);
  player_.play(first);
  EXPECT_EQ(player_.soundForFile(sound_), first);
  player_.play(player_.soundForFile(sound_));
  SoundPlayer::SoundId second = player_.soundForFile(other);
  EXPECT_NE(second, first);
  player_.play(second);
  player_.play(first + second + 1);  // unknown: nothing
  EXPECT_EQ(player_.calls(),
            (std::vector<std::string>{"load " + sound_, "play " + sound_, "play " + sound_,
                                      "load " + other, "play " + other}));
}

// Failed loads are not cached, so the same path loads once the file exists; an empty path is
// refused without any load call being recorded.
TEST_F(SoundPlayerTest, AFileThatCannotLoadIsTriedAgainLater) {
  std::string missing = home_.path() + "/later.wav";
  EXPECT_EQ(player_.soundForFile(missing), SoundPlayer::kNoSound);
  EXPECT_EQ(player_.soundForFile(""), SoundPlayer::kNoSound);
  EXPECT_EQ(player_.soundForFile(home_.path()), SoundPlayer::kNoSound) << "a folder is no sound";
  ASSERT_TRUE(Files::writeAtomically(missing, {'R'}));
  SoundPlayer::SoundId id = player_.soundForFile(missing);
  EXPECT_NE(id, SoundPlayer::kNoSound);
  EXPECT_EQ(player_.calls(),
            (std::vector<std::string>{"load " + missing + " refused",
                                      "load " + home_.path() + " refused", "load " + missing}));
}

// All threads spin until go is set so they ask for the file together; exactly one load happens,
// every thread gets the same id, and each play is recorded.
TEST_F(SoundPlayerTest, ThreadsAskingForOneFileTogetherLoadItOnce) {
  constexpr int kThreads = 8;
  std::vector<SoundPlayer::SoundId> ids(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      ids[t] = player_.soundForFile(sound_);
      player_.play(ids[t]);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (SoundPlayer::SoundId id : ids) EXPECT_EQ(id, ids[0]);
  std::vector<std::string> calls = player_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load " + sound_), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "play " + sound_), kThreads);
}

// takeCalls returns the recorded steps and clears them, so the second check sees only the
// refusals; a refused category or activation leaves the previous category and the inactive state
// in place.
TEST_F(SoundPlayerTest, TheAudioSessionRecordsItsStepsAndRefusalsLeaveItUnchanged) {
  ASSERT_TRUE(player_.setCategory(SoundPlayer::Category::kPlayAndRecord));
  player_.overrideOutputToSpeaker(true);
  ASSERT_TRUE(player_.setActive(true));
  player_.play(player_.soundForFile(sound_));
  ASSERT_TRUE(player_.setActive(false, true));
  EXPECT_EQ(
      player_.takeCalls(),
      (std::vector<std::string>{"category PlayAndRecord", "speaker on", "active", "load " + sound_,
                                "play " + sound_, "inactive notify-others"}));
  EXPECT_EQ(player_.category(), SoundPlayer::Category::kPlayAndRecord);
  EXPECT_FALSE(player_.isActive());

  player_.setRefuseCategory(true);
  player_.setRefuseActivation(true);
  EXPECT_FALSE(player_.setCategory(SoundPlayer::Category::kAmbient));
  EXPECT_FALSE(player_.setActive(true));
  EXPECT_EQ(player_.category(), SoundPlayer::Category::kPlayAndRecord);
  EXPECT_FALSE(player_.isActive());
  EXPECT_EQ(player_.takeCalls(),
            (std::vector<std::string>{"category Ambient refused", "active refused"}));
}

// Clears the shared player again at the end so later tests do not see this instance.
TEST_F(SoundPlayerTest, TheDefaultPlayerIsARecordingOne) {
  SoundPlayer::setShared(nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<RecordingSoundPlayer>(SoundPlayer::shared()), nullptr);
  auto mine = std::make_shared<RecordingSoundPlayer>();
  SoundPlayer::setShared(mine);
  EXPECT_EQ(SoundPlayer::shared(), mine);
  SoundPlayer::setShared(nullptr);
}

}  // namespace
}  // namespace kovo
