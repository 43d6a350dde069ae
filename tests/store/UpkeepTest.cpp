// Conversation upkeep, unread counts, drafts, clearing, status, user rows and
// the single-field message writers.
#include <memory>

#include "core/transport/CoreTime.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

// The lambdas given to SetClockForTesting capture nothing and read this constant; offsets such as
// kNow + 5 tell a time written at that moment apart from the kNow set in SetUp.
constexpr int64_t kNow = kTestNow;

using UpkeepTest = StoreTest;

TEST_F(UpkeepTest, RemovedConversationKeepsItsMessagesReadAndComesBack) {
  SaveReceived("p", 1, "{\"a\":1}", 1000);
  SaveReceived("p", 1, "{\"a\":2}", 1001);
  sql().Exec("UPDATE KVT_MESSAGE SET read_status = 2 WHERE send_time = 1001");
  EXPECT_TRUE(store_.RemoveConversation("p", 1, true));
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 0);
  // The raw UPDATE touched only read_status, and extra_column1 differs from it here; the counts
  // below follow extra_column1, since ClearUnread brings the count to 0 while read_status stays 1
  // and 2.
  EXPECT_EQ(sql().Query("SELECT read_status,extra_column1 FROM KVT_MESSAGE ORDER BY send_time"),
            (Rows{{"1", "1"}, {"2", "0"}}));
  EXPECT_EQ(store_.GetUnreadCount("p", 1), 1);
  EXPECT_TRUE(store_.ClearUnread("p", 1));
  EXPECT_EQ(store_.GetUnreadCount("p", 1), 0);
  EXPECT_EQ(sql().Query("SELECT read_status FROM KVT_MESSAGE ORDER BY send_time"),
            (Rows{{"1"}, {"2"}}));

  SetClockForTesting([] { return kNow + 5; });
  SaveReceived("p", 1, "{\"a\":3}", 1002);
  // The new message brings the conversation back, with last_time taken from the clock (kNow + 5)
  // rather than from the send time 1002.
  EXPECT_EQ(sql().Int("SELECT last_time FROM KVT_CONVERSATION"), kNow + 5);
  EXPECT_TRUE(store_.ClearMessages("p", 1));
  // ClearMessages deletes every message of the conversation but keeps its row.
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 0);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 1);
}

TEST_F(UpkeepTest, UnreadCounts) {
  for (int32_t category = 1; category <= 8; ++category) {
    // One received message in each of categories 1 to 8, each under its own target "t1" to "t8".
    SaveReceived("t" + std::to_string(category), category, "{}", 1000);
  }
  SaveSent("t1", 1, "{}", 1001);  // own messages are never unread
  // Zeroing the marker of the category 4 message drops it from the totals without touching
  // read_status.
  sql().Exec("UPDATE KVT_MESSAGE SET extra_column1 = 0 WHERE category_id = 4");
  EXPECT_EQ(store_.GetTotalUnreadCount(), 6);  // all but chat room and customer service
  const int32_t rooms[] = {4, 5};
  EXPECT_EQ(store_.GetCateUnreadCount(rooms, 2), 2);
  const int32_t repeated[] = {1, 1, 2};
  // The repeated 1 is not counted twice: t1 has one unread message and t2 one, giving 2.
  EXPECT_EQ(store_.GetCateUnreadCount(repeated, 3), 2);
  // A count of 0 reads nothing from the array and gives 0.
  EXPECT_EQ(store_.GetCateUnreadCount(repeated, 0), 0);
  EXPECT_EQ(store_.GetUnreadCount("t1", 1), 1);
  // The same target in another category is another conversation, with nothing unread.
  EXPECT_EQ(store_.GetUnreadCount("t1", 2), 0);
}

TEST_F(UpkeepTest, PinningMovesTheConversationTime) {
  SaveReceived("p", 1, "{}", 1000);
  SetClockForTesting([] { return kNow + 77; });
  EXPECT_TRUE(store_.SetIsTop("p", 1, true));
  EXPECT_EQ(sql().Query("SELECT is_top,last_time,top_time FROM KVT_CONVERSATION"),
            (Rows{{"1", std::to_string(kNow + 77), std::to_string(kNow + 77)}}));
  SetClockForTesting([] { return kNow + 99; });
  EXPECT_TRUE(store_.SetIsTop("p", 1, false));
  // Unpinning at kNow + 99 changes only is_top; last_time and top_time keep the kNow + 77 set when
  // pinning.
  EXPECT_EQ(sql().Query("SELECT is_top,last_time,top_time FROM KVT_CONVERSATION"),
            (Rows{{"0", std::to_string(kNow + 77), std::to_string(kNow + 77)}}));
  // Pinning reports success even for a target that has no conversation.
  EXPECT_TRUE(store_.SetIsTop("nobody", 1, true));
}

