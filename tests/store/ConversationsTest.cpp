// Conversation rows and the assembled list and single reads.
#include <memory>

#include "core/transport/CoreTime.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

// Id of the aggregate conversation of category 3. The list is expected to leave it out, yet the
// single read returns it with the title "Group" even though no row exists.
constexpr char kGroupAll[] = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";
constexpr int64_t kNow = kTestNow;

// One listed record flattened to plain values, so a whole list can be compared with a single
// EXPECT_EQ. Summary fills these in list order.
struct Listed {
  std::string target;
  int32_t category;
  int64_t lastMessageId;
  std::string content;
  int32_t blockPush;
};

// A null data pointer becomes "<unset>", so a field the store never filled can be told apart from
// one it set to an empty string. The sender-info check depends on this.
std::string Text(const CDataBuffer& buffer) {
  return buffer.GetData() != nullptr ? buffer.GetData() : "<unset>";
}

class ConversationsTest : public StoreTest {
 protected:
  // The list of the given categories; `count` starts at `start`.
  std::unique_ptr<CConversationRecord[]> List(std::vector<int32_t> categories, int32_t* count,
                                              bool* ok = nullptr) {
    // Stays null when the store hands out no array, so the returned pointer is null in that case,
    // as the empty-category call expects.
    CConversationRecord* records = nullptr;
    const bool result = store_.GetConversationList(
        categories.data(), static_cast<int32_t>(categories.size()), &records, count);
    if (ok != nullptr) *ok = result;
    // The unique_ptr of array type releases the records with delete[] when it goes out of scope.
    return std::unique_ptr<CConversationRecord[]>(records);
  }
  std::vector<Listed> Summary(std::vector<int32_t> categories) {
    // Starts at zero because the list adds its rows to the caller's value rather than overwriting
    // it.
    int32_t count = 0;
    auto records = List(categories, &count);
    std::vector<Listed> out;
    for (int32_t i = 0; i < count; ++i) {
      const CConversationRecord& r = records[i];
      out.push_back({Text(r.targetId), r.categoryId, r.lastMessage.messageId,
                     Text(r.lastMessage.content), r.blockPush});
    }
    return out;
  }
  // Only the target ids, in list order, for the tests about ordering and filtering.
  std::vector<std::string> Targets(std::vector<int32_t> categories) {
    std::vector<std::string> out;
    for (const Listed& l : Summary(categories)) out.push_back(l.target);
    return out;
  }
};

TEST_F(ConversationsTest, RowOperations) {
  EXPECT_TRUE(store_.CreateConversation("p", 1, true));
  // A second create with the same target and category returns false, and so does a null target.
  EXPECT_FALSE(store_.CreateConversation("p", 1, true));
  EXPECT_FALSE(store_.CreateConversation(nullptr, 1, true));
  EXPECT_TRUE(store_.CreateConversation("p", 2, true));  // the category is part of the key
  // Setting a title creates the missing row for q, while for p it updates the row that already
  // exists.
  EXPECT_TRUE(store_.SetConversationTitle("q", 1, "Q", true));
  EXPECT_TRUE(store_.SetConversationTitle("p", 1, "P", true));
  // New rows take last_time from the test clock (kNow) and is_top 0. A row that was never given a
  // title keeps NULL, which the query shows as "<null>".
  EXPECT_EQ(sql().Query("SELECT target_id,category_id,conversation_title,last_time,is_top FROM "
                        "KVT_CONVERSATION ORDER BY target_id,category_id"),
            (Rows{{"p", "1", "P", std::to_string(kNow), "0"},
                  {"p", "2", "<null>", std::to_string(kNow), "0"},
                  {"q", "1", "Q", std::to_string(kNow), "0"}}));

  // The user row is in category 7: category 0 finds it whatever its category, while a different
  // non-zero category (8) does not.
  sql().Exec("INSERT INTO KVT_USER(user_id,category_id) VALUES('acc',7)");
  EXPECT_TRUE(store_.IsUserExist("acc", 0, true));
  EXPECT_TRUE(store_.IsUserExist("acc", 7, true));
  EXPECT_FALSE(store_.IsUserExist("acc", 8, true));
  // An id shaped to widen a condition still finds no row.
  EXPECT_FALSE(store_.IsUserExist("x' OR '1'='1", 0, true));
}

