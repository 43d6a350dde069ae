/*
 * Checks dispatch queues, the main run loop, timed work and timers. Most tests drive time with a
 * VirtualClock owned by the fixture: advance steps through due times, running work as it falls
 * due, while runUntilIdle does not move time. Serial queues run blocks one at a time, and sync
 * nests inline on the queue already running. Main-queue work runs only when this thread turns
 * RunLoop::main. TearDown resets the main loop so leftover blocks do not reach the next test. The
 * last test runs without a virtual clock, so the scheduler delivers work in real time.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/VirtualClock.h"
#include "tests/platform/Trace.h"

namespace kovo {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override { RunLoop::main().resetForTesting(); }
  VirtualClock clock_;
  Trace trace_;
};

TEST_F(DispatchTest, SerialQueueRunsOneBlockAtATimeInPostingOrderPerThread) {
  DispatchQueue queue("serial");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::pair<int, int>> seen;  // touched only on the queue
  auto poster = [&](int thread) {
    for (int i = 0; i < 200; ++i) {
      queue.async([&, thread, i] {
        // Counts any block that starts while another is running on the queue.
        if (inside.fetch_add(1) != 0) overlaps++;
        seen.emplace_back(thread, i);
        inside.fetch_sub(1);
      });
    }
  };
  std::thread a(poster, 0), b(poster, 1);
  a.join();
  b.join();
  // Returns only after every earlier block has run, so seen can be read without locking.
  queue.sync([] {});  // a barrier: every earlier block has run
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(seen.size(), 400u);
  int next[2] = {0, 0};
  // The two threads' blocks may interleave, but each thread's sequence must be 0 to 199 in order.
  for (auto [thread, i] : seen) EXPECT_EQ(i, next[thread]++);
}

TEST_F(DispatchTest, SyncWaitsForEarlierBlocksAndRunsInlineOnItsOwnQueue) {
  DispatchQueue a("a"), b("b");
  std::vector<int> bLog;  // touched only on b
  b.async([&] { bLog.push_back(1); });
  b.async([&] { bLog.push_back(2); });
  std::vector<int> copy;
  a.sync([&] {
    b.sync([&] {
      bLog.push_back(3);
      EXPECT_EQ(DispatchQueue::current().label(), "b");
      // Re-entering the queue it already runs on must not wait for itself.
      b.sync([&] { bLog.push_back(4); });
      copy = bLog;
    });
    EXPECT_EQ(DispatchQueue::current().label(), "a");
  });
  EXPECT_EQ(copy, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DispatchTest, WorkHopsFromGlobalToSerialToMainAndTheLoopWaitsForAll) {
  DispatchQueue serial("hop");
  std::atomic<bool> ranOnMain{false};
  std::atomic<int> steps{0};
  std::thread outsider([&] {
    DispatchQueue::global().async([&] {
      steps++;
      serial.async([&] {
        steps++;
        DispatchQueue::main().async([&] {
          steps++;
          // Records whether the last hop ran on the main thread while the main queue was current.
          ranOnMain = RunLoop::isMainThread() && DispatchQueue::current().isMain();
        });
      });
    });
  });
  outsider.join();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(steps.load(), 3);
  EXPECT_TRUE(ranOnMain.load());
}

TEST_F(DispatchTest, MainSyncFromAnotherThreadRunsWhenTheLoopTurns) {
  std::atomic<bool> done{false};
  RunLoop::main().runUntilIdle();  // this thread is the main thread
  std::thread worker([&] {
    DispatchQueue::main().sync([&] { EXPECT_TRUE(RunLoop::isMainThread()); });
    done = true;
  });
  while (!done) RunLoop::main().runUntilIdle();
  worker.join();
  // On the main thread itself it runs at once.
  bool inline_ = false;
  DispatchQueue::main().sync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
}

TEST_F(DispatchTest, RunServesTheMainQueueUntilStopped) {
  std::atomic<int> ran{0};
  DispatchQueue::global().async([&] {
    DispatchQueue::main().async([&] { ran++; });
    DispatchQueue::main().async([&] {
      ran++;
      RunLoop::main().stop();
    });
  });
  RunLoop::main().run();
  EXPECT_EQ(ran.load(), 2);
}

TEST_F(DispatchTest, EmptyBlocksAreNeverQueued) {
  DispatchQueue queue("empty");
  queue.async(nullptr);
  queue.sync(nullptr);
  queue.asyncAfter(1, nullptr);
  DispatchQueue::main().async(nullptr);
  clock_.advance(2);  // returns: nothing is outstanding
  SUCCEED();
}

TEST_F(DispatchTest, AsyncAfterRunsInDueOrderThenPostingOrderAtTheDueTime) {
  struct Case {
    double delay;
    const char* name;
  };
  // Two blocks share delay 1 so that posting order can be seen at equal due times; zero delay
  // still waits for the clock to move.
  const Case cases[] = {{3, "c3"}, {1, "a1"}, {2, "b2"}, {1, "a1-second"}, {0, "zero"}, {5, "late"}};
  DispatchQueue queue("timed");
  for (const Case& c : cases) {
    std::string name = c.name;
    double delay = c.delay;
    queue.asyncAfter(c.delay, [this, name, delay] {
      trace_.add(name);
      EXPECT_DOUBLE_EQ(clock_.now(), delay) << name;
    });
  }
  clock_.runUntilIdle();
  EXPECT_TRUE(trace_.entries().empty()) << "nothing runs before the clock moves";
  clock_.advance(2.5);
  // Advancing to 2.5 runs everything due by then in due order; each block checks that the clock
  // stood at its own due time.
  EXPECT_EQ(trace_.entries(), (std::vector<std::string>{"zero", "a1", "a1-second", "b2"}));
  EXPECT_DOUBLE_EQ(clock_.now(), 2.5);
  clock_.advance(10);
  EXPECT_EQ(trace_.entries().back(), "late");
  EXPECT_EQ(trace_.entries().size(), 6u);
}

TEST_F(DispatchTest, WorkScheduledWhileAdvancingRunsInTheSameAdvanceWhenDue) {
  DispatchQueue::main().asyncAfter(1, [this] {
    trace_.add("first@" + std::to_string(static_cast<int>(clock_.now())));
    // Scheduled at time 1 for time 3, so it runs within the same advance, after the global block
    // due at 2.
    DispatchQueue("inner").asyncAfter(2, [this] {
      trace_.add("second@" + std::to_string(static_cast<int>(clock_.now())));
    });
  });
  DispatchQueue::global().asyncAfter(2, [this] { trace_.add("between@2"); });
  clock_.advance(3);
  EXPECT_EQ(trace_.entries(), (std::vector<std::string>{"first@1", "between@2", "second@3"}));
}

TEST_F(DispatchTest, WallClockFollowsTheVirtualClock) {
  double start = Clock::nowSeconds();
  clock_.advance(42);
  EXPECT_DOUBLE_EQ(Clock::nowSeconds() - start, 42);
}

TEST_F(DispatchTest, OneShotTimerFiresOnceAndBecomesInvalid) {
  int fired = 0;
  // The one-shot timer is already invalid inside its block and runs on the main thread.
  auto timer = Timer::scheduled(5, false, [&](Timer& t) {
    fired++;
    EXPECT_FALSE(t.isValid());
    EXPECT_TRUE(RunLoop::isMainThread());
  });
  EXPECT_TRUE(timer->isValid());
  clock_.advance(4.9);
  EXPECT_EQ(fired, 0);
  clock_.advance(0.1);
  EXPECT_EQ(fired, 1);
  clock_.advance(100);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(DispatchTest, RepeatingTimerKeepsItsRhythmUntilInvalidatedFromItsBlock) {
  DispatchQueue queue("ticks");
  std::vector<double> times;  // touched only on the queue
  auto timer = Timer::scheduled(
      1.5, true,
      [&](Timer& t) {
        times.push_back(clock_.now());
        // Invalidating from inside the block stops the fourth tick's successors.
        if (times.size() == 4) t.invalidate();
      },
      queue);
  clock_.advance(3.1);
  // Ticks at 1.5 and 3.0; 3.1 is short of 4.5. The vector is read on the queue that writes it.
  queue.sync([&] { EXPECT_EQ(times, (std::vector<double>{1.5, 3.0})); });
  clock_.advance(100);
  // The ticks land on exact multiples of 1.5, so no drift builds up.
  queue.sync([&] { EXPECT_EQ(times, (std::vector<double>{1.5, 3.0, 4.5, 6.0})); });
  EXPECT_FALSE(timer->isValid());
}

TEST_F(DispatchTest, CancelledAndEmptyTimersNeverFire) {
  int fired = 0;
  auto cancelled = Timer::scheduled(1, true, [&](Timer&) { fired++; });
  // A timer without a block is invalid from the start.
  auto empty = Timer::scheduled(1, true, nullptr);
  EXPECT_FALSE(empty->isValid());
  clock_.advance(0.5);
  cancelled->invalidate();
  clock_.advance(10);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(cancelled->isValid());
}

TEST_F(DispatchTest, ZeroIntervalRepeatingTimerStillLetsTheClockMove) {
  int fired = 0;
  auto timer = Timer::scheduled(0, true, [&](Timer&) { fired++; });
  // A zero interval is raised to kMinimumRepeatInterval, so 10.5 intervals give 10 fires instead
  // of an endless loop.
  clock_.advance(Timer::kMinimumRepeatInterval * 10.5);
  EXPECT_EQ(fired, 10);
  timer->invalidate();
}

}  // namespace
}  // namespace kovo

namespace kovo {
namespace {

// Without a virtual clock the scheduler's own thread delivers timed work in
// real time; the loop ends when the last step stops it.
TEST(DispatchRealClockTest, TimedWorkArrivesThroughTheSchedulerThread) {
  Trace trace;
  DispatchQueue::global().asyncAfter(0.002, [&] { trace.add("after"); });
  auto timer = Timer::scheduled(0.001, true, [&](Timer& t) {
    trace.add("tick");
    // Four entries may include "after", which is why at least three ticks are expected.
    if (trace.entries().size() >= 4) {
      t.invalidate();
      RunLoop::main().stop();
    }
  });
  RunLoop::main().run();
  // Delivers anything that was still queued when run() returned.
  RunLoop::main().runUntilIdle();
  std::vector<std::string> seen = trace.entries();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "after"), 1);
  EXPECT_GE(std::count(seen.begin(), seen.end(), "tick"), 3);
  EXPECT_FALSE(timer->isValid());
}

}  // namespace
}  // namespace kovo
