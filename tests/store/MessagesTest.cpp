// Storing messages (time rules, duplicates, conversation upkeep), history,
// deletion and read receipts.
#include <memory>

#include "core/store/Statement.h"
#include "core/transport/CoreTime.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

// Tests how CMessageDatabase::SaveMessage, GetHistoricalMessage, DeleteMessages and the receipt
// calls change the KVT_ tables, reading the rows back through sql(). Table-driven cases fix how
// the stored sender, the unread flag in extra_column1 and the send time follow from a message's
// direction, category and time arguments, and when KVT_CONVERSATION rows appear. HistoryTest saves
// numbered messages, pages back through them and owns each array the store returns. kGroupAll is
// the target id of the single aggregate conversation that category 3 messages share; the checked
// rows give it the title "Group".
constexpr char kGroupAll[] = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";

// One SaveMessage call and the result it must leave. The fields up to createdBefore are inputs,
// and the rest are what the stored row and KVT_CONVERSATION must show. name also becomes the gtest
// case name.
struct SaveCase {
  const char* name;
  const char* target;
  int32_t category;
  const char* sender;
  bool received;
  int64_t sentTime;
  // Only matters when sentTime is 0: the stored time is then kNow minus this delta, so 5000 stores
  // kNow - 5000.
  int64_t timeDelta;
  bool createdBefore;  // the caller's flag before the call
  // Expected:
  const char* storedSender;
  // Expected extra_column1: 0 for a message counted as unread, 1 otherwise. The cases give 1 to
  // outgoing messages and to received category 4 messages.
  int storedCountFlag;
  int64_t storedSentTime;
  bool createdAfter;
  int64_t conversationRows;  // rows of KVT_CONVERSATION afterwards
};

constexpr int64_t kNow = kTestNow;

class SaveMessageCaseTest : public StoreTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveMessageCaseTest, StoresTheRowAndItsConversation) {
  const SaveCase& c = GetParam();
  // A known public-service account of category 7.
  sql().Exec("INSERT INTO KVT_USER(user_id,user_name,category_id) VALUES('acc7','News',7)");
  // The flag starts at the case's own value so a case can see whether SaveMessage changed it;
  // UnknownAccountGetsNoConversation starts it at true and it still reads true afterwards.
  bool created = c.createdBefore;
  const int64_t id = store_.SaveMessage(c.target, c.category, "KV:TxtMsg", c.sender, "{\"t\":1}",
                                        "push", "data", c.received, 0, 30, 0, c.sentTime,
                                        c.timeDelta, &created);
  ASSERT_GT(id, 0);
  // read_status is always expected to be 0, and message_direction mirrors received: 1 for a
  // received message, 0 for a sent one.
  EXPECT_EQ(sql().Query("SELECT target_id,category_id,sender_id,extra_column1,send_time,"
                        "message_direction,read_status,extra_column4,extra_column6 FROM "
                        "KVT_MESSAGE WHERE id=" + std::to_string(id)),
            (Rows{{c.target, std::to_string(c.category), c.storedSender,
                   std::to_string(c.storedCountFlag), std::to_string(c.storedSentTime),
                   c.received ? "1" : "0", "0", "push", "data"}}));
  EXPECT_EQ(created, c.createdAfter);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), c.conversationRows);
}