TEST_F(ConversationsTest, ListOrdersPinnedFirstThenNewest) {
  // 7 * 86400000 ms is seven days back, yet as a pinned row it still ranks above every unpinned
  // one.
  SaveReceived("old_pinned", 1, "{}", kNow - 7 * 86400000LL);
  SaveReceived("fresh", 1, "{}", kNow - 60000);
  SaveReceived("older", 1, "{}", kNow - 120000);
  store_.CreateConversation("empty_pinned", 1, true);  // last_time = now
  store_.CreateConversation("empty_old", 1, true);
  // last_time 5 is older than any message time here, so empty_old ends up last.
  sql().Exec("UPDATE KVT_CONVERSATION SET last_time = 5 WHERE target_id = 'empty_old'");
  sql().Exec("UPDATE KVT_CONVERSATION SET is_top = 1 WHERE target_id LIKE '%pinned'");
  // NULL last_time ranks as the moment of the read.
  sql().Exec("INSERT INTO KVT_CONVERSATION(target_id,category_id) VALUES('null_time',2)");
  // With the clock at kNow - 30000, null_time ranks between the pinned rows and fresh (kNow -
  // 60000), then older (kNow - 120000), then empty_old (5).
  SetClockForTesting([] { return kNow - 30000; });
  EXPECT_EQ(Targets({1, 2}), (std::vector<std::string>{"empty_pinned", "old_pinned", "null_time",
                                                       "fresh", "older", "empty_old"}));
}

TEST_F(ConversationsTest, RecordCarriesRowLastMessageSenderAndCounts) {
  sql().Exec("INSERT INTO KVT_USER(user_id,user_name,portrait_url,user_settings) "
             "VALUES('ann','Ann','http://a','{\"k\":1}junk')");
  // The two received messages are the unread ones, so the expected unread count is 2. The sent one
  // does not count.
  SaveReceived("ann", 1, "{\"m\":1}", 1000, "ann");
  SaveReceived("ann", 1, "{\"m\":2}tail", 1001, "ann");
  SaveSent("ann", 1, "{\"m\":3}", 900);  // stored last, sent earliest
  sql().Exec("UPDATE KVT_CONVERSATION SET conversation_title='T',draft_message='D',"
             "extra_column1=20406");

  // Starts at 5 to show that the list adds its one row to it: 5 + 1 gives 6.
  int32_t count = 5;
  auto records = List({1}, &count);
  ASSERT_EQ(count, 6);  // added to the caller's value
  const CConversationRecord& r = records[0];
  EXPECT_EQ(Text(r.targetId), "ann");
  EXPECT_EQ(Text(r.title), "T");
  EXPECT_EQ(Text(r.draft), "D");
  EXPECT_EQ(r.refusalStatus, 20406);
  EXPECT_EQ(r.unreadCount, 2);
  // lastTime comes from the conversation row (kNow), not from any message's send time.
  EXPECT_EQ(r.lastTime, kNow);
  // The list takes the last stored message; its sender is the own user.
  EXPECT_EQ(Text(r.lastMessage.content), "{\"m\":3}");
  EXPECT_EQ(Text(r.lastMessage.senderUserId), "me");
  EXPECT_FALSE(r.lastMessage.direction);
  EXPECT_EQ(r.lastMessage.sentTime, 900);
  // The sender of the last message is "me", who has no user row here, so the name is empty rather
  // than unset.
  EXPECT_EQ(Text(r.sender.name), "");

  // The single read takes the latest sent one, and gives the same status.
  CConversationRecord one;
  ASSERT_TRUE(store_.GetConversation("ann", 1, &one));
  // The trailing "tail" stored after the JSON object is dropped on read.
  EXPECT_EQ(Text(one.lastMessage.content), "{\"m\":2}");
  EXPECT_EQ(Text(one.sender.name), "Ann");
  EXPECT_EQ(Text(one.sender.portraitUri), "http://a");
  EXPECT_EQ(Text(one.sender.info), "<unset>");  // only the list reads settings
  EXPECT_EQ(one.refusalStatus, 20406);
  EXPECT_EQ(one.lastMessage.sentTime, 1001);
  EXPECT_TRUE(one.lastMessage.direction);

  // A newer received message from ann becomes the last stored one, so the list now reads ann's
  // settings.
  SaveReceived("ann", 1, "{\"m\":4}", 2000, "ann");
  records = List({1}, &count);
  // The settings keep only the leading JSON object, and the trailing "junk" is cut off.
  EXPECT_EQ(Text(records[0].sender.info), "{\"k\":1}");
}

TEST_F(ConversationsTest, ConversationWithoutMessagesReportsItsOwnTime) {
  store_.CreateConversation("p", 1, true);
  int32_t count = 0;
  auto records = List({1}, &count);
  ASSERT_EQ(count, 1);
  // With no messages, the message id reads -1 and the send time falls back to the row's own
  // last_time.
  EXPECT_EQ(records[0].lastMessage.messageId, -1);
  EXPECT_EQ(records[0].lastMessage.sentTime, kNow);
  EXPECT_EQ(records[0].lastMessage.sentStatus, 0);
  EXPECT_EQ(Text(records[0].sender.userId), "");
}

