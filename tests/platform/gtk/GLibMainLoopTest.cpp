/*
 * Checks that an installed GLibMainLoop makes GLib's main loop serve the main DispatchQueue,
 * timers, delayed blocks and RunLoop stop requests, alongside GLib's own sources. Each test
 * installs the loop in SetUp; TearDown uninstalls it and then resets the main RunLoop, so blocks a
 * test left queued never reach the next test. Tests drive GLib through GLibMainLoop::runUntil and
 * treat its result as whether the predicate came true before the timeout.
 */
#include <glib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/gtk/GLibMainLoop.h"

namespace kovo {
namespace {

using std::chrono::seconds;

class GLibMainLoopTest : public ::testing::Test {
 protected:
  // The returned handle is kept so a test can uninstall and reinstall the loop, and so TearDown
  // can uninstall whichever one is current.
  void SetUp() override { loop_ = GLibMainLoop::install(); }
  void TearDown() override {
    loop_->uninstall();
    RunLoop::main().resetForTesting();
  }
  std::shared_ptr<GLibMainLoop> loop_;
};

TEST_F(GLibMainLoopTest, MainQueueWorkFromAnyThreadRunsInsideGLibOnTheMainThread) {
  // No lock is needed because every push runs on the main thread; mainThreadEverywhere checks that
  // claim.
  std::vector<std::string> order;  // touched on the main thread only
  std::atomic<bool> mainThreadEverywhere{true};
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i) {
      DispatchQueue::main().async([&, i] {
        if (!RunLoop::isMainThread()) mainThreadEverywhere = false;
        order.push_back(std::to_string(i));
      });
    }
  });
  // Joining first means all 50 blocks are queued before the idle source exists, so the idle entry
  // may land anywhere among them.
  poster.join();
  // GLib's own sources run in the same loop, between the queue's blocks.
  g_idle_add(+[](gpointer data) -> gboolean {
    static_cast<std::vector<std::string>*>(data)->push_back("idle");
    return G_SOURCE_REMOVE;
  }, &order);
  // 51 is the 50 blocks plus the single idle entry.
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return order.size() == 51; }, seconds(10)));
  EXPECT_TRUE(mainThreadEverywhere);
  // The idle entry is dropped so that only the blocks' relative order is compared; they must keep
  // posting order wherever GLib slotted the idle callback.
  std::vector<std::string> blocks;
  for (const std::string& entry : order) {
    if (entry != "idle") blocks.push_back(entry);
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(blocks[i], std::to_string(i));
}

TEST_F(GLibMainLoopTest, TimersAndDelayedBlocksFireInsideGLib) {
  int delayed = 0;
  int ticks = 0;
  DispatchQueue::main().asyncAfter(0.01, [&] { ++delayed; });
  // The timer repeats every 5 ms and invalidates itself from inside its third tick, while the 10
  // ms block runs once.
  auto timer = Timer::scheduled(0.005, true, [&](Timer& t) {
    if (++ticks == 3) t.invalidate();
  });
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return delayed == 1 && ticks == 3; }, seconds(10)));
  EXPECT_FALSE(timer->isValid());
}

TEST_F(GLibMainLoopTest, RunServesUntilStopFromAnyThread) {
  bool ran = false;
  DispatchQueue::main().async([&] {
    ran = true;
    // The stop comes from a detached non-main thread, so run() must notice a stop requested off
    // the main thread.
    std::thread([] { RunLoop::main().stop(); }).detach();
  });
  RunLoop::main().run();  // returns once the other thread stops it
  EXPECT_TRUE(ran);
  // A stop asked before run() still ends the next run at once.
  RunLoop::main().stop();
  RunLoop::main().run();
}

TEST_F(GLibMainLoopTest, ABusyQueueDoesNotStarveGLibSources) {
  // Each block queues the next one: the queue is never empty.
  std::function<void()> spin;
  std::atomic<bool> keepSpinning{true};
  int spins = 0;
  spin = [&] {
    ++spins;
    // Each spin queues the next one, so a loop that drained the queue until it was empty before
    // returning to GLib would never reach the idle source.
    if (keepSpinning) DispatchQueue::main().async(spin);
  };
  DispatchQueue::main().async(spin);
  // A source of the queue's own priority (input, sockets, the engine's IPC).
  bool idleRan = false;
  g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &idleRan, nullptr);
  EXPECT_TRUE(GLibMainLoop::runUntil([&] { return idleRan; }, seconds(10)));
  EXPECT_GT(spins, 0);
  // Spinning stops, then 20 ms of iteration lets the last queued spin run while spin, spins and
  // keepSpinning still exist.
  keepSpinning = false;
  GLibMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
}

TEST_F(GLibMainLoopTest, WorkQueuedBeforeInstallRunsAndUninstallGivesTheQueueBack) {
  // Uninstalling first means the block is queued while GLib does not serve the queue.
  loop_->uninstall();
  bool early = false;
  DispatchQueue::main().async([&] { early = true; });
  loop_ = GLibMainLoop::install();
  // The reinstalled loop must pick up the work queued before it existed.
  EXPECT_TRUE(GLibMainLoop::runUntil([&] { return early; }, seconds(10)));

  loop_->uninstall();
  bool headless = false;
  DispatchQueue::main().async([&] { headless = true; });
  GLibMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_FALSE(headless);  // GLib no longer serves it
  // With GLib uninstalled, the queue is drained directly by the RunLoop.
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(headless);
  // Reinstalled so that TearDown has a loop to uninstall.
  loop_ = GLibMainLoop::install();
}

}  // namespace
}  // namespace kovo
