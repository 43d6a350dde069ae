// Discussions, groups and chat rooms through the facade and the real core
// against the loopback server: completion callbacks, request bodies and the
// store effect; the group batches; lists and texts that do not fit.
#include <gtest/gtest.h>

#include "KovoIMLib/KVFixedRecords.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/MD5.h"
#include "tests/imlib/OperationsFixture.h"

namespace imlib_test {
namespace {

using KovoCloud::CProtoMessage;
using KovoCloud::testing::BodyBuilder;

// A discussion as one line: "id|name|creator|member,member|inviteStatus".
std::string Describe(const std::shared_ptr<KVDiscussion>& d) {
  if (!d) return "<none>";
  std::string members;
  // Members are joined with commas in list order, with no comma before the first.
  for (const std::string& m : d->memberIdList) members += (members.empty() ? "" : ",") + m;
  // Unset optional fields show as "-", so an absent value reads differently from an empty one.
  return d->discussionId.value_or("-") + "|" + d->discussionName.value_or("-") + "|" +
         d->creatorId.value_or("-") + "|" + members + "|" + std::to_string(d->inviteStatus);
}

// Adds helpers over OperationsTest: scripted server answers for discussion lookups and group
// syncs, callbacks that record what they hear as text, and checks on request bodies and on the
// groups kept in the message database.
class DiscussionTest : public OperationsTest {
 protected:
  // The server's answer to a discussion lookup.
  void ScriptDiscussion(const std::string& id, const std::string& name,
                        const std::vector<std::string>& members, int openStatus = 0) {
    // The first member goes in as admin, which is why each expected description names the first
    // listed member as the creator, e.g. me_ in the cases and boss in the lookup test.
    CProtoMessage info = bodies_.New("ChannelInfoOutput");
    info.SetInt("type", 2);
    info.SetText("channelId", id);
    info.SetText("channelName", name);
    // An empty member list leaves the admin empty instead of indexing members[0].
    info.SetText("adminUserId", members.empty() ? std::string() : members[0]);
    // One SetText per member, so the expected descriptions list members in the order given here.
    for (const std::string& m : members) info.SetText("firstTenUserIds", m);
    info.SetInt("openStatus", openStatus);
    // Later calls rescript the "dizInf" answer, as the add and remove cases do to show membership
    // after the change.
    AnswerQuery("dizInf", 0, BodyBuilder::Bytes(info));
  }
  // Callbacks that describe what they heard.
  static KVIMClient::DiscussionBlock Found(Heard<std::string>& heard) {
    // The lambda captures heard by reference, so the Heard must live until its request has
    // answered; each test keeps it on the stack and waits on it.
    return [&heard](const std::shared_ptr<KVDiscussion>& d) { heard.add("ok " + Describe(d)); };
  }
  static KVIMClient::OperationSuccessBlock Done(Heard<std::string>& heard) {
    return [&heard] { heard.add("ok"); };
  }
  static KVIMClient::ErrorBlock Failure(Heard<std::string>& heard) {
    return [&heard](KVErrorCode code) { heard.add("error " + std::to_string(code)); };
  }
  static std::vector<std::string> WaitFor(const Heard<std::string>& heard, size_t count = 1) {
    // Fails the test if fewer than count answers arrive before the pump gives up.
    EXPECT_TRUE(Pump([&] { return heard.size() >= count; }));
    // A further 100 ms of pumping lets a duplicate or late callback land in the returned values,
    // so the equality checks catch it.
    Pump([] { return false; }, std::chrono::milliseconds(100));
    return heard.values();
  }
  static std::vector<KVGroupItem> Groups(int count, int first = 0) {
    std::vector<KVGroupItem> groups;
    for (int i = first; i < first + count; ++i) {
      char id[16];
      // Zero-padded ids sort in numeric order, e.g. Groups(2, 10) gives g0010 and g0011, so
      // sorting by text keeps batch order.
      std::snprintf(id, sizeof id, "g%04d", i);
      groups.push_back({std::string(id), "group " + std::to_string(i)});
    }
    return groups;
  }
  // The group digest answered "different", so every batch sends its list.
  void ScriptGroupSync(uint16_t listStatus = 0) {
    // Digest result 1 is the "different" answer; listStatus is the status every list request then
    // gets, 0 letting each batch succeed.
    CProtoMessage differ = bodies_.New("GroupHashOutput");
    differ.SetInt("result", 1);
    AnswerQuery("uGcmpr", 0, BodyBuilder::Bytes(differ));
    AnswerQuery("pGrps", listStatus);
  }
  static std::vector<std::string> Ids(const CProtoMessage& groupInput) {
    std::vector<std::string> ids;
    // Each groupInfo entry carries the group id in its userId field.
    for (int i = 0; i < groupInput.Count("groupInfo"); ++i) {
      ids.push_back(groupInput.GetMessage("groupInfo", i).GetText("userId"));
    }
    return ids;
  }
  static std::vector<std::string> IdsOf(const std::vector<KVGroupItem>& groups) {
    std::vector<std::string> ids;
    for (const KVGroupItem& g : groups) ids.push_back(*g.groupId);
    // Sorting makes the expected ids independent of input order; Groups already yields them
    // sorted, so the batch comparisons rely on the sync sending ids in that order.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static bool GroupStored(const std::string& id) {
    // Reads the database singleton directly, so the check sees what is stored and not what the
    // client reports.
    const std::vector<std::string> ids = KovoCloud::CMessageDatabase::GetInstance()->GetGroupIds(true);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

TEST_F(DiscussionTest, EachDiscussionOperationAnswersAndReachesTheServer) {
  // Every server answer below is scripted before the request that needs it.
  KVIMClient& client = Connected();
  // The create reply carries the new id d9 in startTime; the request's name travels in the same
  // field, checked after the loop.
  CProtoMessage created = bodies_.New("AddUnpushPeriodInput");
  created.SetText("startTime", "d9");
  AnswerQuery("crDiz", 0, BodyBuilder::Bytes(created));
  // These five need only status 0; any discussion they answer with comes from the dizInf lookup
  // scripted next.
  for (const char* method : {"invtDiz", "rename", "evctDiz", "pdOpen", "quitDiz"}) {
    AnswerQuery(method, 0);
  }
  ScriptDiscussion("d9", "Team", {me_, "u1", "u2"});

  // Each case names the topic it must add exactly one query to, the single text its callbacks must
  // hear, and an optional check on the query body decoded as bodyType.
  struct Case {
    const char* name;
    std::function<void(Heard<std::string>&)> call;
    std::string method;       // the request it makes
    std::string expected;     // what the callbacks hear
    std::function<void(const CProtoMessage&)> checkBody;
    const char* bodyType;
  };
  // Cases run in order against one discussion, so the add and remove cases rescript the lookup
  // before calling, and the quit comes last.
  const Case cases[] = {
      {"create fetches the new discussion",
       [&](Heard<std::string>& h) { client.createDiscussion("Team", {"u1", "u2"}, Found(h), Failure(h)); },
       "invtDiz", "ok d9|Team|" + me_ + "|" + me_ + ",u1,u2|0",
       [](const CProtoMessage& b) {
         // Create is checked through its invitation: the invtDiz body lists the invited users in
         // the given order, without the creator.
         ASSERT_EQ(b.Count("users"), 2);
         EXPECT_EQ(b.GetText("users", 0), "u1");
         EXPECT_EQ(b.GetText("users", 1), "u2");
       },
       "ChannelInvitationInput"},
      {"rename cuts the name to 40 units",
       [&](Heard<std::string>& h) {
         // 41 ASCII characters are 41 UTF-16 units, so one is cut and 40 go out.
         client.setDiscussionName("d9", std::string(41, 'n'), Done(h), Failure(h));
       },
       "rename", "ok",
       [](const CProtoMessage& b) { EXPECT_EQ(b.GetText("startTime"), std::string(40, 'n')); },
       "AddUnpushPeriodInput"},
      {"rename to none sends the empty text",
       [&](Heard<std::string>& h) { client.setDiscussionName("d9", std::nullopt, Done(h), Failure(h)); },
       "rename", "ok", [](const CProtoMessage& b) { EXPECT_EQ(b.GetText("startTime"), ""); },
       "AddUnpushPeriodInput"},
      {"add answers the discussion as it now stands",
       [&](Heard<std::string>& h) {
         // Rescripted first so the lookup after the invite returns the grown member list.
         ScriptDiscussion("d9", "Team", {me_, "u1", "u2", "u7"});
         client.addMemberToDiscussion("d9", {"u7"}, Found(h), Failure(h));
       },
       "invtDiz", "ok d9|Team|" + me_ + "|" + me_ + ",u1,u2,u7|0",
       [](const CProtoMessage& b) { EXPECT_EQ(b.GetText("users", 0), "u7"); },
       "ChannelInvitationInput"},
      {"remove answers the discussion as it now stands",
       [&](Heard<std::string>& h) {
         ScriptDiscussion("d9", "Team", {me_, "u1", "u7"});
         client.removeMemberFromDiscussion("d9", "u2", Found(h), Failure(h));
       },
       "evctDiz", "ok d9|Team|" + me_ + "|" + me_ + ",u1,u7|0",
       [](const CProtoMessage& b) { EXPECT_EQ(b.GetText("startTime"), "u2"); },
       "AddUnpushPeriodInput"},
      {"invitations open sends 0",
       [&](Heard<std::string>& h) { client.setDiscussionInviteStatus("d9", true, Done(h), Failure(h)); },
       "pdOpen", "ok", [](const CProtoMessage& b) { EXPECT_EQ(b.GetInt("page"), 0); },
       "ChannelInfosInput"},
      {"invitations closed sends 1",
       [&](Heard<std::string>& h) { client.setDiscussionInviteStatus("d9", false, Done(h), Failure(h)); },
       "pdOpen", "ok", [](const CProtoMessage& b) { EXPECT_EQ(b.GetInt("page"), 1); },
       "ChannelInfosInput"},
      {"quit answers no discussion",
       [&](Heard<std::string>& h) { client.quitDiscussion("d9", Found(h), Failure(h)); }, "quitDiz",
       "ok <none>", nullptr, nullptr},
  };
  // before is taken per case because rename, invtDiz and pdOpen recur across cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Queries(c.method).size();
    Heard<std::string> heard;
    c.call(heard);
    EXPECT_EQ(WaitFor(heard), std::vector<std::string>{c.expected});
    const auto queries = Queries(c.method);
    ASSERT_EQ(queries.size(), before + 1);
    // Each operation names the discussion through the query's target id.
    EXPECT_EQ(queries.back().targetId, "d9");
    // The quit case has no body check.
    if (c.checkBody) c.checkBody(Decode(queries.back(), c.bodyType));
  }
  // The crDiz body was checked last because the create case only inspected the invitation it led
  // to.
  EXPECT_EQ(QueryBody("crDiz", "AddUnpushPeriodInput").GetText("startTime"), "Team");
  // The quit took the discussion's conversation out of the store.
  EXPECT_EQ(client.getConversation(2, "d9"), nullptr);
}

TEST_F(DiscussionTest, FailuresReachTheErrorCallbackAndNoRefreshFollows) {
  KVIMClient& client = Connected();
  // Status 55 fails the add and 33 fails the create, so the create never reaches its invitation.
  AnswerQuery("invtDiz", 55);
  AnswerQuery("crDiz", 33);
  Heard<std::string> added, created;
  client.addMemberToDiscussion("d9", {"u7"}, Found(added), Failure(added));
  client.createDiscussion("Team", {"u1"}, Found(created), Failure(created));
  EXPECT_EQ(WaitFor(added), std::vector<std::string>{"error 55"});
  EXPECT_EQ(WaitFor(created), std::vector<std::string>{"error 33"});
  // Neither failure was followed by a discussion lookup.
  EXPECT_TRUE(Queries("dizInf").empty());

  // Accepted, but the refresh fails: its code is the answer.
  AnswerQuery("evctDiz", 0);
  // The eviction answers 0 but the lookup answers 20406, and the remove's error callback receives
  // 20406.
  AnswerQuery("dizInf", 20406);
  Heard<std::string> removed;
  client.removeMemberFromDiscussion("d9", "u2", Found(removed), Failure(removed));
  EXPECT_EQ(WaitFor(removed), std::vector<std::string>{"error 20406"});
}

TEST_F(DiscussionTest, AStoredDiscussionWithANameIsAnsweredAtOnceWithoutTheServer) {
  KVIMClient& client = Connected();
  // Not stored: the server is asked, and its answer stored.
  ScriptDiscussion("d1", "Team", {"boss", "u2"});
  Heard<std::string> first;
  client.getDiscussion("d1", Found(first), Failure(first));
  // The creator here is boss, the first member, not the current user.
  EXPECT_EQ(WaitFor(first), std::vector<std::string>{"ok d1|Team|boss|boss,u2|0"});
  ASSERT_EQ(Queries("dizInf").size(), 1u);

  // Stored with a name: answered before the call returns.
  std::vector<std::string> heard;
  // A null error callback is passed; the stored answer arrives synchronously, before the call
  // returns.
  client.getDiscussion("d1", [&](const std::shared_ptr<KVDiscussion>& d) { heard.push_back(Describe(d)); },
                       nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"d1|Team|boss|boss,u2|0"});
  // Extra pumping gives any stray lookup time to reach the server before the count is taken.
  Pump([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(Queries("dizInf").size(), 1u);

  // Stored without a name: the server is asked again.
  ScriptDiscussion("d2", "", {"boss"});
  Heard<std::string> unnamed, again;
  client.getDiscussion("d2", Found(unnamed), Failure(unnamed));
  WaitFor(unnamed);
  client.getDiscussion("d2", Found(again), Failure(again));
  WaitFor(again);
  // Three lookups: one for d1 and both d2 calls, since a stored discussion with an empty name is
  // fetched again.
  EXPECT_EQ(Queries("dizInf").size(), 3u);

  // Missing ids: nothing at all.
  client.getDiscussion("", Found(again), Failure(again));
  client.quitDiscussion("", Found(again), Failure(again));
  client.createDiscussion("", {"u1"}, Found(again), Failure(again));
  client.createDiscussion("Team", {}, Found(again), Failure(again));
  Pump([] { return false; }, std::chrono::milliseconds(100));
  // again holds only the answer to the second d2 lookup: the empty id, empty name and empty member
  // list calls heard nothing at all, neither success nor error.
  EXPECT_EQ(again.size(), 1u);
}

TEST_F(DiscussionTest, ListsAndIdsThatDoNotFitAreRefusedWithoutARequest) {
  KVIMClient& client = Connected();
  std::vector<std::string> many;
  // 301 members is one over the 300 that the fitting part below reaches exactly.
  for (int i = 0; i < 301; ++i) many.push_back("u" + std::to_string(i));
  // 64 bytes is one past the 63 that still fit.
  const std::string longId(64, 'x');
  Heard<std::string> heard;
  client.createDiscussion("Team", many, Found(heard), Failure(heard));
  client.addMemberToDiscussion("d9", many, Found(heard), Failure(heard));
  client.addMemberToDiscussion("d9", {"u1", longId}, Found(heard), Failure(heard));
  // The three-argument constructor keeps the embedded NUL, and that id is refused too.
  client.addMemberToDiscussion("d9", {std::string("u\0v", 3)}, Found(heard), Failure(heard));
  client.joinGroup(longId, "name", Done(heard), Failure(heard));
  // A 256-character name is one past the 255 accepted below.
  client.joinGroup("g1", std::string(256, 'n'), Done(heard), Failure(heard));
  client.quitGroup(longId, Done(heard), Failure(heard));
  client.syncGroupsWithMaxCount(300, {{longId, std::string("n")}}, Done(heard), Failure(heard));
  // All eight refusals reach the error callback with -1 synchronously, with no pumping in between.
  EXPECT_EQ(heard.values(), std::vector<std::string>(8, "error -1"));  // before returning
  // Every query the server saw is a pullMsg or pullMp, so none of the refused calls sent a
  // request.
  EXPECT_TRUE(server_.PacketsOfType(KovoCloud::KMTP_QUERY).size() ==
              Queries("pullMsg").size() + Queries("pullMp").size());

  // What just fits goes.
  AnswerQuery("invtDiz", 0);
  AnswerQuery("joinGrp", 0);
  ScriptDiscussion("d9", "Team", {me_});
  std::vector<std::string> most(many.begin(), many.begin() + 300);
  // 300 members with the last id 63 bytes long reach both limits at once.
  most.back() = std::string(63, 'y');
  Heard<std::string> fits;
  client.addMemberToDiscussion("d9", most, Found(fits), Failure(fits));
  client.joinGroup(std::string(63, 'g'), std::string(255, 'n'), Done(fits), Failure(fits));
  // Two answers: one from the add, one from the join.
  EXPECT_EQ(WaitFor(fits, 2).size(), 2u);
  const CProtoMessage invite = QueryBody("invtDiz", "ChannelInvitationInput");
  ASSERT_EQ(invite.Count("users"), 300);
  EXPECT_EQ(invite.GetText("users", 299), std::string(63, 'y'));
}

TEST(DiscussionNameTest, NamesAreCutToFortyUnitsNeverInsideACharacter) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const std::string han = "\xE4\xB8\xAD";        // one unit, three bytes
  struct Case {
    std::string in, out;
  };
  std::string forty_han, forty_one_han;
  for (int i = 0; i < 40; ++i) forty_han += han;
  forty_one_han = forty_han + han;
  // Worked cuts: 41 three-byte han characters are 41 units and lose the last; 39 letters plus the
  // two-unit smile make 41, so the smile is dropped whole rather than split; 38 letters, smile and
  // b make 41, so only b goes.
  const Case cases[] = {
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a')},
      {forty_one_han, forty_han},
      {std::string(39, 'a') + smile, std::string(39, 'a')},
      {std::string(38, 'a') + smile + "b", std::string(38, 'a') + smile},
      {"", ""},
  };
  // The input is printed when a case fails.
  for (const Case& c : cases) EXPECT_EQ(KVCutToUtf16Units(c.in, 40), c.out) << c.in;
}

// --- Groups ---------------------------------------------------------------------------

TEST_F(DiscussionTest, GroupsAreSynchronisedInBatchesOfThreeHundredAndAllStayStored) {
  // The batch split below is 650 groups into 300, 300 and 50.
  KVIMClient& client = Connected();
  // A group the list no longer holds.
  AnswerQuery("joinGrp", 0);
  Heard<std::string> joined;
  // Joining stores "old" locally, giving a stored group that the synced list does not contain.
  client.joinGroup("old", "Old", Done(joined), Failure(joined));
  ASSERT_EQ(WaitFor(joined), std::vector<std::string>{"ok"});
  ASSERT_TRUE(GroupStored("old"));

  ScriptGroupSync();
  const std::vector<KVGroupItem> groups = Groups(650);
  Heard<std::string> heard;
  client.syncGroups(groups, Done(heard), Failure(heard));
  EXPECT_EQ(WaitFor(heard), std::vector<std::string>{"ok"});

  const auto lists = Queries("pGrps");
  // One pGrps request per batch.
  ASSERT_EQ(lists.size(), 3u);
  const size_t sizes[] = {300, 300, 50};
  for (size_t b = 0; b < 3; ++b) {
    const std::vector<std::string> sent = Ids(Decode(lists[b], "GroupInput"));
    // Batch b covers groups b*300 up to b*300 + sizes[b], e.g. batch 2 holds g0600 to g0649.
    const std::vector<KVGroupItem> batch(groups.begin() + static_cast<long>(b * 300),
                                         groups.begin() + static_cast<long>(b * 300 + sizes[b]));
    EXPECT_EQ(sent, IdsOf(batch)) << "batch " << b;
  }
  const auto digests = Queries("uGcmpr");
  // Each batch makes its own digest comparison.
  ASSERT_EQ(digests.size(), 3u);
  std::string firstIds;
  for (const std::string& id : IdsOf({groups.begin(), groups.begin() + 300})) firstIds += id;
  // The first digest is the MD5 hex of the first batch's 300 sorted ids concatenated without
  // separators, g0000g0001…g0299, sent in a userName field.
  EXPECT_EQ(Decode(digests[0], "GetUserInfoOutput").GetText("userName"),
            KovoCloud::MD5(firstIds).HexDigest());

  // Every batch is kept; the group outside the list is gone.
  for (const KVGroupItem& g : groups) ASSERT_TRUE(GroupStored(*g.groupId)) << *g.groupId;
  // After all three batches are stored, a group outside the synced list is removed.
  EXPECT_FALSE(GroupStored("old"));
}

TEST_F(DiscussionTest, AFailingBatchEndsTheSyncAndKeepsTheEarlierBatches) {
  KVIMClient& client = Connected();
  // Scripted inline so the list status can be changed mid-sync.
  CProtoMessage differ = bodies_.New("GroupHashOutput");
  differ.SetInt("result", 1);
  AnswerQuery("uGcmpr", 0, BodyBuilder::Bytes(differ));
  AnswerQuery("pGrps", 0);
  const std::vector<KVGroupItem> groups = Groups(650);
  Heard<std::string> heard;
  // The list after the first is refused: the refusal is scripted once the
  // first list has gone.
  client.syncGroups(groups,
                    [&] { heard.add("ok"); },
                    [&](KVErrorCode code) { heard.add("error " + std::to_string(code)); });
  // The refusal is scripted only after a first list reaches the server, so the first batch is
  // answered with 0.
  ASSERT_TRUE(server_.WaitFor([](const auto& packets) {
    return std::count_if(packets.begin(), packets.end(),
                         [](const auto& p) { return p.topic == "pGrps"; }) >= 1;
  }));
  // From here every pGrps answer is 77.
  AnswerQuery("pGrps", 77);
  std::vector<std::string> outcome = WaitFor(heard);
  // Depending on timing the refusal reaches the second (or, rarely, the
  // third) batch; either way the sync ends with it and sends no more.
  ASSERT_EQ(outcome, std::vector<std::string>{"error 77"});
  const size_t sent = Queries("pGrps").size();
  EXPECT_GE(sent, 2u);
  EXPECT_LE(sent, 3u);
  // The first batch's 300 groups stay stored despite the failure.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(GroupStored(*groups[i].groupId));
  // g0649 belongs to the last batch, whose store step never happens.
  EXPECT_FALSE(GroupStored(*groups.back().groupId));
}

TEST_F(DiscussionTest, OneCallTakesAtMostItsMaximum) {
  KVIMClient& client = Connected();
  Heard<std::string> heard;
  // 301 groups exceed the maximum of 300 passed, refused synchronously with -1 and a log line.
  client.syncGroupsWithMaxCount(300, Groups(301), Done(heard), Failure(heard));
  EXPECT_EQ(heard.values(), std::vector<std::string>{"error -1"});
  // The log text is matched exactly.
  EXPECT_TRUE(LogHas("同步群组最大限制时300，如果超过300，请分批同步!"));
  client.syncGroupsWithMaxCount(300, {}, Done(heard), Failure(heard));
  client.syncGroups({}, Done(heard), Failure(heard));  // nothing to send: success at once
  // The two empty calls add only one callback between them.
  EXPECT_EQ(heard.values(), (std::vector<std::string>{"error -1", "ok"}));
  // Neither the refusal nor the empty calls made a digest request.
  EXPECT_TRUE(Queries("uGcmpr").empty());

  // A single call replaces the local groups by its list.
  ScriptGroupSync();
  Heard<std::string> synced;
  // Three groups g0000 to g0002 are stored, then a second call with g0010 and g0011 replaces them
  // all.
  client.syncGroupsWithMaxCount(300, Groups(3), Done(synced), Failure(synced));
  EXPECT_EQ(WaitFor(synced), std::vector<std::string>{"ok"});
  EXPECT_TRUE(GroupStored("g0002"));
  Heard<std::string> again;
  client.syncGroupsWithMaxCount(300, Groups(2, 10), Done(again), Failure(again));
  EXPECT_EQ(WaitFor(again), std::vector<std::string>{"ok"});
  EXPECT_FALSE(GroupStored("g0002"));
  EXPECT_TRUE(GroupStored("g0011"));
}

TEST_F(DiscussionTest, JoinAndQuitOneGroup) {
  KVIMClient& client = Connected();
  AnswerQuery("joinGrp", 0);
  AnswerQuery("exitGrp", 0);
  Heard<std::string> heard;
  // With no name, the group entry's userName goes out empty.
  client.joinGroup("g7", std::nullopt, Done(heard), Failure(heard));
  EXPECT_EQ(WaitFor(heard), std::vector<std::string>{"ok"});
  const CProtoMessage join = QueryBody("joinGrp", "GroupInput");
  EXPECT_EQ(Ids(join), std::vector<std::string>{"g7"});
  EXPECT_EQ(join.GetMessage("groupInfo").GetText("userName"), "");
  EXPECT_TRUE(GroupStored("g7"));
  heard.clear();
  // Quitting names the group through the query target id and removes it from the store.
  client.quitGroup("g7", Done(heard), Failure(heard));
  EXPECT_EQ(WaitFor(heard), std::vector<std::string>{"ok"});
  EXPECT_EQ(Queries("exitGrp").back().targetId, "g7");
  EXPECT_FALSE(GroupStored("g7"));
}

// --- Chat rooms -------------------------------------------------------------------------

TEST_F(DiscussionTest, ChatRoomJoinLimitsTheCountAndQuitClearsFirst) {
  KVIMClient& client = Connected();
  AnswerQuery("joinChrm", 0);
  // Every chrmPull gets this same scripted answer.
  AnswerQuery("chrmPull", 0, bodies_.Pull(0, {}, 4, "r1", "peer"));
  // Asked count against count sent: negatives become -1, 0 to 50 pass through, above 50 is cut,
  // e.g. -5 sends -1 and 51 sends 50.
  const std::pair<int32_t, int64_t> counts[] = {{-5, -1}, {-1, -1}, {0, 0}, {20, 20}, {50, 50}, {51, 50}};
  for (const auto& [asked, sent] : counts) {
    SCOPED_TRACE(asked);
    const size_t before = Queries("chrmPull").size();
    Heard<std::string> heard;
    client.joinChatRoom("r1", asked, Done(heard), Failure(heard));
    EXPECT_EQ(WaitFor(heard), std::vector<std::string>{"ok"});
    // The pull can reach the server after the join's callback, so the test waits for one more
    // chrmPull than before.
    ASSERT_TRUE(server_.WaitFor([&](const auto& packets) {
      return static_cast<size_t>(std::count_if(packets.begin(), packets.end(), [](const auto& p) {
               return p.topic == "chrmPull";
             })) > before;
    }));
    EXPECT_EQ(Decode(Queries("chrmPull").back(), "ChrmPullMsg").GetInt("count"), sent);
  }

  // Quitting clears the room's messages before the request, whatever the
  // server says; the clear is announced.
  std::vector<kovo::Json> cleared;
  auto token = kovo::NotificationCenter::defaultCenter().addObserver(
      "KNotificationclearTheConversationMessages", nullptr,
      [&](const kovo::Notification& n) { cleared.push_back(n.userInfo); });
  // A stored type-4 message in r1 gives the quit something to clear.
  ASSERT_GT(SaveMessage("r1", 4, "KV:TxtMsg", me_.c_str(), "{}", "", ""), 0);
  // Status 9 shows the clear and its notice happen even when the quit is refused.
  AnswerQuery("exitChrm", 9);
  Heard<std::string> heard;
  client.quitChatRoom("r1", Done(heard), Failure(heard));
  // Checked before any pumping: the clear happens inside quitChatRoom itself.
  EXPECT_TRUE(Stored("r1", 4).empty());
  EXPECT_EQ(WaitFor(heard), std::vector<std::string>{"error 9"});
  EXPECT_EQ(Queries("exitChrm").back().targetId, "r1");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0], (kovo::Json{{"conversationType", 4}, {"targetId", "r1"}}));
  // The observer captures cleared by reference, so it is removed before cleared goes out of scope.
  kovo::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace imlib_test
