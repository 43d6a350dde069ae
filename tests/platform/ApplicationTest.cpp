/*
 * Tests the shared Application's lifecycle. Moving between the active and background states posts
 * one notification per real change. Background tasks expire only after the allowed time has been
 * spent in one background stay. The fixture records the names of both notifications in heard_, and
 * VirtualClock::advance steps time so expiry can be hit to the tick.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/VirtualClock.h"

namespace kovo {
namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each name gets its own observer, so heard_ keeps the posting order that
    // PhaseMovesPostOnceEach compares.
    for (const char* name : {Application::kDidEnterBackgroundNotification,
                             Application::kWillEnterForegroundNotification}) {
      NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const Notification& n) { heard_.push_back(n.name); });
    }
  }
  // The application and the default center are shared across tests, and the observers capture this
  // fixture, so both are reset before it is destroyed.
  void TearDown() override {
    app_.resetForTesting();
    NotificationCenter::defaultCenter().resetForTesting();
  }
  VirtualClock clock_;
  Application& app_ = Application::shared();
  std::vector<std::string> heard_;
};

TEST_F(ApplicationTest, PhaseMovesPostOnceEach) {
  EXPECT_EQ(app_.applicationState(), Application::State::kActive);
  // Neither this call nor the repeated didEnterBackground posts anything, which leaves exactly two
  // names in heard_.
  app_.willEnterForeground();  // already active: nothing
  app_.didEnterBackground();
  app_.didEnterBackground();
  EXPECT_EQ(app_.applicationState(), Application::State::kBackground);
  app_.willEnterForeground();
  EXPECT_EQ(heard_, (std::vector<std::string>{Application::kDidEnterBackgroundNotification,
                                              Application::kWillEnterForegroundNotification}));
}

TEST_F(ApplicationTest, TasksExpireOnlyAfterTheAllowedTimeInTheBackground) {
  std::vector<Application::BackgroundTaskIdentifier> expired;
  Application::BackgroundTaskIdentifier polite = 0;
  // polite is declared first so the handler, capturing by reference, sees the identifier assigned
  // here when it runs.
  polite = app_.beginBackgroundTask([&] {
    expired.push_back(polite);
    app_.endBackgroundTask(polite);
  });
  Application::BackgroundTaskIdentifier rude =
      app_.beginBackgroundTask([&] { expired.push_back(rude); });
  // Ending this task before the background stay must drop its handler; the count goes from three
  // begun to two.
  Application::BackgroundTaskIdentifier ended = app_.beginBackgroundTask([&] { FAIL(); });
  EXPECT_NE(polite, Application::kInvalidBackgroundTask);
  app_.endBackgroundTask(ended);
  EXPECT_EQ(app_.backgroundTaskCount(), 2u);

  clock_.advance(1000);  // in the foreground nothing runs out
  EXPECT_TRUE(expired.empty());

  app_.didEnterBackground();
  // Expiry falls exactly at the allowed time: one tick short, nothing has run.
  clock_.advance(Application::kDefaultBackgroundTimeAllowed - 1);
  EXPECT_TRUE(expired.empty());
  clock_.advance(1);
  // Handlers run in the order the tasks were begun. rude never ends its task, yet the count still
  // reaches zero.
  EXPECT_EQ(expired, (std::vector<Application::BackgroundTaskIdentifier>{polite, rude}));
  EXPECT_EQ(app_.backgroundTaskCount(), 0u) << "a task its handler left running is ended";
}

TEST_F(ApplicationTest, ReturningToTheForegroundStopsTheExpiry) {
  app_.setBackgroundTimeAllowed(10);
  int expired = 0;
  app_.beginBackgroundTask([&] { ++expired; });
  app_.didEnterBackground();
  clock_.advance(9);
  // Background time does not add up: 9 then 9 more ticks never reach 10, while a single stay of 10
  // does.
  app_.willEnterForeground();
  clock_.advance(100);
  EXPECT_EQ(expired, 0);
  app_.didEnterBackground();  // a new episode gets its own full time
  clock_.advance(9);
  EXPECT_EQ(expired, 0);
  clock_.advance(1);
  EXPECT_EQ(expired, 1);
}

}  // namespace
}  // namespace kovo
