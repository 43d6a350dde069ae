// Every server operation of the flat interface end to end: the real
// transport against the loopback Kmtp server, a real store in a temporary
// home. Each request's body is decoded with the schema, each answer is
// scripted on the server, and each store effect is read back through the
// interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/client/KovoCloudApi.h"
#include "core/transport/CWork.h"
#include "core/transport/KmtpProtocol.h"
#include "core/transport/MD5.h"
#include "tests/client/ApiListeners.h"
#include "tests/client/LoopbackFixture.h"

namespace KovoCloud {
namespace {

using KovoTest::KmtpTestServer;
using testing::AnyListener;
using testing::BodyBuilder;
using testing::Entry;
using testing::DropUntilChannelEnds;
using testing::Eventually;
using testing::RealMs;
using Calls = std::vector<std::string>;

// Copies exactly `length` bytes, so embedded zero bytes survive; a null `data` pointer becomes
// "<null>", which lets expectations tell an absent buffer from an empty one.
std::string Text(const CDataBuffer& buffer) {
  return buffer.data != nullptr ? std::string(buffer.data, buffer.length) : "<null>";
}

// Fixture for every test below: a loopback Kmtp server and a client connected to it as `me_`, with
// answers scripted per method and packets recorded by the server so each request can be inspected
// afterwards.
class ApiServerTest : public testing::LoopbackClientTest {
 protected:
  void SetUp() override {
    // If the loopback could not start, a fatal failure is already recorded; returning here avoids
    // connecting to a server that is not there.
    StartLoopback("api");
    if (HasFatalFailure()) return;
    ConnectTo(("token-" + me_).c_str(), &heard_);
    // Blocks until the connection callback arrives; the index below would be out of range without
    // this wait.
    ASSERT_TRUE(heard_.WaitFor([this] { return !heard_.connectAcks.empty(); }));
    // The first connection answer must carry status 0 and the own user id.
    ASSERT_EQ(heard_.connectAcks[0], std::make_pair(0, me_));
    // Tests start only once accounts are loaded and no pull is running, so the client's start-up
    // traffic has settled before any scripted answer is used.
    ASSERT_TRUE(Eventually([this] { return client_->AccountsLoaded() && !client_->IsPulling(); }));
  }

  void TearDown() override {
    // Disconnects, then has the server drop until the channel is gone before stopping, so no
    // channel outlives the test.
    Disconnect(4);
    EXPECT_TRUE(DropUntilChannelEnds(server_));
    StopLoopback();
  }

  // An answer carrying only a status (a body is still needed for success).
  void ScriptStatus(const std::string& method, uint16_t status) { Script(method, "x", status); }