TEST_F(ConversationsTest, OnlyConversationsWithRowsAreListedAndTheAggregateNever) {
  SaveReceived("g", 3, "{}", 1000);
  SaveReceived("p", 1, "{}", 1000);
  // p's message stays, but with its conversation row gone p is not listed.
  sql().Exec("DELETE FROM KVT_CONVERSATION WHERE target_id = 'p'");
  EXPECT_EQ(Targets({1, 3}), (std::vector<std::string>{"g"}));
  CConversationRecord aggregate;
  ASSERT_TRUE(store_.GetConversation(kGroupAll, 3, &aggregate));
  EXPECT_EQ(Text(aggregate.title), "Group");

  int32_t count = 0;
  bool ok = true;
  // Category 6 yields false, a count of 0 and a non-null array.
  auto none = List({6}, &count, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(none, nullptr);  // an empty array is still handed out
  EXPECT_EQ(count, 0);
  // An empty category list is refused outright, and no array is handed out.
  auto refused = List({}, &count, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(refused, nullptr);
  CConversationRecord missing;
  EXPECT_FALSE(store_.GetConversation("nobody", 1, &missing));
}

TEST_F(ConversationsTest, BlockPushReadsOneAsZero) {
  // The ids include a quote, and each target is also the sender.
  for (const char* target : {"u1", "u100", "u'q"}) SaveReceived(target, 1, "{}", 1000, target);
  SaveReceived("g1", 3, "{}", 1001);
  SaveReceived("g100", 2, "{}", 1002);
  // Stored 1 reads back as 0, while 100 passes through unchanged, for users and groups alike.
  sql().Exec("INSERT INTO KVT_USER(user_id,block_push) VALUES('u1',1),('u100',100),('u''q',100)");
  sql().Exec("INSERT INTO KVT_GROUP(group_id,category_id,block_push) VALUES('g1',3,1),"
             "('g100',2,100)");
  std::map<std::string, int32_t> flags;
  for (const Listed& l : Summary({1, 2, 3})) flags[l.target] = l.blockPush;
  EXPECT_EQ(flags, (std::map<std::string, int32_t>{
                       {"u1", 0}, {"u100", 100}, {"u'q", 100}, {"g1", 0}, {"g100", 100}}));
}

TEST_F(ConversationsTest, QuotedIdsKeepTheFollowUpReadsWorking) {
  sql().Exec("INSERT INTO KVT_USER(user_id,user_name) VALUES('o''neil','ONeil')");
  // Sent at 1000, before the odd id at 1001, so it lands second in the newest-first list.
  SaveReceived("o'neil", 1, "{\"q\":1}", 1000, "o'neil");
  SaveReceived("x') OR 1=1 --", 1, "{\"q\":2}", 1001, "x') OR 1=1 --");
  int32_t count = 0;
  auto records = List({1}, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Text(records[1].targetId), "o'neil");
  EXPECT_EQ(Text(records[1].sender.name), "ONeil");
  EXPECT_EQ(Text(records[1].lastMessage.content), "{\"q\":1}");
  // The odd id has no user row, so its sender name is empty. Its content still matches, so the
  // lookup kept the two apart.
  EXPECT_EQ(Text(records[0].sender.name), "");
  EXPECT_EQ(Text(records[0].lastMessage.content), "{\"q\":2}");
}

TEST_F(ConversationsTest, SenderLookupsSpanSeveralBatches) {
  // More senders than one bound statement takes: every batch must be read.
  constexpr int kSenders = 1203;
  std::string users = "INSERT INTO KVT_USER(user_id,user_name) VALUES";
  for (int i = 0; i < kSenders; ++i) {
    const std::string id = "s" + std::to_string(i);
    SaveReceived(id, 1, "{}", 1000 + i, id);
    // Builds a single multi-row insert so that every sender has a user named "name <id>".
    users += (i == 0 ? "('" : ",('") + id + "','name " + id + "')";
  }
  sql().Exec(users);
  int32_t count = 0;
  auto records = List({1}, &count);
  ASSERT_EQ(count, kSenders);
  for (int32_t i = 0; i < count; ++i) {
    // Every record must carry its own sender's name, so a batch that was skipped would show up
    // here as a mismatch.
    EXPECT_EQ(Text(records[i].sender.name), "name " + Text(records[i].targetId));
  }
}

}  // namespace
}  // namespace KovoCloud::testing_store
