// The line of sends waiting for a login, on its own: whatever deciding a
// send throws, the line is never left stuck.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/client/CHeldSends.h"

namespace KovoCloud {
namespace {

// Deciding the first send fails (a failed allocation): that send is
// refused, the one behind it goes out, and a send made afterwards is
// decided at once, not kept waiting for a thread that no longer lets
// sends go.
TEST(HeldSendsTest, ADecisionThatThrowsRefusesItsSendAndTheLineGoesOn) {
  int decisions = 0;
  CHeldSends held([&](const std::string&, bool) {
    if (++decisions == 1) throw std::bad_alloc();
    return SenderDecision{SenderState::kSignedIn, nullptr};
  });
  std::vector<std::pair<std::string, SenderState>> heard;
  const auto send = [&heard](const std::string& name) {
    return CHeldSends::Send{"me", 0, true,
                            [&heard, name](SenderDecision let) { heard.emplace_back(name, let.state); }};
  };
  CWork* channel = nullptr;
  held.BeginLogin(1);
  ASSERT_EQ(held.Attach(send("first"), &channel), SenderState::kHeld);
  ASSERT_EQ(held.Attach(send("second"), &channel), SenderState::kHeld);
  held.EndLogin(1, true);
  EXPECT_NO_THROW(held.Release());
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, SenderState>>{
                       {"first", SenderState::kOther}, {"second", SenderState::kSignedIn}}));
  EXPECT_EQ(held.Attach(send("third"), &channel), SenderState::kSignedIn);
  EXPECT_FALSE(held.NextDeadline().has_value());
}

}  // namespace
}  // namespace KovoCloud