  // The queries of one method, in the order the server received them.
  std::vector<KmtpTestServer::Packet> Queries(const std::string& method) {
    // Filters the recorded KMTP_QUERY packets by topic; several tests take `.size()` before and
    // after a call to count only that call's queries.
    std::vector<KmtpTestServer::Packet> found;
    for (auto& p : server_.PacketsOfType(KMTP_QUERY)) {
      if (p.topic == method) found.push_back(p);
    }
    return found;
  }
  // The one query of `method`, its body decoded as `message`.
  CProtoMessage Body(const std::string& method, const char* message, int qos, std::string target) {
    // Requires exactly one query of the method. On none it records the failure and returns a
    // default message, so callers' further checks fail rather than index out of range.
    const auto queries = Queries(method);
    EXPECT_EQ(queries.size(), 1u) << method;
    if (queries.empty()) return {};
    EXPECT_EQ(queries[0].qos, qos) << method;
    EXPECT_EQ(queries[0].targetId, target) << method;
    // The payload bytes are decoded with the named schema message, which need not match the method
    // name: several methods reuse one message type.
    return bodies_.Parse(message,
                         std::string(queries[0].payload.begin(), queries[0].payload.end()));
  }
  // Waits for the one answer of a call.
  std::string One(AnyListener& heard) {
    const Calls calls = heard.WaitCalls(1);
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? "<none>" : calls[0];
  }

};

// --- Groups -------------------------------------------------------------------

TEST_F(ApiServerTest, GroupDigestMatchSendsNoListAndKeepsTheStore) {
  // Result 0 in the digest answer means the server already holds the same set of groups.
  CProtoMessage match = bodies_.New("GroupHashOutput");
  match.SetInt("result", 0);
  Script("uGcmpr", BodyBuilder::Bytes(match));
  const CGroupRecord groups[] = {Entry("g2", "two"), Entry("g10", "ten"), Entry("g1", "one")};
  AnyListener heard;
  SyncGroups(groups, 3, &heard);
  EXPECT_EQ(One(heard), "OnAck(0)");
  // The digest request reuses GetUserInfoOutput: own id in `userId`, the digest in `userName`.
  CProtoMessage body = Body("uGcmpr", "GetUserInfoOutput", 0, "");
  EXPECT_EQ(body.GetText("userId"), me_);
  // The digest is the MD5 hex of the ids concatenated in string order: g1, g10, g2 sort as "g1" <
  // "g10" < "g2", giving "g1g10g2", whatever order they were passed in.
  EXPECT_EQ(body.GetText("userName"), MD5(std::string("g1g10g2")).HexDigest());
  // On a match no list is uploaded and the local store keeps no groups.
  EXPECT_TRUE(Queries("pGrps").empty());
  EXPECT_TRUE(CMessageDatabase::GetInstance()->GetGroupIds(true).empty());
}

TEST_F(ApiServerTest, GroupDigestMismatchSendsTheSortedListOnceThenStoresIt) {
  // Result 1 means the digests differ, so the client follows with a pGrps upload.
  CProtoMessage differ = bodies_.New("GroupHashOutput");
  differ.SetInt("result", 1);
  Script("uGcmpr", BodyBuilder::Bytes(differ));
  Script("pGrps", "x");
  const CGroupRecord groups[] = {Entry("g2", "two"), Entry("g10", "ten"),
                                 Entry("g1", std::string(255, 'n'))};
  AnyListener heard;
  SyncGroups(groups, 3, &heard);
  EXPECT_EQ(One(heard), "OnAck(0)");
  CProtoMessage list = Body("pGrps", "GroupInput", 0, "");
  // The upload holds all three groups, sorted by id in string order (g1, g10, g2), not the order
  // given.
  ASSERT_EQ(list.Count("groupInfo"), 3);
  EXPECT_EQ(list.GetMessage("groupInfo", 0).GetText("userId"), "g1");
  EXPECT_EQ(list.GetMessage("groupInfo", 0).GetText("userName"), std::string(255, 'n'));
  EXPECT_EQ(list.GetMessage("groupInfo", 1).GetText("userId"), "g10");
  EXPECT_EQ(list.GetMessage("groupInfo", 2).GetText("userName"), "two");
  auto ids = CMessageDatabase::GetInstance()->GetGroupIds(true);
  // The store's order is not checked, so the ids are sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"g1", "g10", "g2"}));
  // The whole two-step sync reports a single callback.
  EXPECT_EQ(heard.Calls().size(), 1u);
}

TEST_F(ApiServerTest, FailedListUploadLeavesTheGroupsAsTheyWere) {
  CProtoMessage differ = bodies_.New("GroupHashOutput");
  differ.SetInt("result", 1);
  Script("uGcmpr", BodyBuilder::Bytes(differ));
  // The upload fails with status 77, which must reach the listener as is, with nothing stored.
  ScriptStatus("pGrps", 77);
  const CGroupRecord groups[] = {Entry("g5", "five")};
  AnyListener heard;
  SyncGroups(groups, 1, &heard);
  EXPECT_EQ(One(heard), "OnAck(77)");
  EXPECT_TRUE(CMessageDatabase::GetInstance()->GetGroupIds(true).empty());
}

TEST_F(ApiServerTest, JoinAndQuitOneGroup) {
  // Both answers are scripted up front; each is used by its own call later in the test.
  Script("joinGrp", "x");
  Script("exitGrp", "x");
  AnyListener joined;
  JoinGroup(Entry("g7", "seven"), 1, &joined);
  EXPECT_EQ(One(joined), "OnAck(0)");
  // Join targets the group id itself and carries one groupInfo entry with the given name.
  CProtoMessage body = Body("joinGrp", "GroupInput", 0, "g7");
  ASSERT_EQ(body.Count("groupInfo"), 1);
  EXPECT_EQ(body.GetMessage("groupInfo").GetText("userName"), "seven");
  // A successful join adds the group to the store; the quit below removes it again.
  EXPECT_EQ(CMessageDatabase::GetInstance()->GetGroupIds(true), std::vector<std::string>{"g7"});
  AnyListener left;
  QuitGroup(Entry("g7", "seven"), 1, &left);
  EXPECT_EQ(One(left), "OnAck(0)");
  Body("exitGrp", "GroupInput", 0, "g7");
  EXPECT_TRUE(CMessageDatabase::GetInstance()->GetGroupIds(true).empty());
}

// --- Chat rooms ------------------------------------------------------------------

int32_t StoredCount(const char* targetId, int32_t category) {
  // Reads up to 100 local rows of the conversation; the returned array is released with delete[],
  // and only the count is used.
  CMessageRecord* records = nullptr;
  int32_t count = 0;
  GetHistoryMessagesEx(targetId, category, "", -1, 100, &records, &count);
  delete[] records;
  return count;
}

void StoreRoomMessage(const char* room) {
  // Saves straight into the store, bypassing the interface, with category 4 and the current real
  // time so the row looks freshly received.
  bool created = false;
  CMessageDatabase::GetInstance()->SaveMessage(room, 4, "KV:TxtMsg", "peer", "{}", "", "", true, 0,
                                               30, 0, RealMs(), 0, &created);
}

TEST_F(ApiServerTest, ChatRoomJoinClearsTheRoomThenPullsItAndQuitClearsTheCurrentRoom) {
  Script("joinChrm", "x");
  Script("exitChrm", "x");
  // The pull answer is scripted before the join, since the client sends the pull on its own once
  // the join succeeds.
  Script("chrmPull", bodies_.Pull(1, {}, 4, "r1", "peer"));
  StoreRoomMessage("r1");
  ASSERT_EQ(StoredCount("r1", 4), 1);
  AnyListener joined;
  JoinChatRoom("r1", 4, 20, &joined);
  EXPECT_EQ(StoredCount("r1", 4), 0);  // cleared before the request went out
  EXPECT_EQ(One(joined), "OnAck(0)");
  // The join request targets the room and carries page 0.
  EXPECT_EQ(Body("joinChrm", "ChannelInfosInput", 0, "r1").GetInt("page"), 0);
  EXPECT_EQ(client_->GetChatRoomId(), "r1");
  // The pull is not guaranteed to have arrived when the join's callback runs, so the test waits
  // for the packet before decoding it.
  ASSERT_TRUE(server_.WaitFor([](const std::vector<KmtpTestServer::Packet>& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.topic == "chrmPull"; });
  }));
  CProtoMessage pull = Body("chrmPull", "ChrmPullMsg", 0, "r1");
  // syncTime 0 because the room's local rows were cleared; count 20 is the third argument of
  // JoinChatRoom.
  EXPECT_EQ(pull.GetInt("syncTime"), 0);
  EXPECT_EQ(pull.GetInt("count"), 20);

  // The quit names another room; the client's current one is what goes.
  StoreRoomMessage("r1");
  AnyListener left;
  QuitChatRoom("r2", 4, &left);
  EXPECT_EQ(One(left), "OnAck(0)");
  Body("exitChrm", "ChannelInfosInput", 0, "r2");
  EXPECT_EQ(client_->GetChatRoomId(), "");
  // The quit targeted r2 yet cleared r1, the room the client had joined.
  EXPECT_EQ(StoredCount("r1", 4), 0);
}

TEST_F(ApiServerTest, FailedChatRoomJoinStartsNoPull) {
  // Status 9 on the join: the listener receives it unchanged.
  ScriptStatus("joinChrm", 9);
  // A room id set beforehand shows that a failed join leaves the current room as it was.
  client_->SetChatRoomId("r0");
  AnyListener joined;
  JoinChatRoom("r1", 4, 20, &joined);
  EXPECT_EQ(One(joined), "OnAck(9)");
  EXPECT_EQ(client_->GetChatRoomId(), "r0");
  EXPECT_TRUE(Queries("chrmPull").empty());
}

// --- Block push --------------------------------------------------------------------

