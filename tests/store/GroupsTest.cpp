// Discussion and group rows, member lists, block flags and group
// synchronisation.
#include <cstring>

#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

// Copies at most size - 1 bytes into each fixed field. Zero-initialisation keeps the last byte a
// terminator, so the 63 id and 255 name characters of the full-width test come back whole.
CGroupRecord Group(const std::string& id, const std::string& name) {
  CGroupRecord group{};
  std::strncpy(group.id, id.c_str(), sizeof group.id - 1);
  std::strncpy(group.name, name.c_str(), sizeof group.name - 1);
  return group;
}

using GroupsTest = StoreTest;

// One case: the stored member_ids text, whether ids are added or removed, and the text and
// member_count expected afterwards.
struct MemberCase {
  const char* name;
  const char* stored;
  bool add;
  std::vector<std::string> ids;
  const char* storedAfter;
  int memberCount;
};

class MemberListTest : public StoreTest, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(MemberListTest, MergesOrRemovesIds) {
  const MemberCase& c = GetParam();
  // Seeds a discussion row of category 2 with the raw newline-joined list.
  sql().Exec(std::string("INSERT INTO KVT_GROUP(group_id,category_id,member_ids) VALUES('d',2,'") +
             c.stored + "')");
  EXPECT_TRUE(c.add ? store_.AddDiscussionMembers("d", c.ids)
                    : store_.RemoveDiscussionMember("d", c.ids));
  // member_count is rewritten to match the new list.
  EXPECT_EQ(sql().Query("SELECT member_ids,member_count FROM KVT_GROUP"),
            (Rows{{c.storedAfter, std::to_string(c.memberCount)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberListTest,
    ::testing::Values(
        MemberCase{"AddKeepsOrderAndDropsRepeats", "u1\nu2", true, {"u2", "u3", "u3"},
                   "u1\nu2\nu3", 3},
        MemberCase{"RemoveSortsWhatStays", "c\na\nb", false, {"b"}, "a\nc", 2},
        MemberCase{"RemoveMissingStillDeduplicates", "b\na\nb", false, {"x"}, "a\nb", 2},
        MemberCase{"RemoveEveryone", "a\nb", false, {"a", "b"}, "", 0},
        MemberCase{"AddEmptyId", "a", true, {""}, "a\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GroupsTest, MemberListsReadWithoutEmptyPieces) {
  // Empty pieces, whether between newlines or at the end, are skipped when the list is read.
  sql().Exec("INSERT INTO KVT_GROUP(group_id,category_id,member_ids) VALUES('d',2,'a\n\nb\n')");
  EXPECT_EQ(store_.GetMemberIds("d", 2, true), (std::vector<std::string>{"a", "b"}));
  // No row: nothing stored, still true.
  EXPECT_TRUE(store_.AddDiscussionMembers("none", {"x"}));
  EXPECT_TRUE(store_.RemoveDiscussionMember("none", {"x"}));
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_GROUP"), 1);
}

TEST_F(GroupsTest, DiscussionRowsAndTitles) {
  CDiscussionRecord record;
  record.discussionId.SetText("d");
  record.name.SetText("Trip");
  record.memberIds.SetText("a\nb");
  record.inviteStatus = 0;
  // Stores category 2 with member_count 2 from "a\nb" and create_time from the test clock.
  // admin_id stays NULL because no creator was set, and the conversation title is written too.
  EXPECT_TRUE(store_.SetDiscussionInfo("d", &record, 2));
  EXPECT_EQ(sql().Query("SELECT group_name,admin_id,member_ids,invite_status,member_count,"
                        "category_id,create_time FROM KVT_GROUP"),
            (Rows{{"Trip", "<null>", "a\nb", "0", "2", "2", std::to_string(kTestNow)}}));
  EXPECT_EQ(sql().Text("SELECT conversation_title FROM KVT_CONVERSATION WHERE target_id='d'"),
            "Trip");
  sql().Exec("UPDATE KVT_GROUP SET block_push = 1");

  CDiscussionRecord read;
  ASSERT_TRUE(store_.GetDiscussionInfo("d", &read));
  EXPECT_STREQ(read.name.GetData(), "Trip");
  EXPECT_STREQ(read.creatorId.GetData(), "");
  EXPECT_STREQ(read.memberIds.GetData(), "a\nb");
  EXPECT_EQ(read.categoryId, 2);
  EXPECT_EQ(read.blockPush, 1);  // the raw flag
  EXPECT_FALSE(store_.GetDiscussionInfo("none", &read));

  // Setting the invite status for a missing id creates a row of category 2.
  EXPECT_TRUE(store_.SetInviteStatus("d", 1));
  EXPECT_TRUE(store_.SetInviteStatus("e", 1));
  EXPECT_EQ(sql().Query("SELECT group_id,invite_status,category_id FROM KVT_GROUP ORDER BY "
                        "group_id"),
            (Rows{{"d", "1", "2"}, {"e", "1", "2"}}));

  EXPECT_TRUE(store_.RenameDiscussion("x", "New"));  // no row: the conversation still appears
  EXPECT_EQ(sql().Text("SELECT conversation_title FROM KVT_CONVERSATION WHERE target_id='x'"),
            "New");
}

// A category and the table its push flag is expected to land in.
struct BlockCase {
  int32_t category;
  const char* table;
};

class BlockFlagTest : public StoreTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockFlagTest, WritesTheRightTableAndReadsOneAsZero) {
  const BlockCase& c = GetParam();
  int32_t flag = -5;
  // With no row the read fails and leaves the output untouched.
  EXPECT_FALSE(store_.GetBlockPush("t", c.category, &flag));
  EXPECT_EQ(flag, -5);
  // Stored 100 reads back as 100, while 1 and 0 both read as 0.
  for (const auto& [stored, read] : {std::pair{100, 100}, {1, 0}, {0, 0}}) {
    ASSERT_TRUE(store_.SetBlockPush("t", c.category, stored));
    ASSERT_TRUE(store_.GetBlockPush("t", c.category, &flag));
    EXPECT_EQ(flag, read);
  }
  // Repeated sets reuse one row instead of adding more.
  EXPECT_EQ(sql().Int(std::string("SELECT COUNT(*) FROM ") + c.table), 1);
}

// Categories 1, 5, 7 and 8 go to KVT_USER. Categories 2, 3, 4 and 6 go to KVT_GROUP.
INSTANTIATE_TEST_SUITE_P(Categories, BlockFlagTest,
                         ::testing::Values(BlockCase{1, "KVT_USER"}, BlockCase{5, "KVT_USER"},
                                           BlockCase{7, "KVT_USER"}, BlockCase{8, "KVT_USER"},
                                           BlockCase{2, "KVT_GROUP"}, BlockCase{3, "KVT_GROUP"},
                                           BlockCase{4, "KVT_GROUP"}, BlockCase{6, "KVT_GROUP"}));

TEST_F(GroupsTest, SyncReplacesGroupsButNotDiscussions) {
  ASSERT_TRUE(store_.JoinGroup({Group("g1", "old"), Group("g3", "three")}));
  CDiscussionRecord discussion;
  discussion.name.SetText("D");
  discussion.discussionId.SetText("d1");
  ASSERT_TRUE(store_.SetDiscussionInfo("d1", &discussion, 0));
  SaveReceived("g3", 3, "{}", 1000);

  // g1 is renamed, g2 is added, and g3 is dropped with its conversation. The category 2 discussion
  // d1 stays.
  ASSERT_TRUE(store_.SyncGroups({Group("g1", "one"), Group("g2", "two")}));
  EXPECT_EQ(sql().Query("SELECT group_id,category_id,group_name FROM KVT_GROUP ORDER BY group_id"),
            (Rows{{"d1", "2", "D"}, {"g1", "3", "one"}, {"g2", "3", "two"}}));
  EXPECT_EQ(sql().Query("SELECT target_id,conversation_title FROM KVT_CONVERSATION WHERE "
                        "target_id IN('g1','g2','g3','d1') ORDER BY target_id"),
            (Rows{{"d1", "D"}, {"g1", "one"}, {"g2", "two"}}));
  // g3's message stays, read.
  EXPECT_EQ(sql().Query("SELECT read_status,extra_column1 FROM KVT_MESSAGE"), (Rows{{"1", "1"}}));

  // Quitting a group that has no row still returns true.
  EXPECT_TRUE(store_.QuitGroup({Group("nothing", "")}));
  EXPECT_TRUE(store_.QuitGroup({Group("g1", "")}));
  // An empty sync removes every group of category 3 but leaves d1 in place.
  ASSERT_TRUE(store_.SyncGroups({}));
  EXPECT_EQ(sql().Query("SELECT group_id FROM KVT_GROUP"), (Rows{{"d1"}}));
}

TEST_F(GroupsTest, ABatchOfALongerSyncKeepsTheRestOfTheList) {
  ASSERT_TRUE(store_.JoinGroup({Group("g1", "one"), Group("g2", "two"), Group("gone", "x")}));
  SaveReceived("g2", 3, "{}", 1000);
  // The second batch (g3) of a sync of g1, g2, g3: g1 and g2 keep their rows
  // and conversations, only the group outside the whole list goes.
  ASSERT_TRUE(store_.SyncGroups({Group("g3", "three")}, {"g1", "g2", "g3"}));
  EXPECT_EQ(sql().Query("SELECT group_id,group_name FROM KVT_GROUP ORDER BY group_id"),
            (Rows{{"g1", "one"}, {"g2", "two"}, {"g3", "three"}}));
  // g2 is in the full list, so its message stays unread.
  EXPECT_EQ(sql().Query("SELECT read_status FROM KVT_MESSAGE"), (Rows{{"0"}}));
}

TEST_F(GroupsTest, RowStepsTakeTheLockOnceWhenAsked) {
  // With the flag set each step holds the lock for all it does, its title
  // write and conversation removal included; a second lock would abort.
  EXPECT_TRUE(store_.SaveGroup("g", 3, nullptr, true));
  // A null name is stored as an empty string, both in the group row and in the conversation title.
  EXPECT_EQ(sql().Query("SELECT group_name FROM KVT_GROUP"), (Rows{{""}}));
  EXPECT_EQ(sql().Query("SELECT conversation_title FROM KVT_CONVERSATION"), (Rows{{""}}));
  EXPECT_TRUE(store_.SaveGroup("g", 3, "G", true));
  EXPECT_TRUE(store_.DeleteGroup("g", 3, true));
  EXPECT_TRUE(store_.DeleteGroup("g", 3, true));  // no row: nothing to do
  EXPECT_FALSE(store_.DeleteGroup(nullptr, 3, true));
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_GROUP"), 0);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 0);
  // An id held by a row of another category cannot be inserted again.
  EXPECT_TRUE(store_.SetBlockPush("x", 2, 100));
  EXPECT_FALSE(store_.SaveGroup("x", 3, "X", true));
}

TEST_F(GroupsTest, FullWidthEntriesAreCarriedWhole) {
  const std::string id(63, 'i');
  const std::string name(255, 'n');
  ASSERT_TRUE(store_.JoinGroup({Group(id, name)}));
  EXPECT_EQ(sql().Query("SELECT group_id,group_name FROM KVT_GROUP"), (Rows{{id, name}}));
}

}  // namespace
}  // namespace KovoCloud::testing_store
