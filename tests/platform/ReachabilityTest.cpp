/*
 * Tests Reachability's monitor over a ScriptedReachabilitySource whose status the test sets by
 * hand. A change is posted as kChangedNotification, with the status in userInfo, only when it
 * differs from the last status. The post happens only once the main loop runs, on the main thread.
 * SetUp records each posted status. TearDown resets the default center and the main loop, so
 * observers and queued blocks don't reach the next test.
 */
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"

namespace kovo {
namespace {

class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NotificationCenter::defaultCenter().addObserver(
        Reachability::kChangedNotification, nullptr, [this](const Notification& n) {
          EXPECT_TRUE(RunLoop::isMainThread());
          EXPECT_NE(n.object, nullptr);
          // -1 marks a notification that has no status.
          posted_.push_back(n.userInfo.value("status", -1));
        });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().resetForTesting();
    RunLoop::main().resetForTesting();
  }
  std::shared_ptr<ScriptedReachabilitySource> source_ =
      std::make_shared<ScriptedReachabilitySource>(0);
  std::vector<int> posted_;  // touched on the main thread only
};

TEST_F(ReachabilityTest, PostsOnTheMainQueueOnlyWhenTheStatusChanges) {
  auto monitor = Reachability::forInternetConnection(source_);
  ASSERT_TRUE(monitor->startNotifier());
  // The source starts at 0, the same status the monitor reads at start, so nothing is posted.
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(posted_.empty()) << "starting is no change";

  const int script[] = {2, 2, 4, 0, 0, 1};
  for (int status : script) source_->setStatus(status);
  EXPECT_TRUE(posted_.empty()) << "delivered by the main loop, not the source's thread";
  RunLoop::main().runUntilIdle();
  // Repeats collapse: the script 2, 2, 4, 0, 0, 1 posts 2, 4, 0, 1.
  EXPECT_EQ(posted_, (std::vector<int>{2, 4, 0, 1}));
  EXPECT_EQ(monitor->currentReachabilityStatus(), 1);
}

TEST_F(ReachabilityTest, ChangesFromAnotherThreadArriveOnMainAndStopEndsThem) {
  RunLoop::main().runUntilIdle();  // this thread is the main thread
  auto monitor = Reachability::forInternetConnection(source_);
  monitor->startNotifier();
  std::thread network([&] { source_->setStatus(3); });
  network.join();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(posted_, (std::vector<int>{3}));

  monitor->stopNotifier();
  // After stopNotifier, a source change neither posts nor updates the monitor, whose status stays
  // 3.
  source_->setStatus(0);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(posted_.size(), 1u);
  EXPECT_EQ(monitor->currentReachabilityStatus(), 3);
}

TEST_F(ReachabilityTest, DefaultSourceComesFromTheFactoryAndADeadMonitorPostsNothing) {
  auto injected = std::make_shared<ScriptedReachabilitySource>(2);
  // The factory is used only when forInternetConnection is given no source. It is cleared right
  // away, so later monitors don't get the injected source.
  Reachability::setDefaultSourceFactory([injected] { return injected; });
  auto monitor = Reachability::forInternetConnection();
  Reachability::setDefaultSourceFactory(nullptr);
  EXPECT_EQ(monitor->currentReachabilityStatus(), 2);
  auto scripted = Reachability::forInternetConnection(source_);
  scripted->startNotifier();
  source_->setStatus(2);
  scripted.reset();  // gone before the main loop turns
  source_->setStatus(4);
  RunLoop::main().runUntilIdle();
  // The changes queued for a destroyed monitor post nothing.
  EXPECT_TRUE(posted_.empty());
}

}  // namespace
}  // namespace kovo