TEST_F(ApiServerTest, BlockPushOutcomesAndStoredFlag) {
  // Each row names a call, the method it must use, the status scripted for it, the callback text
  // expected and the flag then in the store.
  struct Case {
    const char* what;
    std::function<void(AnyListener*)> call;
    const char* method;
    uint16_t status;
    const char* heard;
    int32_t stored;  // as GetBlockPushSync reads it (1 reads as 0)
  };
  // Rows run in order against one store, so each row's stored flag depends on earlier rows: the
  // block sets 100; the failed unblock (300) keeps it; a query answered 1 reads as blocked (100);
  // a query failing with 500 reports 0 but keeps the stored 100; a query answered 0 clears it; the
  // category 6 unblock reads 0.
  const Case cases[] = {
      {"block user", [](AnyListener* l) { SetBlockPush("peer", 1, true, l); }, "blkPPush", 0,
       "OnAck(0,100)", 100},
      {"failed unblock", [](AnyListener* l) { SetBlockPush("peer", 1, false, l); }, "unblkPPush",
       300, "OnAck(300,0)", 100},
      {"query blocked", [](AnyListener* l) { GetBlockPush("peer", 1, l); }, "qryPPush", 1,
       "OnAck(0,100)", 100},
      {"failed query keeps the flag", [](AnyListener* l) { GetBlockPush("peer", 1, l); },
       "qryPPush", 500, "OnAck(500,0)", 100},
      {"query not blocked", [](AnyListener* l) { GetBlockPush("peer", 1, l); }, "qryPPush", 0,
       "OnAck(0,0)", 0},
      {"unblock system", [](AnyListener* l) { SetBlockPush("peer", 6, false, l); }, "unblkPPush", 0,
       "OnAck(0,0)", 0},
  };
  for (const Case& c : cases) {
    server_.Packets();
    ScriptStatus(c.method, c.status);
    // Several rows use the same method, so only queries added by this row's call are counted.
    const size_t before = Queries(c.method).size();
    AnyListener heard;
    c.call(&heard);
    EXPECT_EQ(One(heard), c.heard) << c.what;
    const auto queries = Queries(c.method);
    ASSERT_EQ(queries.size(), before + 1) << c.what;
    // Every block push request targets the own id with qos 0, not the peer.
    EXPECT_EQ(queries.back().targetId, me_) << c.what;
    EXPECT_EQ(queries.back().qos, 0) << c.what;
    CProtoMessage body =
        bodies_.Parse("AddUnpushPeriodInput",
                      std::string(queries.back().payload.begin(), queries.back().payload.end()));
    EXPECT_EQ(body.GetText("startTime"), "peer") << c.what;
    int32_t flag = -1;
    // GetBlockPushSync returns 1 when it finds a row; the category 6 row is read back under
    // category 6, every other row under 1.
    EXPECT_EQ(GetBlockPushSync("peer", c.what == std::string("unblock system") ? 6 : 1, &flag), 1);
    EXPECT_EQ(flag, c.stored) << c.what;
  }
}

TEST_F(ApiServerTest, BlockOfAGroupUsesTheGroupMethodAndGroupRow) {
  // Category 4 routes the block to blkDPush instead of blkPPush.
  Script("blkDPush", "x");
  AnyListener heard;
  SetBlockPush("room9", 4, true, &heard);
  EXPECT_EQ(One(heard), "OnAck(0,100)");
  Body("blkDPush", "AddUnpushPeriodInput", 0, me_);
  int32_t flag = 0;
  // The row is stored under category 4 and reads as blocked (100).
  EXPECT_EQ(GetBlockPushSync("room9", 4, &flag), 1);
  EXPECT_EQ(flag, 100);
}

TEST_F(ApiServerTest, BlockQueryFailingOnTheTransportKeepsTheFlag) {
  Script("blkPPush", "x");
  AnyListener blocked;
  SetBlockPush("peer", 1, true, &blocked);
  ASSERT_EQ(One(blocked), "OnAck(0,100)");
  Disconnect(4);  // the channel goes: the next request is refused at once
  AnyListener heard;
  GetBlockPush("peer", 1, &heard);
  // A request refused by the transport reports 30001, and the flag already stored stays 100.
  EXPECT_EQ(One(heard), "OnAck(30001,0)");
  int32_t flag = 0;
  EXPECT_EQ(GetBlockPushSync("peer", 1, &flag), 1);
  EXPECT_EQ(flag, 100);
}

// --- Blacklist and quiet hours ------------------------------------------------------

TEST_F(ApiServerTest, BlacklistRequestsCarryTheUserAndTargetTheOwnId) {
  Script("addBlack", "x");
  Script("rmBlack", "x");
  AnyListener added, removed;
  // Blacklist calls go with qos 1 to the own id; the listed user is in `startTime`.
  AddToBlacklist("u9", &added);
  EXPECT_EQ(One(added), "OnAck(0)");
  EXPECT_EQ(Body("addBlack", "AddUnpushPeriodInput", 1, me_).GetText("startTime"), "u9");
  RemoveFromBlacklist("u9", &removed);
  EXPECT_EQ(One(removed), "OnAck(0)");
  EXPECT_EQ(Body("rmBlack", "AddUnpushPeriodInput", 1, me_).GetText("startTime"), "u9");
}

TEST_F(ApiServerTest, BlacklistStatusReadsTheAnswerStatus) {
  // Status 1 reports 101 as the second value, status 0 reports 0, and any other status is passed
  // through as the first value with 0 as the second.
  const std::pair<uint16_t, const char*> cases[] = {
      {1, "OnAck(0,101)"}, {0, "OnAck(0,0)"}, {404, "OnAck(404,0)"}};
  for (const auto& [status, expected] : cases) {
    ScriptStatus("blackStat", status);
    AnyListener heard;
    GetBlacklistStatus("u4", &heard);
    EXPECT_EQ(One(heard), expected) << status;
  }
  // One query per case, three in all; the first shows qos 1 and the own id as target.
  const auto queries = Queries("blackStat");
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0].qos, 1);
  EXPECT_EQ(queries[0].targetId, me_);
}

TEST_F(ApiServerTest, WholeBlacklistIsJoinedAndCutAtAnEmptyEntry) {
  // The users are joined with newlines, but the list stops at the first empty entry: {"u1", "",
  // "u3"} yields only "u1"; no users yields a null buffer, printed "<null>".
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"u1", "u2", "u3"}, "OnSuccess(u1\nu2\nu3)"},
      {{"u1", "", "u3"}, "OnSuccess(u1)"},
      {{}, "OnSuccess(<null>)"}};
  for (const auto& [users, expected] : cases) {
    CProtoMessage answer = bodies_.New("ChannelInvitationInput");
    // `users` is repeated, so each SetText call adds one entry.
    for (const std::string& u : users) answer.SetText("users", u);
    // An empty list serialises to nothing; a stray unknown field keeps the
    // answer non-empty as a real server's would be.
    std::string bytes = BodyBuilder::Bytes(answer);
    // Used only when serialisation produced no bytes, that is, for the empty case.
    if (bytes.empty()) bytes = std::string("\x10\x00", 2);
    Script("getBlack", bytes);
    AnyListener heard;
    GetBlacklist(&heard);
    EXPECT_EQ(One(heard), expected);
  }
  // The getBlack request targets the own id.
  EXPECT_EQ(Queries("getBlack")[0].targetId, me_);
  ScriptStatus("getBlack", 12);
  AnyListener failed;
  GetBlacklist(&failed);
  // A failed getBlack reports through OnError with the status as is.
  EXPECT_EQ(One(failed), "OnError(12)");
}