// Worked times: ZeroTimeIsServerNow passes 0 with delta 5000 and stores kNow - 5000.
// ImplausibleServerTimeTakesLocalClock passes delta kNow - 1000, which would give 1000, and the
// store keeps kNow instead. GivenTimeStoredUnchecked passes 1000 with delta kNow and keeps 1000,
// so the delta is ignored when a time is given. Outgoing messages are stored with sender "me", the
// store's own user, whatever sender was passed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveMessageCaseTest,
    ::testing::Values(
        SaveCase{"ReceivedPrivate", "p", 1, "p", true, 1000, 0, false, "p", 0, 1000, true, 1},
        SaveCase{"OutgoingTakesOwnUser", "p", 1, "mallory", false, 1000, 0, false, "me", 1, 1000,
                 true, 1},
        SaveCase{"ChatRoomNeverUnread", "room", 4, "p", true, 1000, 0, false, "p", 1, 1000, true,
                 1},
        SaveCase{"ZeroTimeIsServerNow", "p", 1, "p", true, 0, 5000, false, "p", 0, kNow - 5000,
                 true, 1},
        SaveCase{"ImplausibleServerTimeTakesLocalClock", "p", 1, "p", true, 0, kNow - 1000,
                 false, "p", 0, kNow, true, 1},
        SaveCase{"GivenTimeStoredUnchecked", "p", 1, "p", true, 1000, kNow, false, "p", 0, 1000,
                 true, 1},
        SaveCase{"UnknownAccountGetsNoConversation", "acc8", 8, "acc8", true, 1000, 0, true,
                 "acc8", 0, 1000, true, 0},
        SaveCase{"KnownAccountConversation", "acc7", 7, "acc7", true, 1000, 0, false, "acc7", 0,
                 1000, true, 1},
        SaveCase{"FirstGroupMessageMakesAggregate", "g1", 3, "p", true, 1000, 0, false, "p", 0,
                 1000, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The title comes from user_name in the KVT_USER row whose user_id matches the target.
TEST_F(StoreTest, AccountConversationTakesTheAccountName) {
  sql().Exec("INSERT INTO KVT_USER(user_id,user_name,category_id) VALUES('acc7','News',7)");
  ASSERT_GT(SaveReceived("acc7", 7, "{}", 1000, "acc7"), 0);
  EXPECT_EQ(sql().Text("SELECT conversation_title FROM KVT_CONVERSATION"), "News");
}

TEST_F(StoreTest, GroupMessagesKeepOneAggregateConversation) {
  bool created = false;
  ASSERT_GT(SaveReceived("g1", 3, "{}", 1000, "p", &created), 0);
  EXPECT_TRUE(created);
  // Both rows get last_time kNow, the local clock, and not the message's sent time 1000. Only the
  // aggregate row has a title.
  EXPECT_EQ(sql().Query("SELECT target_id,conversation_title,last_time FROM KVT_CONVERSATION "
                        "ORDER BY target_id"),
            (Rows{{kGroupAll, "Group", std::to_string(kNow)}, {"g1", "<null>", std::to_string(kNow)}}));
  created = false;
  ASSERT_GT(SaveReceived("g1", 3, "{\"b\":1}", 1001, "p", &created), 0);
  EXPECT_FALSE(created);  // nothing was tried: both rows exist
  // created is still false from the previous call. A new group adds only its own row, so there is
  // still one aggregate row and three rows in all.
  ASSERT_GT(SaveReceived("g2", 3, "{}", 1002, "p", &created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 3);
}

// The duplicate key is target, category, sender, content, sent time and direction, the same six
// fields StoreModel::Save compares in ModelTest.
TEST_F(StoreTest, DuplicatesAreRefusedOnEveryKeyColumn) {
  bool created = false;
  const int64_t first = SaveReceived("p", 1, "{\"a\":1}", 1000, "p", &created);
  ASSERT_GT(first, 0);
  // Set to true before a save that is refused; it still reads true afterwards, so a duplicate does
  // not clear the flag.
  created = true;
  EXPECT_EQ(SaveReceived("p", 1, "{\"a\":1}", 1000, "p", &created), -1);
  EXPECT_TRUE(created);
  // Different in one column each: all stored.
  EXPECT_GT(SaveReceived("p", 1, "{\"a\":1}", 1000, "q"), 0);
  EXPECT_GT(SaveReceived("p", 1, "{\"a\":1}", 1001, "p"), 0);
  EXPECT_GT(SaveReceived("p", 2, "{\"a\":1}", 1000, "p"), 0);
  EXPECT_GT(SaveSent("p", 1, "{\"a\":1}", 1000), 0);  // direction
  // One original plus four variants that each differ in a single key column; the refused duplicate
  // added no row.
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 5);

  bool ignored = false;
  // Without content: equal messages are duplicates too.
  EXPECT_GT(store_.SaveMessage("p", 1, "KV:X", "p", nullptr, nullptr, nullptr, true, 0, 30, 0,
                               2000, 0, &ignored), 0);
  EXPECT_EQ(store_.SaveMessage("p", 1, "KV:X", "p", nullptr, nullptr, nullptr, true, 0, 30, 0,
                               2000, 0, &ignored), -1);
  // Without a sender a message is never a duplicate.
  EXPECT_GT(store_.SaveMessage("p", 1, "KV:X", nullptr, "{}", nullptr, nullptr, true, 0, 30, 0,
                               3000, 0, &ignored), 0);
  EXPECT_GT(store_.SaveMessage("p", 1, "KV:X", nullptr, "{}", nullptr, nullptr, true, 0, 30, 0,
                               3000, 0, &ignored), 0);
  // No target: the insert fails.
  EXPECT_EQ(store_.SaveMessage(nullptr, 1, "KV:X", "p", "{}", nullptr, nullptr, true, 0, 30, 0,
                               4000, 0, &ignored), -1);
}

// Only the first save of a conversation writes its row. The UPDATE plants marker values that a
// second save would visibly overwrite if it touched the row.
TEST_F(StoreTest, SecondMessageLeavesTheConversationRowAlone) {
  ASSERT_GT(SaveReceived("p", 1, "{}", 1000), 0);
  sql().Exec("UPDATE KVT_CONVERSATION SET last_time=5,is_top=1,top_time=6");
  ASSERT_GT(SaveReceived("p", 1, "{\"x\":2}", 2000), 0);
  EXPECT_EQ(sql().Query("SELECT last_time,is_top,top_time,conversation_title FROM KVT_CONVERSATION"),
            (Rows{{"5", "1", "6", "<null>"}}));
}

// --- History -----------------------------------------------------------------

class HistoryTest : public StoreTest {
 protected:
  // Out values from one history read. count starts at -7, a value a successful read never gives,
  // so a test can see whether GetHistoricalMessage wrote it.
  struct Result {
    bool ok = false;
    // Owns the array the store hands back; unique_ptr of an array frees it with delete[].
    std::unique_ptr<CMessageRecord[]> records;
    int32_t count = -7;
    std::vector<int64_t> times() const {
      std::vector<int64_t> out;
      // Checking records keeps times() empty when nothing was returned and count still holds -7.
      for (int32_t i = 0; records && i < count; ++i) out.push_back(records[i].sentTime);
      return out;
    }
  };
  // Forwards the call and takes ownership of the returned array at once, so a failing assertion
  // later in the test still frees it.
  Result Read(const char* target, int32_t category, const char* objectName, int64_t beginId,
              int32_t count) {
    Result result;
    CMessageRecord* records = nullptr;
    result.ok = store_.GetHistoricalMessage(target, category, objectName, beginId, count,
                                            &records, &result.count);
    result.records.reset(records);
    return result;
  }
  // Messages sent at 1000, 1001, ... to `target`; their ids.
  std::vector<int64_t> Fill(const std::string& target, int n, const char* objectName = "KV:TxtMsg") {
    std::vector<int64_t> ids;
    bool ignored = false;
    for (int i = 0; i < n; ++i) {
      // The content changes with i and with the object name, so no two saved messages are
      // duplicates and each one gets an id.
      const std::string content =
          "{\"n\":" + std::to_string(i) + ",\"o\":\"" + objectName + "\"}";
      ids.push_back(store_.SaveMessage(target.c_str(), 1, objectName, "p", content.c_str(),
                                       nullptr, nullptr, true, 0, 30, 0, 1000 + i, 0, &ignored));
    }
    return ids;
  }
};

TEST_F(HistoryTest, PagesNewestFirstBeforeTheGivenMessage) {
  const std::vector<int64_t> ids = Fill("p", 25);
  Fill("other", 3);

  // With beginId -1 the page starts at the newest message. The 25 messages sent at 1000..1024 give
  // 1024 down to 1005 for a count of 20. The three messages to "other" never appear.
  Result newest = Read("p", 1, "", -1, 20);
  ASSERT_TRUE(newest.ok);
  ASSERT_EQ(newest.count, 20);
  EXPECT_EQ(newest.times().front(), 1024);
  EXPECT_EQ(newest.times().back(), 1005);
  EXPECT_EQ(newest.records[0].messageId, ids[24]);

  // Reading before ids[10], which was sent at 1010, returns only older messages: 10 of them,
  // although 20 were asked. A nullptr object name filters nothing, just like "".
  Result page = Read("p", 1, nullptr, ids[10], 20);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.times(), (std::vector<int64_t>{1009, 1008, 1007, 1006, 1005, 1004, 1003, 1002,
                                                1001, 1000}));

  Result all = Read("p", 1, "", -1, -1);  // a negative count is no limit
  EXPECT_EQ(all.count, 25);

  // Nothing found: true, out values untouched.
  const auto expectNothing = [](const Result& none) {
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.count, -7);
    EXPECT_EQ(none.records, nullptr);
  };
  // 999999 is not a stored id, so nothing is returned, even though it is larger than every stored
  // id.
  expectNothing(Read("p", 1, "", 999999, 20));
  expectNothing(Read("p", 1, "", -1, 0));
  expectNothing(Read("nobody", 1, "", -1, 20));
}

