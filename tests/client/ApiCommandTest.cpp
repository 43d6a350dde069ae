// Command answers that the loopback tests do not reach: method and mask
// tables, answers without optional parts, time-outs of first steps, and
// results that arrive while the user's store is closed (nothing in this
// program opens it). Requests are answered by hand through the recording
// transport.
#include <gtest/gtest.h>

#include <string>

#include "core/client/CBlacklistCommands.h"
#include "core/client/CGroupCommands.h"
#include "core/client/CHistoryCommands.h"
#include "core/client/KovoCloudApi.h"
#include "tests/client/ApiListeners.h"
#include "tests/client/ClientFixture.h"

namespace KovoCloud {
namespace {

using testing::AnyListener;
using testing::BodyBuilder;
using testing::Entry;
using testing::FakeTransport;
using testing::TempHome;
using Calls = std::vector<std::string>;

// The expected table gives categories 0, 4, 7 and 8 the same method as category 1; only 2, 3, 5
// and 6 map to methods of their own.
TEST(ApiCommandTables, HistoryMethodFollowsTheCategory) {
  const std::pair<int32_t, const char*> cases[] = {
      {1, "qryPMsg"}, {2, "qryDMsg"}, {3, "qryGMsg"}, {4, "qryPMsg"}, {5, "qryCMsg"},
      {6, "qrySMsg"}, {7, "qryPMsg"}, {8, "qryPMsg"}, {0, "qryPMsg"}};
  for (const auto& [category, method] : cases) {
    EXPECT_STREQ(CHistoryCommand::MethodFor(category), method) << category;
  }
}

// Each case pairs a business and a search type with its expected mask; the last case, with values
// beyond the others, expects the same mask as business 2 with search type 1.
TEST(ApiCommandTables, SearchMaskOfBusinessAndSearchType) {
  struct Case { int32_t business, search, mask; };
  const Case cases[] = {{0, 0, 15}, {1, 0, 9}, {2, 0, 6}, {0, 1, 51}, {1, 1, 33}, {2, 1, 18},
                        {5, 7, 18}};
  for (const Case& c : cases) {
    EXPECT_EQ(CSearchAccountCommand::SearchMask(c.business, c.search), c.mask)
        << c.business << "," << c.search;
  }
}

// Operations 0 to 5 index the table in order; -1 and 6, one step outside it on either side, expect
// an empty method name.
TEST(ApiCommandTables, BlockPushMethodOfEachOperation) {
  const char* methods[] = {"blkPPush", "unblkPPush", "blkDPush", "unblkDPush", "qryPPush",
                           "qryDPush"};
  for (int32_t op = 0; op < 6; ++op) EXPECT_STREQ(CBlockPushCommand::MethodFor(op), methods[op]);
  EXPECT_STREQ(CBlockPushCommand::MethodFor(-1), "");
  EXPECT_STREQ(CBlockPushCommand::MethodFor(6), "");
}

// Requests stay in the recording transport until a test answers them with FakeTransport::Answer,
// so every listener call comes from an answer given here.
class ApiCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switched off before InitClient, so the client created next starts without its worker and
    // delivery thread.
    KCloudClient::SetWorkerEnabledForTesting(false);
    KCloudClient::SetDeliveryThreadEnabledForTesting(false);
    // Installed before InitClient so that the new client sends through the recording transport.
    SetClientTransportForTesting(&transport_);
    ASSERT_NE(InitClient("appkey", "app", "device1", home_.caches().c_str(),
                         home_.documents().c_str()),
              nullptr);
    // Every test here relies on the user's store staying closed, as the file's
    // results-while-closed cases require.
    ASSERT_FALSE(CMessageDatabase::GetInstance()->IsOpen());
  }
  void TearDown() override {
    // Pending requests are timed out before the client is deleted, and the setup is undone in
    // reverse order.
    transport_.TimeOutAll();
    delete GetClient();
    SetClientTransportForTesting(nullptr);
    KCloudClient::SetWorkerEnabledForTesting(true);
    KCloudClient::SetDeliveryThreadEnabledForTesting(true);
  }
  // Answers the oldest request of `method` with success and `payload`.
  void Succeed(const std::string& method, const std::string& payload = "x") {
    // The status is 0 and the time is fixed text; the default payload "x" is for answers whose
    // body is not read.
    FakeTransport::Answer(transport_.Take(method), 0, "1700000000", payload);
  }

  TempHome home_;
  AnyListener heard_;
  BodyBuilder bodies_;
  FakeTransport transport_;
};