TEST_F(ApiServerTest, QuietHoursSetQueriedAndRemoved) {
  Script("addUnpush", "x");
  Script("delUnpush", "x");
  AnyListener set;
  AddPushSetting("22:00:00", 480, &set);
  EXPECT_EQ(One(set), "OnAck(0)");
  // Quiet-hours requests go with qos 1 and no target; the start is in `startTime`, the second
  // argument in `period`.
  CProtoMessage body = Body("addUnpush", "AddUnpushPeriodInput", 1, "");
  EXPECT_EQ(body.GetText("startTime"), "22:00:00");
  EXPECT_EQ(body.GetInt("period"), 480);

  CProtoMessage on = bodies_.New("QueryUnpushPeriodOutput");
  on.SetInt("isUnpush", 1);
  on.SetText("startTime", "22:00:00");
  on.SetInt("period", 480);
  Script("qryUnpush", BodyBuilder::Bytes(on));
  AnyListener queried;
  QueryPushSetting(&queried);
  EXPECT_EQ(One(queried), "OnSuccess(22:00:00,480)");
  // The query request reuses QueryUnpushPeriodOutput and sends `isUnpush` 0.
  EXPECT_EQ(Body("qryUnpush", "QueryUnpushPeriodOutput", 1, "").GetInt("isUnpush"), 0);

  CProtoMessage off = bodies_.New("QueryUnpushPeriodOutput");
  off.SetInt("isUnpush", 0);
  off.SetText("startTime", "08:00:00");
  Script("qryUnpush", BodyBuilder::Bytes(off));
  AnyListener none;
  QueryPushSetting(&none);
  // With isUnpush 0 the reported start is empty and the period 0, even though the answer carried
  // "08:00:00".
  EXPECT_EQ(One(none), "OnSuccess(,0)");

  AnyListener removed;
  RemovePushSetting(&removed);
  EXPECT_EQ(One(removed), "OnAck(0)");
  // The removal body has `isUnpush` and no `startTime`.
  CProtoMessage remove = Body("delUnpush", "QueryUnpushPeriodOutput", 1, "");
  EXPECT_EQ(remove.Count("isUnpush"), 1);
  EXPECT_EQ(remove.Count("startTime"), 0);
}

// --- Users and discussions --------------------------------------------------------------

TEST_F(ApiServerTest, UserInfoIsReportedAndStored) {
  CProtoMessage user = bodies_.New("GetUserInfoOutput");
  user.SetText("userId", "u5");
  user.SetText("userName", "Uma");
  Script("userInf", BodyBuilder::Bytes(user));
  AnyListener heard;
  GetUserInfo("u5", &heard);
  // The third reported field is empty because the answer sets no field beyond id and name.
  EXPECT_EQ(One(heard), "OnSuccess(u5,Uma,)");
  CProtoMessage body = Body("userInf", "ChannelInfosInput", 0, "u5");
  // The user info request targets the user and carries page 1.
  EXPECT_EQ(body.GetInt("page"), 1);
  CUserRecord stored;
  // The answer is also stored locally under category 1, and the stored name can be read back.
  ASSERT_EQ(GetUserInfoExSync("u5", 1, &stored), 1);
  EXPECT_EQ(Text(stored.name), "Uma");

  AnyListener own;
  GetUserInfo("", &own);  // an empty id asks for the own user
  // The answer is not checked: only the target of the last query matters here, and the scripted
  // answer is reused.
  One(own);
  EXPECT_EQ(Queries("userInf").back().targetId, me_);
}

TEST_F(ApiServerTest, DiscussionInfoIsStoredAndARefusalRecorded) {
  CProtoMessage info = bodies_.New("ChannelInfoOutput");
  // `firstTenUserIds` is repeated; the two entries come back newline-joined in both the callback
  // and the store.
  info.SetInt("type", 2);
  info.SetText("channelId", "d1");
  info.SetText("channelName", "Team");
  info.SetText("adminUserId", "boss");
  info.SetText("firstTenUserIds", "boss");
  info.SetText("firstTenUserIds", "u2");
  info.SetInt("openStatus", 1);
  Script("dizInf", BodyBuilder::Bytes(info));
  AnyListener heard;
  GetDiscussionInfo("d1", 2, &heard);
  EXPECT_EQ(One(heard), "OnSuccess(d1,Team,boss,boss\nu2,2,1,1)");
  // The discussion info request targets the discussion with page 0.
  EXPECT_EQ(Body("dizInf", "ChannelInfosInput", 0, "d1").GetInt("page"), 0);
  CDiscussionRecord stored;
  ASSERT_EQ(GetDiscussionInfoSync("d1", 2, &stored), 1);
  EXPECT_EQ(Text(stored.memberIds), "boss\nu2");
  // The admin of the answer is stored as creator.
  EXPECT_EQ(Text(stored.creatorId), "boss");

  // A message makes the conversation exist, so the refusal below has a row to be recorded on.
  ASSERT_GT(SaveMessage("d1", 2, "KV:TxtMsg", me_.c_str(), "{}", "", ""), 0);
  // Status 20406 is reported by OnError and also kept as the conversation's refusalStatus.
  ScriptStatus("dizInf", 20406);
  AnyListener refused;
  GetDiscussionInfo("d1", 2, &refused);
  EXPECT_EQ(One(refused), "OnError(20406)");
  CConversationRecord conversation;
  ASSERT_EQ(GetConversationEx("d1", 2, &conversation), 1);
  EXPECT_EQ(conversation.refusalStatus, 20406);
}