TEST_F(HistoryTest, FillsEveryRecordField) {
  bool ignored = false;
  const int64_t id = store_.SaveMessage("p", 1, "KV:TxtMsg", "p", "{\"a\":{\"b\":1}}tail",
                                        "pt", "pd", true, 0, 30, 0, 1000, 0, &ignored);
  ASSERT_TRUE(store_.SetTextMessageExtra(id, "extra"));
  store_.SaveMessage("p", 1, "KV:TxtMsg", "p", nullptr, nullptr, nullptr, false, 0, 10, 0, 999, 0,
                     &ignored);
  Result result = Read("p", 1, "", -1, 10);
  ASSERT_EQ(result.count, 2);
  const CMessageRecord& r = result.records[0];
  EXPECT_STREQ(r.targetId.GetData(), "p");
  EXPECT_STREQ(r.senderUserId.GetData(), "p");
  EXPECT_STREQ(r.objectName.GetData(), "KV:TxtMsg");
  // The text after the closing brace of the JSON object is dropped from content.
  EXPECT_STREQ(r.content.GetData(), "{\"a\":{\"b\":1}}");
  EXPECT_STREQ(r.extra.GetData(), "extra");
  EXPECT_STREQ(r.pushContent.GetData(), "pt");
  EXPECT_STREQ(r.pushData.GetData(), "pd");
  EXPECT_EQ(r.categoryId, 1);
  EXPECT_EQ(r.messageId, id);
  EXPECT_TRUE(r.direction);
  EXPECT_EQ(r.readStatus, 0);
  EXPECT_EQ(r.sentStatus, 30);
  EXPECT_EQ(r.sentTime, 1000);
  // receivedTime is the local clock at save time, not the sent time.
  EXPECT_EQ(r.receivedTime, kNow);
  // The message sent at 999 comes second because results run newest first.
  const CMessageRecord& sent = result.records[1];
  EXPECT_EQ(sent.content.GetData(), nullptr);  // SQL NULL content
  EXPECT_STREQ(sent.senderUserId.GetData(), "me");
  EXPECT_FALSE(sent.direction);
  EXPECT_EQ(sent.sentStatus, 10);
}