TEST_F(UpkeepTest, DraftsLiveOnExistingConversationsOnly) {
  SaveReceived("p", 1, "{}", 1000);
  CDataBuffer draft;
  EXPECT_TRUE(store_.SetTextMessageDraft("p", 1, "hello"));
  ASSERT_TRUE(store_.GetTextMessageDraft("p", 1, &draft));
  EXPECT_STREQ(draft.GetData(), "hello");
  EXPECT_TRUE(store_.SetTextMessageDraft("p", 1, nullptr));
  ASSERT_TRUE(store_.GetTextMessageDraft("p", 1, &draft));
  // A null draft is stored as empty text rather than refusing the call.
  EXPECT_STREQ(draft.GetData(), "");

  CDataBuffer untouched;
  untouched.SetText("keep");
  // Setting a draft on a conversation that does not exist reports true but keeps nothing: the read
  // fails, leaves the buffer's "keep" in place, and no row is made.
  EXPECT_TRUE(store_.SetTextMessageDraft("q", 1, "lost"));
  EXPECT_FALSE(store_.GetTextMessageDraft("q", 1, &untouched));
  EXPECT_STREQ(untouched.GetData(), "keep");
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 1);
}

struct ClearCase {
  const char* name;
  std::vector<int32_t> categories;
  bool result;
  int64_t conversationsLeft;
  int64_t messagesLeft;
};

class ClearConversationsTest : public StoreTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearConversationsTest, DeletesRowsAndMessagesOfTheCategories) {
  // Three conversations "t" in categories 1, 2 and 3 with one message each; category 3 adds a
  // fourth row. For {1, 3} this leaves 1 conversation and 1 message, for {2, 2} it leaves 3 and 2,
  // an empty list returns false and deletes nothing, and unused categories return true with all 4
  // and 3 left.
  for (int32_t category : {1, 2, 3}) SaveReceived("t", category, "{}", 1000);
  const ClearCase& c = GetParam();
  EXPECT_EQ(store_.ClearConversations(c.categories.data(),
                                      static_cast<int32_t>(c.categories.size()), true),
            c.result);
  // Category 3 also keeps the aggregate group conversation.
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), c.conversationsLeft);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), c.messagesLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearConversationsTest,
    ::testing::Values(ClearCase{"OneAndThree", {1, 3}, true, 1, 1},
                      ClearCase{"Nothing", {}, false, 4, 3},
                      ClearCase{"UnusedCategories", {6, 7}, true, 4, 3},
                      ClearCase{"Repeated", {2, 2}, true, 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpkeepTest, StatusIsRecordedOnExistingConversationsOnly) {
  // Without a conversation the status call fails and creates none.
  EXPECT_FALSE(store_.SetConversationStatus("p", 1, 20406, true));
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 0);
  SaveReceived("p", 1, "{}", 1000);
  EXPECT_TRUE(store_.SetConversationStatus("p", 1, 20406, true));
  EXPECT_TRUE(store_.SetConversationStatus("p", 1, 20407, true));
  // A later status replaces the earlier one in the same column.
  EXPECT_EQ(sql().Int("SELECT extra_column1 FROM KVT_CONVERSATION"), 20407);
}

TEST_F(UpkeepTest, RemoveAccountTakesEverythingOfTheAccount) {
  sql().Exec("INSERT INTO KVT_USER(user_id,user_name,category_id) VALUES('acc','A',7)");
  SaveReceived("acc", 7, "{}", 1000, "acc");
  SaveReceived("acc", 1, "{}", 1000, "acc");
  // Only the category 7 conversation, its message and the user row go; the category 1 conversation
  // with the same target stays.
  store_.RemoveAccount("acc", 7, true);
  EXPECT_EQ(sql().Query("SELECT target_id,category_id FROM KVT_CONVERSATION"),
            (Rows{{"acc", "1"}}));
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 1);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_USER"), 0);
}

// --- User rows -----------------------------------------------------------------