TEST_F(ApiServerTest, DiscussionCreatedInTwoStepsThenManaged) {
  // The creation answer carries the new discussion id in `startTime`; the invitation is then sent
  // to that id.
  CProtoMessage created = bodies_.New("AddUnpushPeriodInput");
  created.SetText("startTime", "d9");
  Script("crDiz", BodyBuilder::Bytes(created));
  Script("invtDiz", "x");
  // A 63-character id checks that long ids pass through both the invitation and the store
  // unchanged.
  const CGroupRecord users[] = {Entry("u1"), Entry("u2"), Entry(std::string(63, 'z'))};
  AnyListener heard;
  CreateInviteDiscussion("Team", users, 3, &heard);
  // The two-step creation reports a single success carrying the new id.
  EXPECT_EQ(One(heard), "OnSuccess(d9)");
  // The creation request has no target and carries the name.
  EXPECT_EQ(Body("crDiz", "AddUnpushPeriodInput", 0, "").GetText("startTime"), "Team");
  CProtoMessage invite = Body("invtDiz", "ChannelInvitationInput", 0, "d9");
  ASSERT_EQ(invite.Count("users"), 3);
  EXPECT_EQ(invite.GetText("users", 2), std::string(63, 'z'));
  CDiscussionRecord stored;
  ASSERT_EQ(GetDiscussionInfoSync("d9", 2, &stored), 1);
  // Stored members are the own id first, then the invitees in the order given; the creator is the
  // own id.
  EXPECT_EQ(Text(stored.memberIds), me_ + "\nu1\nu2\n" + std::string(63, 'z'));
  EXPECT_EQ(Text(stored.creatorId), me_);
  EXPECT_EQ(Text(stored.name), "Team");

  Script("rename", "x");
  Script("evctDiz", "x");
  Script("pdOpen", "x");
  AnyListener renamed, removed, invited, opened;
  RenameDiscussion("d9", "Crew", &renamed);
  EXPECT_EQ(One(renamed), "OnAck(0)");
  // Rename and evict go with qos 1 to the discussion, the new name or the removed member in
  // `startTime`.
  EXPECT_EQ(Body("rename", "AddUnpushPeriodInput", 1, "d9").GetText("startTime"), "Crew");
  RemoveMemberFromDiscussion("d9", "u2", &removed);
  EXPECT_EQ(One(removed), "OnAck(0)");
  EXPECT_EQ(Body("evctDiz", "AddUnpushPeriodInput", 1, "d9").GetText("startTime"), "u2");
  const CGroupRecord more[] = {Entry("u7")};
  InviteMemberToDiscussion("d9", more, 1, &invited);
  EXPECT_EQ(One(invited), "OnAck(0)");
  SetInviteStatus("d9", 1, &opened);
  EXPECT_EQ(One(opened), "OnAck(0)");
  // SetInviteStatus sends its value as `page` and is stored as inviteStatus.
  EXPECT_EQ(Body("pdOpen", "ChannelInfosInput", 1, "d9").GetInt("page"), 1);
  CDiscussionRecord after;
  ASSERT_EQ(GetDiscussionInfoSync("d9", 2, &after), 1);
  EXPECT_EQ(Text(after.name), "Crew");
  // u2 is gone and u7 is appended last: own id, u1, the long id, u7.
  EXPECT_EQ(Text(after.memberIds), me_ + "\nu1\n" + std::string(63, 'z') + "\nu7");
  EXPECT_EQ(after.inviteStatus, 1);

  // A message creates the conversation, so its removal by the quit can be seen.
  ASSERT_GT(SaveMessage("d9", 2, "KV:TxtMsg", me_.c_str(), "{}", "", ""), 0);
  Script("quitDiz", "x");
  AnyListener quit;
  QuitDiscussion("d9", &quit);
  EXPECT_EQ(One(quit), "OnAck(0)");
  CConversationRecord gone;
  // After a successful quit no conversation row is found, so the call returns 0.
  EXPECT_EQ(GetConversationEx("d9", 2, &gone), 0);
}

TEST_F(ApiServerTest, FailedCreationSendsNoInvitation) {
  // When creation fails with 33, OnError reports it and the invitation is never sent.
  ScriptStatus("crDiz", 33);
  const CGroupRecord users[] = {Entry("u1")};
  AnyListener heard;
  CreateInviteDiscussion("Team", users, 1, &heard);
  EXPECT_EQ(One(heard), "OnError(33)");
  EXPECT_TRUE(Queries("invtDiz").empty());
}

// --- History, accounts and user data ----------------------------------------------------------

TEST_F(ApiServerTest, ServerHistoryIsReportedNotStored) {
  CProtoMessage answer = bodies_.New("HistoryMessagesOuput");
  answer.SetInt("syncTime", 1);
  answer.SetInt("hasMsg", 0);
  // Each AddMessage appends one entry to the repeated `list` field; the first is from the own
  // user, the second from the peer.
  CProtoMessage mine = answer.AddMessage("list");
  BodyBuilder::FillDown(mine, me_, 1, "", "KV:TxtMsg", "hi", 1000, 0);
  CProtoMessage theirs = answer.AddMessage("list");
  BodyBuilder::FillDown(theirs, "peer", 1, "", "KV:TxtMsg", "yo", 2000, 0);
  Script("qryPMsg", BodyBuilder::Bytes(answer));
  AnyListener heard;
  // LoadHistoryMessage returns 1 when the request is issued; the result arrives through the
  // listener.
  EXPECT_EQ(LoadHistoryMessage("peer", 1, 123, 20, &heard), 1);
  // The report starts with the message count, then one entry per message separated by ';', each
  // beginning with the target and the sender.
  EXPECT_EQ(One(heard), "OnSuccess(2;peer," + me_ +
                            ",KV:TxtMsg,hi,1,0,1,30,1000;peer,peer,"
                            "KV:TxtMsg,yo,1,1,1,30,2000)");
  // Private history goes to qryPMsg with qos 1 and no target; the peer, the time and the size are
  // in the body.
  CProtoMessage body = Body("qryPMsg", "HistoryMessageInput", 1, "");
  EXPECT_EQ(body.GetText("targetId"), "peer");
  EXPECT_EQ(body.GetInt("dataTime"), 123);
  EXPECT_EQ(body.GetInt("size"), 20);
  // Nothing of the server's history enters the local store.
  EXPECT_EQ(StoredCount("peer", 1), 0);

  // Category 3 uses qryGMsg; the scripted status 3 is not what is reported: the listener receives
  // 33007.
  ScriptStatus("qryGMsg", 3);
  AnyListener failed;
  LoadHistoryMessage("g1", 3, 0, 5, &failed);
  EXPECT_EQ(One(failed), "OnError(33007)");
}