TEST_F(HistoryTest, QuotesAndObjectNamesAreData) {
  Fill("o'brien", 3, "KV:It's");
  Fill("o'brien", 2, "KV:TxtMsg");
  Fill("p", 4);
  // Quotes in a target or an object name are matched as plain values: 5 rows match the target and
  // 3 match "KV:It's". The injection strings match nothing and leave count at -7.
  EXPECT_EQ(Read("o'brien", 1, "", -1, 20).count, 5);
  EXPECT_EQ(Read("o'brien", 1, "KV:It's", -1, 20).count, 3);
  EXPECT_EQ(Read("x' OR '1'='1", 1, "", -1, 20).count, -7);
  EXPECT_EQ(Read("p", 1, "x' OR '1'='1", -1, 20).count, -7);
}

TEST_F(HistoryTest, DeleteByIds) {
  const std::vector<int64_t> ids = Fill("p", 4);
  // The last id matches no row and is skipped; the call still returns true.
  const int64_t doomed[] = {ids[1], ids[3], 987654321012LL};
  EXPECT_TRUE(store_.DeleteMessages(doomed, 3));
  EXPECT_EQ(sql().Query("SELECT id FROM KVT_MESSAGE ORDER BY id"),
            (Rows{{std::to_string(ids[0])}, {std::to_string(ids[2])}}));
  const int64_t missing[] = {5};
  EXPECT_TRUE(store_.DeleteMessages(missing, 1));
  // A count of zero is refused with false.
  EXPECT_FALSE(store_.DeleteMessages(missing, 0));
}