// A 30003 time-out of the first step, uGcmpr, reaches the listener as one OnAck and leaves no
// further request pending.
TEST_F(ApiCommandTest, DigestQueryTimeOutEndsTheSyncWithoutTheList) {
  const CGroupRecord groups[] = {Entry("g1", "one")};
  SyncGroups(groups, 1, &heard_);
  FakeTransport::Answer(transport_.Take("uGcmpr"), 30003, "response timeout");
  EXPECT_EQ(heard_.Calls(), Calls{"OnAck(30003)"});
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

// Three different commands succeed with the store closed, and each listener call arrives in the
// order its request was answered.
TEST_F(ApiCommandTest, ResultsWhileTheStoreIsClosedStillReachTheListener) {
  JoinGroup(Entry("g1", "one"), 1, &heard_);
  Succeed("joinGrp");
  CProtoMessage user = bodies_.New("GetUserInfoOutput");
  user.SetText("userId", "u1");
  user.SetText("userName", "Una");
  GetUserInfo("u1", &heard_);
  Succeed("userInf", BodyBuilder::Bytes(user));
  QuitDiscussion("d1", &heard_);
  Succeed("quitDiz");
  EXPECT_EQ(heard_.Calls(), (Calls{"OnAck(0)", "OnSuccess(u1,Una,)", "OnAck(0)"}));
}

// With no members set, the member field in the expected text stays empty.
TEST_F(ApiCommandTest, DiscussionWithoutMembersAndCreationWithoutId) {
  CProtoMessage info = bodies_.New("ChannelInfoOutput");
  info.SetInt("type", 2);
  info.SetText("channelId", "d1");
  info.SetText("channelName", "n");
  info.SetText("adminUserId", "a");
  info.SetInt("openStatus", 0);
  GetDiscussionInfo("d1", 2, &heard_);
  Succeed("dizInf", BodyBuilder::Bytes(info));
  EXPECT_EQ(heard_.Calls(), Calls{"OnSuccess(d1,n,a,,2,0,1)"});

  heard_.Clear();
  // A body with only startTime set carries no discussion id, so the invite step is sent with an
  // empty targetId.
  CProtoMessage created = bodies_.New("AddUnpushPeriodInput");
  created.SetText("startTime", "");
  CreateInviteDiscussion("Team", nullptr, 0, &heard_);
  Succeed("crDiz", BodyBuilder::Bytes(created));
  EXPECT_TRUE(heard_.Calls().empty());  // nothing until the second step
  const testing::SentRequest invite = transport_.Take("invtDiz");
  EXPECT_EQ(invite.targetId, "");
  FakeTransport::Answer(invite, 8, "");
  EXPECT_EQ(heard_.Calls(), Calls{"OnError(8)"});
}

// The request names g1, but the result reports g9, the group of the entry itself.
TEST_F(ApiCommandTest, HistoryOfAGroupCarriesEachEntrysGroup) {
  CProtoMessage answer = bodies_.New("HistoryMessagesOuput");
  answer.SetInt("syncTime", 0);
  answer.SetInt("hasMsg", 0);
  CProtoMessage entry = answer.AddMessage("list");
  BodyBuilder::FillDown(entry, "bob", 3, "g9", "KV:TxtMsg", "c", 5, 0);
  LoadHistoryMessage("g1", 3, 0, 10, &heard_);
  Succeed("qryGMsg", BodyBuilder::Bytes(answer));
  EXPECT_EQ(heard_.Calls(), Calls{"OnSuccess(1;g9,bob,KV:TxtMsg,c,3,1,1,30,5)"});

  heard_.Clear();
  CProtoMessage empty = bodies_.New("HistoryMessagesOuput");
  empty.SetInt("syncTime", 0);
  empty.SetInt("hasMsg", 0);
  // Category 4 is sent as qryPMsg, as the table above requires, and an empty list reports a count
  // of 0.
  LoadHistoryMessage("peer", 4, 0, 10, &heard_);
  Succeed("qryPMsg", BodyBuilder::Bytes(empty));
  EXPECT_EQ(heard_.Calls(), Calls{"OnSuccess(0)"});
}

// A body without the optional extension gives an empty OnSuccess, and a token answer with error 41
// and no text gives an empty token.
TEST_F(ApiCommandTest, UserDataAndTokenWithoutTheirOptionalParts) {
  CProtoMessage none = bodies_.New("DownUserExtendOutput");
  none.SetInt("nothing", 0);
  GetUserData(&heard_);
  Succeed("GuExtend", BodyBuilder::Bytes(none));
  UploadUserInfo("n", "d", false, &heard_);
  FakeTransport::Answer(transport_.Take("ssoToken"), 41, "");
  EXPECT_EQ(heard_.Calls(), (Calls{"OnSuccess()", "OnToken(41,)"}));
}

}  // namespace
}  // namespace KovoCloud