TEST_F(ApiServerTest, SearchSendsTheMaskAndReportsAccountKinds) {
  CProtoMessage answer = bodies_.New("PullMpOutput");
  answer.SetInt("status", 0);
  CProtoMessage mc = answer.AddMessage("info");
  mc.SetText("mpid", "a1");
  mc.SetText("name", "One");
  mc.SetText("type", "mc");
  mc.SetInt("time", 5);
  mc.SetText("portraitUrl", "http://p");
  CProtoMessage other = answer.AddMessage("info");
  other.SetText("mpid", "a2");
  other.SetText("name", "Two");
  other.SetText("type", "zz");
  other.SetInt("time", 6);
  other.SetText("extra", "{}");
  Script("schMp", BodyBuilder::Bytes(answer));
  AnyListener heard;
  SearchAccount("key", 2, 1, &heard);
  // Type "mc" is reported as 7 and the unknown "zz" as 8; the portrait and extra fields are empty
  // where the answer did not set them.
  EXPECT_EQ(One(heard), "OnSuccess(2;a1,One,7,http://p,;a2,Two,8,,{})");
  // The search request carries the key in `info` and 18 in `nothing` for the arguments 2 and 1.
  CProtoMessage body = Body("schMp", "DownUserExtendOutput", 1, "");
  EXPECT_EQ(body.GetText("info"), "key");
  EXPECT_EQ(body.GetInt("nothing"), 18);
}

TEST_F(ApiServerTest, SubscribeStoresTheAccountAndUnsubscribeRemovesIt) {
  CProtoMessage follow = bodies_.New("MPFollowOutput");
  follow.SetInt("nothing", 0);
  CProtoMessage info = follow.AddMessage("info");
  info.SetText("mpid", "a7");
  info.SetText("name", "Seven");
  info.SetText("type", "mc");
  info.SetInt("time", 70);
  Script("mcFollow", BodyBuilder::Bytes(follow));
  AnyListener subscribed;
  SubscribeAccount("a7", 7, true, &subscribed);
  EXPECT_EQ(One(subscribed), "OnAck(0)");
  EXPECT_EQ(Body("mcFollow", "AddUnpushPeriodInput", 1, "").GetText("startTime"), "a7");
  // Lists the ids of stored accounts; any failure to load yields an empty list.
  auto accounts = [] {
    CAccountRecord* records = nullptr;
    int32_t count = 0;
    std::vector<std::string> ids;
    if (LoadAccountInfo(&records, &count) == 1) {
      for (int32_t i = 0; i < count; ++i) ids.push_back(Text(records[i].accountId));
    }
    delete[] records;
    return ids;
  };
  // The account from the subscription answer is stored.
  EXPECT_EQ(accounts(), std::vector<std::string>{"a7"});

  Script("mcUnFollow", "x");
  AnyListener unsubscribed;
  // false switches to mcUnFollow, which removes the stored account.
  SubscribeAccount("a7", 7, false, &unsubscribed);
  EXPECT_EQ(One(unsubscribed), "OnAck(0)");
  EXPECT_TRUE(accounts().empty());
}

TEST_F(ApiServerTest, UserDataAndUserInfoUpload) {
  Script("SuExtend", "x");
  AnyListener set;
  SetUserData("{\"a\":1}", &set);
  EXPECT_EQ(One(set), "OnAck(0)");
  // The user data goes with qos 1 and no target, verbatim in `startTime`.
  EXPECT_EQ(Body("SuExtend", "AddUnpushPeriodInput", 1, "").GetText("startTime"), "{\"a\":1}");

  CProtoMessage data = bodies_.New("DownUserExtendOutput");
  data.SetInt("nothing", 0);
  data.SetText("info", "{\"b\":2}");
  Script("GuExtend", BodyBuilder::Bytes(data));
  AnyListener got;
  GetUserData(&got);
  EXPECT_EQ(One(got), "OnSuccess({\"b\":2})");
  // The get request reuses DownUserExtendOutput, sending `nothing` as 0.
  EXPECT_EQ(Body("GuExtend", "DownUserExtendOutput", 1, "").GetInt("nothing"), 0);

  CProtoMessage token = bodies_.New("AddUnpushPeriodInput");
  token.SetText("startTime", "tok");
  Script("upUExt", BodyBuilder::Bytes(token));
  // Both methods answer with the same token, so the two modes can be told apart only by the method
  // used.
  Script("ssoToken", BodyBuilder::Bytes(token));
  AnyListener uploaded, sso;
  // true uploads through upUExt with name and data; false asks ssoToken with only the name.
  UploadUserInfo("name", "data", true, &uploaded);
  // OnToken reports the status and the token from the answer's `startTime`.
  EXPECT_EQ(One(uploaded), "OnToken(0,tok)");
  CProtoMessage up = Body("upUExt", "GetUserInfoOutput", 1, "");
  EXPECT_EQ(up.GetText("userId"), "name");
  EXPECT_EQ(up.GetText("userName"), "data");
  UploadUserInfo("name", "data", false, &sso);
  EXPECT_EQ(One(sso), "OnToken(0,tok)");
  EXPECT_EQ(Body("ssoToken", "AddUnpushPeriodInput", 1, "").GetText("startTime"), "name");
}

// --- Messages, receipts and the store through the interface ------------------------------------

TEST_F(ApiServerTest, SavedMessageReportsItsNewConversationAndFollowsTheConnection) {
  // Saving into a conversation that did not exist makes the client send addRelation on its own, so
  // the test waits for that packet.
  const int64_t id = SaveMessage("peer7", 1, "KV:TxtMsg", me_.c_str(), "{}", nullptr, nullptr);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(server_.WaitFor([](const std::vector<KmtpTestServer::Packet>& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.topic == "addRelation"; });
  }));
  // The relation request targets the peer with the category as `type`.
  EXPECT_EQ(Body("addRelation", "RelationsInput", 0, "peer7").GetInt("type"), 1);
  ASSERT_GT(SaveMessage("peer7", 1, "KV:TxtMsg", me_.c_str(), "{\"n\":2}", nullptr, nullptr), 0);
  // A second save into the same conversation sends no further addRelation.
  EXPECT_EQ(Queries("addRelation").size(), 1u);  // the conversation existed already

  // A receipt set while connected returns 1 and can be read back.
  EXPECT_EQ(SetReceiptStatus("peer7", 1, 55, "1"), 1);
  CReceiptRecord* receipts = nullptr;
  int32_t count = 0;
  ASSERT_EQ(QueryReceiptStatus(&receipts, &count), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Text(receipts[0].targetId), "peer7");
  delete[] receipts;

  Disconnect(4);
  // Once the channel is gone, setting a receipt returns 0.
  EXPECT_EQ(SetReceiptStatus("peer7", 1, 66, "1"), 0);
  const int64_t offline =
      SaveMessage("peer7", 1, "KV:TxtMsg", me_.c_str(), "{\"n\":3}", nullptr, nullptr);
  CMessageRecord* records = nullptr;
  ASSERT_EQ(GetHistoryMessagesEx("peer7", 1, "", -1, 10, &records, &count), 1);
  std::map<int64_t, int32_t> statuses;
  for (int32_t i = 0; i < count; ++i) statuses[records[i].messageId] = records[i].sentStatus;
  delete[] records;
  // A message saved while disconnected is stored with sentStatus 20; the one saved while connected
  // has a non-zero status.
  EXPECT_EQ(statuses[offline], 20);
  EXPECT_NE(statuses[id], 0);
}

