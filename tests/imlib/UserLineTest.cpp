// The user line on its own: steps posted from several threads run one at a
// time in the order each thread posted them, on whichever thread gets the
// line; one posted from a step runs once that step returns; one that
// throws stops only itself; one kept off the main thread is left by the
// main thread to a global queue, and the steps behind it follow it there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KovoIMLib/KVUserLine.h"
#include "platform/RunLoop.h"
#include "tests/platform/Trace.h"
#include "tests/support/Eventually.h"

namespace {

using KovoTest::Eventually;

TEST(UserLineTest, StepsRunOneAtATimeInTheOrderPostedWhoeverRunsThem) {
  auto line = std::make_shared<KVUserLine>();
  kovo::Trace ran;  // what ran, in the order it ran
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const auto step = [&](std::string what) {
    return [&, what] {
      if (running.fetch_add(1) != 0) overlapped = true;
      struct Leaving {
        std::atomic<int>& running;
        ~Leaving() { running.fetch_sub(1); }
      } leaving{running};
      ran.add(what);
      // One posted from inside a step runs once this one returns.
      if (what == "a100") {
        line->post([&] { ran.add("nested"); });
        line->run();
        ran.add("after posting");
      }
      // What a step throws stops it alone.
      if (what == "b200") throw std::runtime_error("a step's fault");
    };
  };
  constexpr int kSteps = 400;
  std::vector<std::thread> threads;
  for (const char* name : {"a", "b"}) {
    threads.emplace_back([&, name] {
      for (int i = 0; i < kSteps; ++i) {
        line->post(step(name + std::to_string(i)));
        line->run();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  line->run();

  const std::vector<std::string> order = ran.entries();
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(order.size(), 2u * kSteps + 2);
  for (const char* name : {"a", "b"}) {
    int next = 0;
    for (const std::string& what : order) {
      if (what.rfind(name, 0) == 0 && what != "after posting") {
        EXPECT_EQ(what, name + std::to_string(next)) << "out of order";
        ++next;
      }
    }
    EXPECT_EQ(next, kSteps);
  }
  const auto at = [&](const std::string& what) {
    return std::find(order.begin(), order.end(), what) - order.begin();
  };
  EXPECT_EQ(at("after posting"), at("a100") + 1);
  EXPECT_GT(at("nested"), at("after posting"));
}

TEST(UserLineTest, TheMainThreadLeavesAStepKeptOffItToAGlobalQueue) {
  kovo::RunLoop::main().runUntilIdle();  // this thread is the main thread
  auto line = std::make_shared<KVUserLine>();
  kovo::Trace ran;  // what ran, in the order it ran
  const auto where = [] { return kovo::RunLoop::isMainThread() ? "main" : "elsewhere"; };
  line->post([&] { ran.add(std::string("first on ") + where()); });
  line->post([&] { ran.add(std::string("kept off on ") + where()); }, /*offMain=*/true);
  line->post([&] { ran.add(std::string("next on ") + where()); });
  line->run();
  ASSERT_TRUE(Eventually([&] { return ran.entries().size() == 3; }));
  EXPECT_EQ(ran.entries(), (std::vector<std::string>{"first on main", "kept off on elsewhere",
                                                     "next on elsewhere"}));
  kovo::RunLoop::main().resetForTesting();
}

}  // namespace