// --- Read receipts -------------------------------------------------------------

TEST_F(StoreTest, PendingReceiptsAreListedUntilSent) {
  SaveReceived("p", 1, "{}", 1000);
  SaveReceived("q", 2, "{}", 1000);
  CReceiptRecord* records = nullptr;
  int32_t count = -7;
  // With no receipt marked, the call succeeds and leaves both outputs as they were.
  ASSERT_TRUE(store_.QueryReceiptStatus(&records, &count));
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, -7);

  // A sent time beyond 32 bits must come back unchanged in the record.
  EXPECT_TRUE(store_.SetReceiptStatus("p", 1, 5000000000000LL, "1"));
  EXPECT_TRUE(store_.SetReceiptStatus("q", 2, 7, "1"));
  // Setting "0" afterwards takes q off the pending list, so only p remains listed.
  EXPECT_TRUE(store_.SetReceiptStatus("q", 2, 8, "0"));
  EXPECT_TRUE(store_.SetReceiptStatus("none", 1, 9, "1"));  // no row: nothing made
  ASSERT_TRUE(store_.QueryReceiptStatus(&records, &count));
  std::unique_ptr<CReceiptRecord[]> owned(records);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(records[0].targetId.GetData(), "p");
  EXPECT_EQ(records[0].categoryId, 1);
  EXPECT_EQ(records[0].sentTime, 5000000000000LL);
  // The receipt for "none" created no conversation, so only the two rows from the saves remain.
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 2);
}

TEST_F(StoreTest, ReceiptMarksOnlySentMessagesUpToTheTime) {
  SaveSent("p", 1, "{\"a\":1}", 1000, 10);
  SaveSent("p", 1, "{\"a\":2}", 1001, 20);
  SaveSent("p", 1, "{\"a\":3}", 1002, 30);
  SaveSent("p", 1, "{\"a\":4}", 1003, 30);
  SaveSent("p", 1, "{\"a\":5}", 1004, 30);
  SaveSent("q", 1, "{\"a\":6}", 1000, 30);
  // Only the outgoing messages to p with send status 30 and a send time up to 1003 become 50.
  // Statuses 10 and 20, the message at 1004 and the message to q keep their values.
  EXPECT_TRUE(store_.UpdateMessageReceiptStatus("p", 1, 1003));
  EXPECT_EQ(sql().Query("SELECT target_id,send_time,send_status FROM KVT_MESSAGE ORDER BY id"),
            (Rows{{"p", "1000", "10"}, {"p", "1001", "20"}, {"p", "1002", "50"},
                  {"p", "1003", "50"}, {"p", "1004", "30"}, {"q", "1000", "30"}}));
}

}  // namespace
}  // namespace KovoCloud::testing_store