// A message to be sent as its sender is saved only into that sender's own
// store: for anybody else nothing is saved, whatever store is open.
TEST_F(ApiServerTest, AMessageToSendIsSavedOnlyIntoItsSendersStore) {
  // Only the own id saves; another id, an empty one and null save nothing.
  const std::string other = me_ + "-other";
  const struct {
    const char* sender;
    bool saved;
  } cases[] = {{me_.c_str(), true}, {other.c_str(), false}, {"", false}, {nullptr, false}};
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender != nullptr ? c.sender : "(null)");
    // Each case uses a fresh target, so the counts of one case never include rows of another.
    const std::string target = "peer-as-" + std::to_string(++serial);
    const int64_t id = SaveMessageAs(c.sender, target.c_str(), 1, "KV:TxtMsg", "{}", nullptr, "");
    CMessageRecord* records = nullptr;
    int32_t count = 0;
    GetHistoryMessagesEx(target.c_str(), 1, "", -1, 10, &records, &count);
    delete[] records;
    EXPECT_EQ(id > 0, c.saved) << id;
    EXPECT_EQ(count, c.saved ? 1 : 0);
  }
}

// Runs `body` within CallWithStoreOf for each of `users`, the first
// outermost.
void WithStoresOf(std::vector<const char*> users, const std::function<void()>& body) {
  // Recursion: the first user's CallWithStoreOf runs a function that handles the remaining users,
  // so {a, b} runs body inside b's call inside a's call.
  if (users.empty()) return body();
  const char* user = users.front();
  users.erase(users.begin());
  std::function<void()> inner = [&] { WithStoresOf(users, body); };
  // The C callback takes only a context pointer, so it casts that back to the std::function and
  // calls it.
  CallWithStoreOf(user, [](void* context) { (*static_cast<std::function<void()>*>(context))(); },
                  &inner);
}

// The store functions called within CallWithStoreOf act only in the store
// of its user, of every such call under way when nested: there a message
// is saved (also as the user's own to send) and read back; for another
// user nothing is saved or read.
TEST_F(ApiServerTest, StoreFunctionsWithinCallWithStoreOfActOnlyInThatUsersStore) {
  const std::string other = me_ + "-other";
  const char* const me = me_.c_str();
  const struct {
    std::vector<const char*> users;
    bool acts;
  } cases[] = {
      {{me}, true},           {{other.c_str()}, false},      {{nullptr}, true},
      {{""}, true},           {{me, me}, true},              {{me, other.c_str()}, false},
      {{other.c_str(), nullptr}, false},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::string target = "peer-within-" + std::to_string(++serial);
    SCOPED_TRACE(target);
    int64_t saved = 0;
    int64_t savedAs = 0;
    int32_t read = 0;
    WithStoresOf(c.users, [&] {
      // Two contents: the same one saved twice in a millisecond is one row.
      saved = SaveMessage(target.c_str(), 1, "KV:TxtMsg", "someone", R"({"n":1})", nullptr, "");
      // Saved as the own user, so, by the previous test, it lands only where that user's store is
      // acting.
      savedAs = SaveMessageAs(me, target.c_str(), 1, "KV:TxtMsg", R"({"n":2})", nullptr, "");
      CMessageRecord* records = nullptr;
      GetHistoryMessagesEx(target.c_str(), 1, "", -1, 10, &records, &read);
      delete[] records;
    });
    EXPECT_EQ(saved > 0, c.acts) << saved;
    EXPECT_EQ(savedAs > 0, c.acts) << savedAs;
    // Inside the calls both rows are read back, two in all, or none.
    EXPECT_EQ(read, c.acts ? 2 : 0);
    CMessageRecord* records = nullptr;
    int32_t stored = 0;
    GetHistoryMessagesEx(target.c_str(), 1, "", -1, 10, &records, &stored);
    delete[] records;
    // Read again outside any CallWithStoreOf, the store holds the same two rows or none.
    EXPECT_EQ(stored, c.acts ? 2 : 0);
  }
}

// A request made within CallWithStoreOf goes out only as its user: for
// another user (or two users nested) it is answered 30001 before the call
// returns, and nothing of it is sent or stored.
TEST_F(ApiServerTest, RequestsWithinCallWithStoreOfGoOutOnlyAsThatUser) {
  Script("blkPPush", "x");
  const std::string other = me_ + "-other";
  const char* const me = me_.c_str();
  const struct {
    std::vector<const char*> users;
    bool goesOut;
  } cases[] = {
      {{me}, true}, {{other.c_str()}, false}, {{nullptr}, true}, {{me, other.c_str()}, false}};
  int serial = 0;
  for (const auto& c : cases) {
    const std::string target = "peer-asked-" + std::to_string(++serial);
    SCOPED_TRACE(target);
    const size_t before = Queries("blkPPush").size();
    AnyListener heard;
    Calls heardWithin;
    WithStoresOf(c.users, [&] {
      SetBlockPush(target.c_str(), 1, true, &heard);
      // Captured before CallWithStoreOf returns, to show the refusal is delivered synchronously.
      heardWithin = heard.Calls();
    });
    EXPECT_EQ(One(heard), c.goesOut ? "OnAck(0,100)" : "OnAck(30001,0)");
    if (!c.goesOut) {
      EXPECT_EQ(heardWithin, Calls{"OnAck(30001,0)"});
    }
    // A refused request sends no query, and GetBlockPushSync then finds no row.
    EXPECT_EQ(Queries("blkPPush").size(), before + (c.goesOut ? 1 : 0));
    int32_t flag = 0;
    EXPECT_EQ(GetBlockPushSync(target.c_str(), 1, &flag), c.goesOut ? 1 : 0);
  }
  // Two cases go out (own id and null), so two blkPPush queries are sent in all.
  EXPECT_EQ(Queries("blkPPush").size(), 2u);
}

