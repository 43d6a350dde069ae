// The line of sends waiting for a login, on its own: whatever deciding a
// send throws, the line is never left stuck; rows saved to be sent are
// spared until their sends are made.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/client/CHeldSends.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

using Decided = std::vector<std::pair<std::string, SenderState>>;

// How the sends named so far were decided, in order.
struct Decisions {
  // "me"'s bound send named `name`, recorded here as it is decided.
  CHeldSends::Send Send(const std::string& name) {
    return CHeldSends::Send{"me", 0, true,
                            [this, name](SenderDecision let) { decided.emplace_back(name, let.state); }};
  }
  Decided decided;
};

// Deciding the first send fails (a failed allocation): that send is
// refused, the one behind it goes out, and a send made afterwards is
// decided at once, not kept waiting for a thread that no longer lets
// sends go. One whose own decision fails is refused too.
TEST(HeldSendsTest, ADecisionThatThrowsRefusesItsSendAndTheLineGoesOn) {
  int decisions = 0;
  CHeldSends held([&](const std::string&, bool) {
    if (++decisions == 1 || decisions == 4) throw std::bad_alloc();
    return SenderDecision{SenderState::kSignedIn, nullptr};
  });
  Decisions heard;
  const auto send = [&heard](const std::string& name) { return heard.Send(name); };
  CWork* channel = nullptr;
  held.BeginLogin(1);
  ASSERT_EQ(held.Attach(send("first"), &channel), SenderState::kHeld);
  ASSERT_EQ(held.Attach(send("second"), &channel), SenderState::kHeld);
  held.EndLogin(1, true);
  EXPECT_NO_THROW(held.Release());
  EXPECT_EQ(heard.decided, (Decided{
                       {"first", SenderState::kOther}, {"second", SenderState::kSignedIn}}));
  EXPECT_EQ(held.Attach(send("third"), &channel), SenderState::kSignedIn);
  EXPECT_EQ(held.Attach(send("fourth"), &channel), SenderState::kOther);
  EXPECT_FALSE(held.NextDeadline().has_value());
}

// A row saved sending is spared by the resets of a login under way until
// its send is made (then as that send's while it waits), or for as long as
// a login may take, and only in its user's store; with no login under way
// it is not spared (a connection that ends fails it).
TEST(HeldSendsTest, ARowSavedToBeSentIsSparedUntilItsSendIsMadeOrItsTimeIsUp) {
  int64_t now = int64_t{1} << 40;
  SetMonotonicClockForTesting([&now] { return now; });
  CHeldSends held([](const std::string&, bool) {
    return SenderDecision{SenderState::kSignedIn, nullptr};
  });
  held.ExpectSend("me", 7);
  held.ExpectSend("me", 8);
  held.ExpectSend("other", 9);
  EXPECT_TRUE(held.RowsOf("me").empty());
  held.BeginLogin(1);
  EXPECT_EQ(held.RowsOf("me"), (std::vector<int64_t>{7, 8}));
  // Its send made (it waits for the login, as every send does), the row is
  // spared as that send's, once.
  CWork* channel = nullptr;
  ASSERT_EQ(held.Attach({"me", 7, false, [](SenderDecision) {}}, &channel), SenderState::kHeld);
  EXPECT_EQ(held.RowsOf("me"), (std::vector<int64_t>{7, 8}));
  now += CHeldSends::kWaitMs - 1;
  EXPECT_EQ(held.RowsOf("me"), (std::vector<int64_t>{7, 8}));
  now += 1;
  EXPECT_EQ(held.RowsOf("me"), std::vector<int64_t>{7});
  EXPECT_TRUE(held.RowsOf("other").empty());
  held.Release();  // its time is up: refused
  EXPECT_TRUE(held.RowsOf("me").empty());
  SetMonotonicClockForTesting(nullptr);
}

// A login only expected (a re-login's, whose connect follows) holds the
// sends made meanwhile: a login that begins in time takes them over, and
// they go out as it signs in. One that never begins holds them only until
// its time: they are refused then, and a send made afterwards is decided
// at once, not held again.
TEST(HeldSendsTest, AnExpectedLoginHoldsSendsOnlyUntilItsTime) {
  int64_t now = int64_t{1} << 40;
  SetMonotonicClockForTesting([&now] { return now; });
  CHeldSends held([](const std::string&, bool) {
    return SenderDecision{SenderState::kSignedIn, nullptr};
  });
  Decisions heard;
  const auto send = [&heard](const std::string& name) { return heard.Send(name); };
  CWork* channel = nullptr;
  held.BeginLogin(1, now + 1000);
  ASSERT_EQ(held.Attach(send("a"), &channel), SenderState::kHeld);
  now += 999;
  held.BeginLogin(2);
  now += 5000;
  held.Release();
  EXPECT_TRUE(heard.decided.empty()) << "waits for the login that began";
  held.EndLogin(2, true);
  held.Release();
  EXPECT_EQ(heard.decided, (Decided{{"a", SenderState::kSignedIn}}));

  heard.decided.clear();
  held.BeginLogin(3, now + 1000);
  ASSERT_EQ(held.Attach(send("b"), &channel), SenderState::kHeld);
  EXPECT_TRUE(held.LoginPending());
  EXPECT_EQ(held.NextDeadline(), now + 1000);
  now += 1000;
  EXPECT_FALSE(held.LoginPending());
  held.Release();
  EXPECT_EQ(heard.decided, (Decided{{"b", SenderState::kOther}}));
  EXPECT_EQ(held.Attach(send("c"), &channel), SenderState::kSignedIn);
  SetMonotonicClockForTesting(nullptr);
}

}  // namespace
}  // namespace KovoCloud
