// Public-service account rows, their list digest and the refresh clean-up.
#include <memory>

#include "core/transport/MD5.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

using AccountsTest = StoreTest;

// The digest is built from the account ids in sorted order, and the latest time is the highest
// update_time among account rows; the hand-inserted user row of category 1 counts in neither.
TEST_F(AccountsTest, DigestOfSortedIdsAndLatestUpdate) {
  // The preset values show which outputs the empty read writes: the call succeeds, leaves the
  // digest untouched and sets the latest time to 0.
  std::string digest = "given";
  uint64_t latest = 99;
  ASSERT_TRUE(store_.GetAccountUpdateTimes(&digest, &latest));
  EXPECT_EQ(digest, "given");
  EXPECT_EQ(latest, 0u);

  ASSERT_TRUE(store_.SaveAccount("b", 8, 5, nullptr, "B", nullptr));
  ASSERT_TRUE(store_.SaveAccount("a", 7, 9, "http://a", "A", "{\"x\":1}"));
  // If this row counted, the latest time would be 100 and "user" would be part of the digest.
  sql().Exec("INSERT INTO KVT_USER(user_id,category_id,update_time) VALUES('user',1,100)");
  ASSERT_TRUE(store_.GetAccountUpdateTimes(&digest, &latest));
  // The ids were saved as "b" and then "a" but still hash as "ab", so they are sorted before
  // hashing.
  EXPECT_EQ(digest, MD5("ab").HexDigest());
  EXPECT_EQ(latest, 9u);

  // A second save of an existing id updates that row in place, with the new update_time and name.
  ASSERT_TRUE(store_.SaveAccount("a", 7, 11, nullptr, "A2", nullptr));
  EXPECT_EQ(sql().Query("SELECT update_time,user_name FROM KVT_USER WHERE user_id='a'"),
            (Rows{{"11", "A2"}}));
  // An id that already belongs to a user row is refused and not overwritten.
  EXPECT_FALSE(store_.SaveAccount("user", 8, 1, nullptr, "clash", nullptr));
}

TEST_F(AccountsTest, LoadedListGivesTypesAndLeavesNullTextsUnset) {
  // The nonzero pointer and the -1 count show that an empty table still writes both outputs.
  CAccountRecord* records = reinterpret_cast<CAccountRecord*>(0x1);
  int32_t count = -1;
  ASSERT_TRUE(store_.LoadAccountInfo(&records, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(records, nullptr);

  ASSERT_TRUE(store_.SaveAccount("a", 7, 9, "http://a", "A", nullptr));
  ASSERT_TRUE(store_.LoadAccountInfo(&records, &count));
  // The caller owns the loaded array and frees it with delete[].
  std::unique_ptr<CAccountRecord[]> owned(records);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(records[0].accountId.GetData(), "a");
  EXPECT_STREQ(records[0].name.GetData(), "A");
  EXPECT_EQ(records[0].categoryId, 7);
  EXPECT_STREQ(records[0].portraitUrl.GetData(), "http://a");
  // A NULL info column leaves the buffer without data, which differs from an empty text.
  EXPECT_EQ(records[0].info.GetData(), nullptr);
}

// Only a target saved again during the refresh, in the same category, keeps its conversation and
// messages: b/8 and a/7 go, and p of category 1, which is not an account, stays.
TEST_F(AccountsTest, RefreshDropsOnlyAccountsThatDidNotComeBack) {
  for (const char* id : {"a", "b"}) ASSERT_TRUE(store_.SaveAccount(id, 8, 1, nullptr, id, nullptr));
  SaveReceived("a", 8, "{}", 1000, "a");
  SaveReceived("b", 8, "{}", 1000, "b");
  SaveReceived("a", 7, "{}", 1000, "a");  // no account row of category 7: no conversation
  // SaveReceived made no conversation for a/7, so one is inserted by hand to show that it is
  // dropped too.
  sql().Exec("INSERT INTO KVT_CONVERSATION(target_id,category_id) VALUES('a',7)");
  SaveReceived("p", 1, "{}", 1000);

  store_.ClearAccounts();
  ASSERT_TRUE(store_.SaveAccount("a", 8, 2, nullptr, "a", nullptr));
  store_.ClearInvalidAccountMessages();
  EXPECT_EQ(sql().Query("SELECT target_id,category_id FROM KVT_CONVERSATION ORDER BY target_id"),
            (Rows{{"a", "8"}, {"p", "1"}}));
  EXPECT_EQ(sql().Query("SELECT target_id,category_id FROM KVT_MESSAGE ORDER BY target_id"),
            (Rows{{"a", "8"}, {"p", "1"}}));
}

TEST_F(AccountsTest, AccountWhoseSaveFailedKeepsItsConversation) {
  ASSERT_TRUE(store_.SaveAccount("b", 8, 1, nullptr, "b", nullptr));
  SaveReceived("b", 8, "{}", 1000, "b");
  SaveReceived("c", 8, "{}", 1000, "c");  // never an account: goes
  store_.ClearAccounts();
  // "b" now clashes with a user row, so its save in the refresh fails.
  sql().Exec("INSERT INTO KVT_USER(user_id,category_id) VALUES('b',1)");
  // The save fails, but b still counts as an account of this refresh, unlike c, which was never
  // saved.
  EXPECT_FALSE(store_.SaveAccount("b", 8, 2, nullptr, "b", nullptr));
  store_.ClearInvalidAccountMessages();
  EXPECT_EQ(sql().Query("SELECT target_id FROM KVT_CONVERSATION"), (Rows{{"b"}}));
  EXPECT_EQ(sql().Query("SELECT target_id FROM KVT_MESSAGE"), (Rows{{"b"}}));
  // The next refresh starts afresh.
  store_.ClearAccounts();
  // A refresh with no saves removes b's message too, so nothing kept from the previous refresh
  // carries over.
  store_.ClearInvalidAccountMessages();
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 0);
}

}  // namespace
}  // namespace KovoCloud::testing_store
