/*
 * Exercises NotificationCenter's observer registry. It covers matching by name and sender, where
 * an empty name or a null sender matches any, and delivery in registration order. It also covers
 * adding and removing observers from inside an observer during a post, weak observers tied to an
 * owner's lifetime, and concurrent posts against add/remove churn. Each test has its own center.
 * record() builds a block that appends "who:name" to calls_, so order and matches are compared as
 * one vector.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"

namespace kovo {
namespace {

class NotificationCenterTest : public ::testing::Test {
 protected:
  NotificationCenter center_;
  std::vector<std::string> calls_;
  NotificationCenter::Block record(const std::string& who) {
    // calls_ has no lock, so record blocks are used only in tests that post from a single thread.
    return [this, who](const Notification& n) { calls_.push_back(who + ":" + n.name); };
  }
};

TEST_F(NotificationCenterTest, PostReachesMatchingObserversInOrderWithItsFields) {
  auto sender = std::make_shared<int>(7);
  auto other = std::make_shared<int>(8);
  center_.addObserver("ping", nullptr, record("any-sender"));
  center_.addObserver("ping", sender.get(), record("this-sender"));
  center_.addObserver("", nullptr, record("every-name"));
  center_.addObserver("pong", nullptr, record("other-name"));
  Json seenInfo;
  center_.addObserver("ping", sender.get(), [&](const Notification& n) {
    seenInfo = n.userInfo;
    EXPECT_EQ(n.object, sender);
  });

  // The userInfo and the sender travel with the post. The sender matches both sender-filtered
  // observers, and the "pong" observer is skipped.
  center_.post("ping", sender, Json{{"k", 1}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"any-sender:ping", "this-sender:ping",
                                              "every-name:ping"}));
  EXPECT_EQ(seenInfo, (Json{{"k", 1}}));

  calls_.clear();
  // other is a different sender, so only the observers registered with a null sender are called.
  center_.post("ping", other);
  EXPECT_EQ(calls_, (std::vector<std::string>{"any-sender:ping", "every-name:ping"}));
}

TEST_F(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalledLater) {
  NotificationCenter::Token second;
  center_.addObserver("n", nullptr, [&](const Notification&) {
    calls_.push_back("first");
    center_.removeObserver(second);
    // Added during the post: joins later posts only.
    center_.addObserver("n", nullptr, record("late"));
  });
  // second is assigned before any post, and the first observer captures it by reference, so it
  // removes this observer.
  second = center_.addObserver("n", nullptr, record("second"));
  center_.post("n");
  // The removal takes effect within the same post, and the "late" observer added during it is not
  // called.
  EXPECT_EQ(calls_, (std::vector<std::string>{"first"}));
  calls_.clear();
  center_.removeObserver(second);  // twice is harmless
  center_.post("n");
  // This post calls first again, which adds another "late" observer. Only the one added in the
  // earlier post is called.
  EXPECT_EQ(calls_, (std::vector<std::string>{"first", "late:n"}));
}

TEST_F(NotificationCenterTest, ObserversMayPostAndRemoveThemselvesWithoutDeadlock) {
  NotificationCenter::Token self;
  // The observer removes itself and posts again from inside its own call. The second "outer" post
  // then reaches nobody, so "inner" is recorded once.
  self = center_.addObserver("outer", nullptr, [&](const Notification&) {
    center_.removeObserver(self);
    center_.post("inner");
  });
  center_.addObserver("inner", nullptr, record("inner"));
  center_.post("outer");
  center_.post("outer");
  EXPECT_EQ(calls_, (std::vector<std::string>{"inner:inner"}));
}

TEST_F(NotificationCenterTest, WeakObserversEndWithTheirOwnerOrByOwner) {
  auto owner = std::make_shared<int>(1);
  auto kept = std::make_shared<int>(2);
  center_.addObserver(owner, "n", nullptr, record("owner"));
  center_.addObserver(kept, "n", nullptr, record("kept-a"));
  center_.addObserver(kept, "m", nullptr, record("kept-b"));
  // Both an already-expired owner and a null block make addObserver return a null token.
  EXPECT_EQ(center_.addObserver(std::weak_ptr<int>(), "n", nullptr, record("dead")), nullptr);
  EXPECT_EQ(center_.addObserver("n", nullptr, nullptr), nullptr);

  // Once the owner is gone, its observer is not called.
  owner.reset();
  center_.post("n");
  EXPECT_EQ(calls_, (std::vector<std::string>{"kept-a:n"}));

  calls_.clear();
  // Removing by owner, name and sender removes only kept-a. The owner-only form then removes
  // kept-b as well.
  center_.removeObserver(kept.get(), "n", nullptr);
  center_.post("n");
  center_.post("m");
  EXPECT_EQ(calls_, (std::vector<std::string>{"kept-b:m"}));
  center_.removeObserver(kept.get());
  center_.post("m");
  // calls_ still holds "kept-b:m" from before, so the size staying at 1 shows the last post
  // reached no one.
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(NotificationCenterTest, PostsFromManyThreadsWhileObserversComeAndGo) {
  std::atomic<int> steady{0};
  center_.addObserver("tick", nullptr, [&](const Notification&) { steady++; });
  std::atomic<bool> stop{false};
  // The churn thread keeps adding and removing a no-op observer while the posts run.
  std::thread churn([&] {
    while (!stop) {
      auto token = center_.addObserver("tick", nullptr, [](const Notification&) {});
      center_.removeObserver(token);
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) center_.post("tick");
    });
  }
  for (auto& p : posters) p.join();
  stop = true;
  churn.join();
  // 4 threads × 250 posts is 1000, and each must reach the steady observer exactly once.
  EXPECT_EQ(steady.load(), 1000);
}

}  // namespace
}  // namespace kovo
