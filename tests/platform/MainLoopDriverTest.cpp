/*
 * Tests that RunLoop hands the serving of its main queue to an installed MainLoopDriver. The
 * driver is woken when blocks are queued, and its run() takes the place of the loop's own. Blocks
 * served in limited batches through serveMainQueue still run on the main thread, in the order each
 * thread queued them. FlagDriver is a minimal driver built on one mutex and one condition
 * variable. TearDown removes any driver and resets the main loop, so each test starts clean.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"

namespace kovo {
namespace {

// An outside loop of the simplest kind: wake() flags, run() serves the main
// queue whenever flagged until stop().
class FlagDriver : public MainLoopDriver {
 public:
  // Each call is counted, so a test can compare the wake count before and after an action.
  void wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
      ++wakes_;
    }
    changed_.notify_all();
  }
  void run() override {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate guards against spurious wakeups. A stop is checked before a wake, so it
        // wins over a pending wake, and it is cleared so that a later run() can start again.
        changed_.wait(lock, [&] { return woken_ || stopped_; });
        if (stopped_) {
          stopped_ = false;
          return;
        }
        // The flag is cleared under the lock before serving. A wake that arrives while the batch
        // runs sets it again, so the next pass serves that work instead of losing it.
        woken_ = false;
      }
      // serveMainQueue returns true while work remains past its limit, so this drains the queue in
      // batches of at most four.
      while (RunLoop::main().serveMainQueue(4)) {
      }
    }
  }
  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  int wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  bool stopped_ = false;
  int wakes_ = 0;
};

class MainLoopDriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RunLoop::main().setDriver(nullptr);
    RunLoop::main().resetForTesting();
  }
};

TEST_F(MainLoopDriverTest, BlocksFromManyThreadsWakeTheDriverAndRunOnTheMainThreadInOrder) {
  auto driver = std::make_shared<FlagDriver>();
  RunLoop::main().setDriver(driver);
  EXPECT_EQ(driver->wakes(), 1);  // once at install, for work already queued

  constexpr int kThreads = 4, kBlocks = 100;
  std::vector<std::vector<int>> seen(kThreads);  // written on the main thread only
  std::atomic<int> done{0};
  std::atomic<bool> offMain{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        DispatchQueue::main().async([&, t, i] {
          if (!RunLoop::isMainThread()) offMain = true;
          seen[t].push_back(i);
          if (++done == kThreads * kBlocks) RunLoop::main().stop();
        });
      }
    });
  }
  // Returns only after the last of the 400 blocks calls stop, which sets the driver's stopped_
  // flag.
  RunLoop::main().run();  // the driver's run, until the last block stops it
  for (std::thread& poster : posters) poster.join();
  EXPECT_FALSE(offMain);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kBlocks));
    for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(seen[t][i], i);
  }
  // Beyond the wake at install, at least one more comes from the posts made by the threads.
  EXPECT_GE(driver->wakes(), 2);
}

TEST_F(MainLoopDriverTest, ABatchRunsAtMostItsLimitAndRemovingTheDriverStopsTheWakes) {
  auto driver = std::make_shared<FlagDriver>();
  RunLoop::main().setDriver(driver);
  int ran = 0;
  for (int i = 0; i < 5; ++i) DispatchQueue::main().async([&] { ++ran; });
  // Five blocks are queued with a limit of three. The first call runs three and reports that more
  // remain; the second runs the last two and reports none.
  EXPECT_TRUE(RunLoop::main().serveMainQueue(3));
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(RunLoop::main().serveMainQueue(3));
  EXPECT_EQ(ran, 5);

  RunLoop::main().setDriver(nullptr);
  int before = driver->wakes();
  DispatchQueue::main().async([&] { ++ran; });
  // With the driver removed, posting no longer calls its wake.
  EXPECT_EQ(driver->wakes(), before);
  RunLoop::main().runUntilIdle();  // the loop's own serving again
  EXPECT_EQ(ran, 6);
}

}  // namespace
}  // namespace kovo
