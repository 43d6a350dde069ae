// Argument records: the computed fields (topic and QoS, operation codes,
// follow methods, sorted and copied lists) and NULL texts.
#include <gtest/gtest.h>

#include <cstring>

#include "core/client/ArgumentRecords.h"

namespace KovoCloud {
namespace {

struct RouteCase {
  int32_t category;
  int32_t transferType;
  const char* topic;
  int32_t qos;
};

// Each row is checked on its own. For example, category 1 with transfer type 1 expects "ppMsgS" at
// QoS 0. Categories 4, 7 and 8 expect one topic whatever the transfer type. The rows for
// categories 0, 6 and 9 expect the same topics as category 1.
TEST(ArgumentRecords, TopicAndQosFollowCategoryAndTransferType) {
  const RouteCase cases[] = {
      {1, 1, "ppMsgS", 0}, {1, 2, "ppMsgN", 1}, {1, 3, "ppMsgP", 1}, {1, 5, "ppMsgP", 1},
      {2, 3, "pdMsgP", 1}, {2, 1, "pdMsgS", 0}, {3, 2, "pgMsgN", 1}, {3, 1, "pgMsgS", 0},
      {4, 1, "chatMsg", 1}, {4, 2, "chatMsg", 1}, {4, 3, "chatMsg", 1},
      {5, 1, "pcMsgS", 0}, {5, 2, "pcMsgN", 1},
      {6, 1, "ppMsgS", 0}, {6, 7, "ppMsgP", 1}, {0, 7, "ppMsgP", 1}, {9, 2, "ppMsgN", 1},
      {7, 1, "pmcMsgN", 1}, {7, 3, "pmcMsgN", 1}, {8, 1, "pmpMsgN", 1}, {8, 2, "pmpMsgN", 1},
  };
  for (const RouteCase& c : cases) {
    CMessageArgs args("t", c.category, c.transferType, "KV:TxtMsg", "{}", "", "", 1, 0, nullptr);
    // The streamed category and transfer type name the failing row in the test output.
    EXPECT_EQ(args.topic, c.topic) << c.category << "/" << c.transferType;
    EXPECT_EQ(args.qos, c.qos) << c.category << "/" << c.transferType;
  }
}

TEST(ArgumentRecords, MessageArgsReadNullTextsAsEmpty) {
  // Null content, push text and app data must read as empty strings, while the message id and type
  // flags pass through unchanged.
  CMessageArgs args("t", 1, 2, "KV:TxtMsg", nullptr, nullptr, nullptr, 7, 3, nullptr);
  EXPECT_EQ(args.content, "");
  EXPECT_EQ(args.pushText, "");
  EXPECT_EQ(args.appData, "");
  EXPECT_EQ(args.messageId, 7);
  EXPECT_EQ(args.typeFlags, 3);
}

TEST(ArgumentRecords, BlockPushOperationCodes) {
  struct Case { int32_t category; bool block; bool set; int32_t code; };
  // Codes 0 to 5 depend on the category together with the block and set flags. Category 1 gives 0
  // when set but 4 when not. Categories 9 and 0 are expected to give -1.
  const Case cases[] = {
      {1, true, true, 0},  {5, false, true, 1}, {4, true, true, 2},  {3, false, true, 3},
      {8, false, false, 4}, {1, true, false, 4}, {2, true, false, 5}, {9, true, true, -1},
      {0, true, false, -1},
  };
  for (const Case& c : cases) {
    // The target id is passed as null and must read back as empty.
    CBlockPushArgs args(nullptr, c.category, c.block, nullptr, c.set);
    EXPECT_EQ(args.operation, c.code) << c.category << " " << c.block << " " << c.set;
    EXPECT_EQ(args.targetId, "");
  }
}

TEST(ArgumentRecords, SubscribeMethods) {
  // Category 7 expects the "mc" topics and category 8 the "mp" topics, with the flag choosing
  // follow or unfollow. A null id gives an empty topic.
  EXPECT_EQ(CSubscribeArgs("a", 7, true, nullptr).topic, "mcFollow");
  EXPECT_EQ(CSubscribeArgs("a", 7, false, nullptr).topic, "mcUnFollow");
  EXPECT_EQ(CSubscribeArgs("a", 8, true, nullptr).topic, "mpFollow");
  EXPECT_EQ(CSubscribeArgs("a", 8, false, nullptr).topic, "mpUnFollow");
  EXPECT_EQ(CSubscribeArgs(nullptr, 1, true, nullptr).topic, "");
}

// The record is zero-filled first, and each copy stops one byte short of its field, so the last
// byte always stays NUL.
CGroupRecord Group(const char* id, const char* name) {
  CGroupRecord g{};
  strncpy(g.id, id, sizeof g.id - 1);
  strncpy(g.name, name, sizeof g.name - 1);
  return g;
}

TEST(ArgumentRecords, GroupsAreCopiedAndSortedById) {
  const CGroupRecord groups[] = {Group("b", "B"), Group("a", "A"), Group("c", "C"),
                                 Group("ab", "AB")};
  // The input order is b, a, c, ab. The expected order is ascending by id, so "ab" falls between
  // "a" and "b". A zero count or a null array leaves the list empty.
  CGroupArgs args(groups, 4, nullptr);
  ASSERT_EQ(args.groups.size(), 4u);
  EXPECT_STREQ(args.groups[0].id, "a");
  EXPECT_STREQ(args.groups[1].id, "ab");
  EXPECT_STREQ(args.groups[2].id, "b");
  EXPECT_STREQ(args.groups[3].name, "C");
  EXPECT_TRUE(CGroupArgs(groups, 0, nullptr).groups.empty());
  EXPECT_TRUE(CGroupArgs(nullptr, 3, nullptr).groups.empty());
}

TEST(ArgumentRecords, FullWidthEntriesAreCarriedWhole) {
  CGroupRecord full{};
  // The zero-initialised record keeps a NUL after the filled bytes, so both texts must come
  // through at their full length.
  memset(full.id, 'i', 63);
  memset(full.name, 'n', 255);
  CGroupArgs groups(&full, 1, nullptr);
  EXPECT_EQ(strlen(groups.groups[0].id), 63u);
  EXPECT_EQ(strlen(groups.groups[0].name), 255u);
  // An id field without its NUL is read only up to the field's end.
  CGroupRecord unterminated{};
  // Here every byte of the field is filled, with no terminator. The expected user id is exactly
  // the 64 bytes of the id field.
  memset(unterminated.id, 'x', sizeof unterminated.id);
  memset(unterminated.name, 'y', sizeof unterminated.name);
  CInviteMemberDiscussionArgs invite("d", &unterminated, 1, nullptr);
  ASSERT_EQ(invite.userIds.size(), 1u);
  EXPECT_EQ(invite.userIds[0], std::string(64, 'x'));
}

TEST(ArgumentRecords, UserIdListsTakeOnlyTheIdField) {
  // Only the id field is taken, so each record's name, empty or not, is ignored.
  const CGroupRecord users[] = {Group("u1", "ignored"), Group("u2", "")};
  CCreateInviteDiscussionArgs create("name", users, 2, nullptr);
  EXPECT_EQ(create.userIds, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_TRUE(CCreateInviteDiscussionArgs("n", users, 0, nullptr).userIds.empty());
}

TEST(ArgumentRecords, FileBytesAreCopiedWithATrailingNul) {
  // The buffer holds embedded NULs, so it must be copied by its given length. One extra NUL is
  // appended, making the stored size the length plus one.
  const char bytes[] = {'a', 0, 'b', 0};
  CSendFileArgs args("/cache", "t", 1, 1, bytes, 4, nullptr);
  ASSERT_EQ(args.data.size(), 5u);
  EXPECT_EQ(memcmp(args.data.data(), bytes, 4), 0);
  EXPECT_EQ(args.data[4], 0);
  EXPECT_EQ(args.length, 4);
  // A null buffer with a length of 9 expects a length of 0 and a buffer holding only the trailing
  // NUL.
  CSendFileArgs none("/cache", "t", 1, 1, nullptr, 9, nullptr);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(none.data.size(), 1u);
}

TEST(ArgumentRecords, RelationTargetNullOrEmptyIsEmpty) {
  // Null and empty target ids both read as empty. The second argument of CChatMessageArgs is kept
  // as its sync time.
  EXPECT_EQ(CAddRelationArgs(nullptr, 1).targetId, "");
  EXPECT_EQ(CAddRelationArgs("", 1).targetId, "");
  EXPECT_EQ(CAddRelationArgs("g", 3).targetId, "g");
  EXPECT_EQ(CChatMessageArgs("room", 42, 5).syncTime, 42);
}

}  // namespace
}  // namespace KovoCloud