TEST_F(UpkeepTest, UserRowsAndThePrivateConversationTitle) {
  CUserRecord ann;
  ann.userId.SetText("ann");
  ann.name.SetText("Ann");
  ann.portraitUri.SetText("http://a");
  EXPECT_TRUE(store_.SetUserInfo("ann", 1, &ann));
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 0);  // none made
  // These columns are set outside SetUserInfo, so the expected row below shows that a later
  // SetUserInfo leaves them alone.
  sql().Exec("UPDATE KVT_USER SET block_push = 100, user_settings = '{}'");

  SaveReceived("ann", 1, "{}", 1000, "ann");
  ann.name.SetText("Anna");
  EXPECT_TRUE(store_.SetUserInfo("ann", 1, &ann));
  EXPECT_EQ(sql().Query("SELECT user_name,portrait_url,block_push,user_settings FROM KVT_USER"),
            (Rows{{"Anna", "http://a", "100", "{}"}}));
  EXPECT_EQ(sql().Text("SELECT conversation_title FROM KVT_CONVERSATION"), "Anna");

  // Another type: the update matches no row, the title still follows.
  CUserRecord nameless;
  nameless.userId.SetText("ann");
  EXPECT_TRUE(store_.SetUserInfo("ann", 7, &nameless));
  EXPECT_EQ(sql().Text("SELECT user_name FROM KVT_USER"), "Anna");
  // nameless carries no name, so the title of the category 1 conversation is emptied even though
  // the call names category 7.
  EXPECT_EQ(sql().Text("SELECT conversation_title FROM KVT_CONVERSATION"), "");

  CUserRecord read;
  ASSERT_TRUE(store_.GetUserInfo("ann", 1, &read));
  EXPECT_STREQ(read.name.GetData(), "Anna");
  EXPECT_EQ(read.blockPush, 100);
  EXPECT_STREQ(read.info.GetData(), "{}");
  CUserRecord other;
  EXPECT_TRUE(store_.GetUserInfo("ann", 7, &other));
  // A category with no user row still returns true, but leaves the record's userId unset; a null
  // id returns false.
  EXPECT_EQ(other.userId.GetData(), nullptr);
  EXPECT_FALSE(store_.GetUserInfo(nullptr, 1, &other));
}

// --- Message field writers -------------------------------------------------------

struct ReadStatusCase {
  int32_t given;
  const char* readStatus;
  const char* unreadMarker;
};

class ReadStatusTest : public StoreTest, public ::testing::WithParamInterface<ReadStatusCase> {};

TEST_P(ReadStatusTest, DerivesTheUnreadMarker) {
  // 4294967297 is 2^32 + 1, which becomes 1 if cut to 32 bits, so a truncated id would miss this
  // row.
  sql().Exec("INSERT INTO KVT_MESSAGE(id,target_id) VALUES(4294967297,'p')");
  EXPECT_TRUE(store_.SetReadStatus(4294967297LL, GetParam().given));
  EXPECT_EQ(sql().Query("SELECT read_status,extra_column1 FROM KVT_MESSAGE"),
            (Rows{{GetParam().readStatus, GetParam().unreadMarker}}));
}

// read_status stores the given value unchanged; the marker is 1 for a positive value and 0 for 0
// or a negative one, so -1 gives 0 and 5 gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, ReadStatusTest,
                         ::testing::Values(ReadStatusCase{1, "1", "1"}, ReadStatusCase{0, "0", "0"},
                                           ReadStatusCase{-1, "-1", "0"},
                                           ReadStatusCase{5, "5", "1"}));

TEST_F(UpkeepTest, FieldWritersAddressSixtyFourBitIds) {
  const int64_t id = 4294967297LL;
  sql().Exec("INSERT INTO KVT_MESSAGE(id,target_id,send_time,send_status) VALUES(4294967297,'p',5,10)");
  // Row 1 is exactly where a truncated 4294967297 would land, so its unchanged values at the end
  // prove the writers used the full id.
  sql().Exec("INSERT INTO KVT_MESSAGE(id,target_id,send_time,send_status) VALUES(1,'p',6,10)");
  // A send time of 0 keeps the stored send_time of 5 and sets status 20; a non-zero time replaces
  // send_time and sets 30.
  EXPECT_TRUE(store_.SetSendResult(id, 0));
  EXPECT_EQ(sql().Query("SELECT send_time,send_status FROM KVT_MESSAGE WHERE id=4294967297"),
            (Rows{{"5", "20"}}));
  EXPECT_TRUE(store_.SetSendResult(id, 5000000000000LL));
  EXPECT_EQ(sql().Query("SELECT send_time,send_status FROM KVT_MESSAGE WHERE id=4294967297"),
            (Rows{{"5000000000000", "30"}}));
  EXPECT_TRUE(store_.SetSendStatus(id, 12345));
  EXPECT_TRUE(store_.SetTextMessageExtra(id, ""));
  // An arbitrary status is stored as given, empty extra text as "", and a null content as NULL,
  // which Query shows as "<null>".
  EXPECT_TRUE(store_.SetMessageContent(id, nullptr));
  EXPECT_EQ(sql().Query("SELECT send_status,extra_content,content FROM KVT_MESSAGE WHERE "
                        "id=4294967297"),
            (Rows{{"12345", "", "<null>"}}));
  EXPECT_EQ(sql().Query("SELECT send_time,send_status FROM KVT_MESSAGE WHERE id=1"),
            (Rows{{"6", "10"}}));
  EXPECT_TRUE(store_.SetSendStatus(777, 30));  // no row: true, nothing changed
}

}  // namespace
}  // namespace KovoCloud::testing_store