// A message sent within CallWithStoreOf goes out only as its user: made
// for whoever is signed in, it is that user's; named for another user, or
// made within calls of two users, it is answered 30001 before the call
// returns, and nothing of it goes out.
TEST_F(ApiServerTest, SendsWithinCallWithStoreOfGoOutOnlyAsThatUser) {
  const std::string other = me_ + "-other";
  const char* const me = me_.c_str();
  const struct {
    std::vector<const char*> users;
    const char* sender;
    bool goesOut;
  } cases[] = {
      {{me}, nullptr, true},
      {{me}, me, true},
      {{me}, "", true},
      {{me}, other.c_str(), false},
      {{other.c_str()}, nullptr, false},
      {{other.c_str()}, me, false},
      {{me, other.c_str()}, nullptr, false},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::string target = "peer-sent-" + std::to_string(++serial);
    SCOPED_TRACE(target);
    // Sends are counted as KMTP_PUBLISH packets, not queries.
    const size_t before = server_.PacketsOfType(KMTP_PUBLISH).size();
    AnyListener heard;
    WithStoresOf(c.users, [&] {
      SendMessageAs(c.sender, target.c_str(), 1, 3, "KV:TxtMsg", R"({"content":"hi"})", nullptr,
                    "", 0, &heard);
    });
    // Refused sends report 30001 through a single-value OnAck.
    EXPECT_EQ(One(heard), c.goesOut ? "OnAck(0)" : "OnAck(30001)");
    EXPECT_EQ(server_.PacketsOfType(KMTP_PUBLISH).size(), before + (c.goesOut ? 1 : 0));
  }
}

TEST_F(ApiServerTest, QuotesInIdsReachTheStoreAsPlainText) {
  // Ids with quotes and statement-like text must be stored and read back as plain text.
  const char* target = "o'hara";
  const char* sender = "x'); DROP TABLE KVT_USER;--";
  bool created = false;
  ASSERT_GT(CMessageDatabase::GetInstance()->SaveMessage(target, 1, "KV:TxtMsg", sender, "{}", "",
                                                         "", true, 0, 30, 0, RealMs(), 0, &created),
            0);
  CUserRecord named;
  named.userId.SetText(sender);
  named.name.SetText("Quoted");
  // Stores a user row for the sender so the conversation list can show its name.
  ASSERT_TRUE(CMessageDatabase::GetInstance()->SetUserInfo(sender, 1, &named));
  CMessageRecord* records = nullptr;
  int32_t count = 0;
  ASSERT_EQ(GetHistoryMessagesEx(target, 1, "KV:TxtMsg", -1, 10, &records, &count), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Text(records[0].senderUserId), sender);
  delete[] records;
  const int32_t categories[] = {1};
  CConversationRecord* conversations = nullptr;
  count = 0;
  // Category 1 lists the conversation with the sender's stored name attached.
  ASSERT_EQ(GetConversationListEx(categories, 1, &conversations, &count), 1);
  bool found = false;
  for (int32_t i = 0; i < count; ++i) {
    found |=
        Text(conversations[i].targetId) == target && Text(conversations[i].sender.name) == "Quoted";
  }
  delete[] conversations;
  EXPECT_TRUE(found);
  CUserRecord user;
  EXPECT_EQ(GetUserInfoExSync(sender, 1, &user), 1);  // the user table is still there
}

// --- Requests that the channel's end leaves behind ---------------------------------------------

TEST_F(ApiServerTest, RequestsCutOffByTheChannelsEndAreAnsweredOnce) {
  // A silent answer: the server records the query but never replies, leaving the request pending.
  KmtpTestServer::Answer silent;
  silent.silent = true;
  server_.AnswerQuery("addBlack", silent);
  AnyListener pending;
  AddToBlacklist("u1", &pending);
  // Waits until the server has the query, so the request is really in flight when the channel
  // ends.
  ASSERT_TRUE(server_.WaitFor([](const std::vector<KmtpTestServer::Packet>& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.topic == "addBlack"; });
  }));
  Disconnect(4);
  AnyListener late;
  RemoveFromBlacklist("u1", &late);  // while the channel is being torn down
  // The server drops its side, and the test waits until the client holds no channel.
  server_.Drop();
  ASSERT_TRUE(Eventually([] { return !ChannelExistsForTesting(); }));
  const Calls cut = pending.WaitCalls(1);
  ASSERT_EQ(cut.size(), 1u);
  // The pending request gets exactly one callback, which must not report success.
  EXPECT_NE(cut[0], "OnAck(0)");
  // The request made during teardown is refused with 30001.
  EXPECT_EQ(late.WaitCalls(1), Calls{"OnAck(30001)"});
  // A short wait gives any second callback time to arrive; the counts below prove none did.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pending.Calls().size(), 1u);
  EXPECT_EQ(late.Calls().size(), 1u);
}

TEST_F(ApiServerTest, CallsFromSeveralThreadsAreEachAnsweredOnce) {
  Script("addBlack", "x");
  ScriptStatus("blackStat", 1);
  constexpr int kThreads = 4;
  constexpr int kCalls = 15;
  // 4 threads × 15 calls × 2 requests = 120 listeners; for thread t and call i the add uses index
  // (t*15+i)*2 and the status query the next one.
  std::vector<std::unique_ptr<AnyListener>> listeners;
  for (int i = 0; i < kThreads * kCalls * 2; ++i)
    listeners.push_back(std::make_unique<AnyListener>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string user = "u" + std::to_string(t) + "-" + std::to_string(i);
        AddToBlacklist(user.c_str(), listeners[(t * kCalls + i) * 2].get());
        GetBlacklistStatus(user.c_str(), listeners[(t * kCalls + i) * 2 + 1].get());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < listeners.size(); ++i) {
    // Even indexes are adds, answered OnAck(0); odd ones are status queries, answered 1 and so
    // reported as 101.
    EXPECT_EQ(listeners[i]->WaitCalls(1), Calls{i % 2 == 0 ? "OnAck(0)" : "OnAck(0,101)"}) << i;
  }
  // One addBlack query per add: 4 × 15 = 60.
  EXPECT_EQ(Queries("addBlack").size(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace
}  // namespace KovoCloud
