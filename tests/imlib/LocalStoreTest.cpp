// Local conversations and messages through the facade over the real core
// and store (connected to the loopback server so that the user's store is
// open): what each operation answers, what it leaves in the store, the
// notifications and watch-kit calls it makes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KovoIMLib/KVIMClientReceiveMessageDelegate.h"
#include "KovoIMLib/KVMessage/KVConversation.h"
#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "core/store/CMessageDatabase.h"
#include "tests/imlib/OperationsFixture.h"

namespace imlib_test {
namespace {

std::shared_ptr<KVTextMessage> Text(const std::string& text) {
  return KVTextMessage::messageWithContent(text);
}

std::string TextOf(const std::shared_ptr<KVMessageContent>& content) {
  auto text = std::dynamic_pointer_cast<KVTextMessage>(content);
  return text ? text->content.value_or("-") : "<not text>";
}

class WatchRecorder : public KVWatchKitStatusDelegate {
 public:
  void notifyWatchKitDeleteMessages(const std::vector<int64_t>& ids) override {
    heard.add("delete " + std::to_string(ids.size()));
  }
  void notifyWatchKitClearMessages(uint64_t type, const std::string& id) override {
    heard.add("clear " + std::to_string(type) + " " + id);
  }
  void notifyWatchKitClearUnReadStatus(uint64_t type, const std::string& id) override {
    heard.add("unread " + std::to_string(type) + " " + id);
  }
  void notifyWatchKitClearConversations(const std::vector<uint64_t>& types) override {
    heard.add("conversations " + std::to_string(types.size()));
  }
  Heard<std::string> heard;
};

class LocalStoreTest : public OperationsTest {
 protected:
  // A message received from `from` in the conversation, stored by the core
  // as it arrives.
  void Receive(const std::string& from, int type, const std::string& group,
               const std::string& text, int64_t time) {
    const size_t before = receiver_->heard.size();
    const std::string body = bodies_.Down(from, type, group, "KV:TxtMsg",
                                          "{\"content\":\"" + text + "\"}", time);
    static uint16_t id = 0;
    ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Bytes(body), ++id));
    ASSERT_TRUE(Pump([&] { return receiver_->heard.size() > before; }));
  }
  int64_t Insert(KVIMClient& client, uint64_t type, const std::string& target,
                 const std::string& text) {
    return client.insertMessage(type, target, std::nullopt, 30, Text(text))->messageId;
  }
  // Signs another user in, whose store then holds `received` messages from
  // "peer" and `own` messages of theirs to "peer", sent; their id.
  std::string AnotherUserWithRows(KVIMClient& client, int received, int own) {
    const std::string other = me_ + "-other";
    server_.SetConnAck(0, other);
    Connect(client, "token-" + other);
    for (int i = 0; i < received; ++i) {
      Receive("peer", 1, "", "b-received" + std::to_string(i), 1600000000001 + i);
    }
    for (int i = 0; i < own; ++i) {
      EXPECT_GT(Insert(client, 1, "peer", "b-own" + std::to_string(i)), 0);
    }
    return other;
  }
  // The rows of the private conversation with "peer" and the private
  // conversations of the store open, as text.
  static std::string OpenStoreText() {
    using KovoCloud::testing::TextOf;
    std::string text;
    KovoCloud::CMessageRecord* records = nullptr;
    int32_t count = 0;
    GetHistoryMessagesEx("peer", 1, "", -1, 1000, &records, &count);
    for (int32_t i = 0; i < count; ++i) {
      const KovoCloud::CMessageRecord& r = records[i];
      text += std::to_string(r.messageId) + " sent " + std::to_string(r.sentStatus) + " read " +
              std::to_string(r.readStatus) + " extra " + TextOf(r.extra) + " " + TextOf(r.content) +
              "\n";
    }
    delete[] records;
    KovoCloud::CConversationRecord* conversations = nullptr;
    count = 0;
    const int32_t types[] = {1};
    GetConversationListEx(types, 1, &conversations, &count);
    for (int32_t i = 0; i < count; ++i) {
      const KovoCloud::CConversationRecord& c = conversations[i];
      text += "conversation " + TextOf(c.targetId) + " top " + std::to_string(c.isTop) +
              " unread " + std::to_string(c.unreadCount) + " draft " + TextOf(c.draft) + "\n";
    }
    delete[] conversations;
    return text;
  }
};

TEST_F(LocalStoreTest, ConversationListPinnedFirstThenNewestWithTheirLastMessages) {
  KVIMClient& client = StartClient();
  KovoCloud::CMessageDatabase::GetInstance()->Close();  // an earlier test's user may have left it open
  // Without a store: an empty list, not none.
  std::optional<KVIMClient::ConversationList> closed = client.getConversationList({1, 2, 3});
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->empty());
  Connect(client, "token-" + me_);

  ASSERT_GT(Insert(client, 1, "p1", "first"), 0);
  Receive("boss", 3, "g1", "group", 1600000000001);  // older than anything stored here
  ASSERT_GT(SaveMessage("p2", 1, "X:Unknown", me_.c_str(), "{\"k\":\"v\"}", "", ""), 0);
  ASSERT_GT(Insert(client, 4, "r1", "room"), 0);
  ASSERT_TRUE(client.setConversationToTop(1, "p1", true));

  std::optional<KVIMClient::ConversationList> list = client.getConversationList({1, 3});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]->targetId, "p1");
  EXPECT_TRUE((*list)[0]->isTop);
  EXPECT_EQ(TextOf((*list)[0]->lastestMessage), "first");
  EXPECT_EQ((*list)[0]->objectName, "KV:TxtMsg");
  EXPECT_EQ((*list)[0]->senderUserId, me_);
  EXPECT_EQ((*list)[1]->targetId, "p2");
  EXPECT_EQ((*list)[1]->lastestMessage, nullptr);  // its object name is not registered
  ASSERT_TRUE((*list)[1]->jsonDict);
  EXPECT_EQ(*(*list)[1]->jsonDict, (kovo::Json{{"k", "v"}}));
  EXPECT_EQ((*list)[2]->targetId, "g1");
  EXPECT_EQ((*list)[2]->conversationType, 3u);

  std::shared_ptr<KVConversation> one = client.getConversation(3, "g1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(TextOf(one->lastestMessage), "group");
  EXPECT_GT(one->lastestMessageId, 0);
  EXPECT_EQ(one->senderUserId, "boss");
  EXPECT_EQ(one->unreadMessageCount, 1);
  EXPECT_EQ(client.getConversation(3, "nope"), nullptr);
  EXPECT_EQ(client.getConversation(3, ""), nullptr);

  // Lists that cannot be taken.
  EXPECT_EQ(client.getConversationList({}), std::nullopt);
  EXPECT_TRUE(LogHas("param conversationTypeList is empty"));
  EXPECT_EQ(client.getConversationList(std::vector<uint64_t>(301, 1)), std::nullopt);
  EXPECT_TRUE(client.getConversationList(std::vector<uint64_t>(300, 1)).has_value());

  ASSERT_TRUE(client.removeConversation(1, "p2"));
  EXPECT_EQ(client.getConversation(1, "p2"), nullptr);
  EXPECT_FALSE(client.removeConversation(1, ""));
  EXPECT_FALSE(client.setConversationToTop(1, "", true));
}

TEST_F(LocalStoreTest, UnreadCountsFollowReceivedMessages) {
  KVIMClient& client = Connected();
  auto watch = std::make_shared<WatchRecorder>();
  client.setWatchKitStatusDelegate(watch);
  Receive("peer", 1, "", "a", 1700000000001);
  Receive("peer", 1, "", "b", 1700000000002);
  Receive("boss", 3, "g1", "c", 1700000000003);
  EXPECT_EQ(client.getTotalUnreadCount(), 3);
  EXPECT_EQ(client.getUnreadCount(1, "peer"), 2);
  EXPECT_EQ(client.getUnreadCount(3, "g1"), 1);
  EXPECT_EQ(client.getUnreadCount({1}), 2);
  EXPECT_EQ(client.getUnreadCount({1, 3}), 3);
  EXPECT_EQ(client.getUnreadCount(1, ""), 0);
  EXPECT_EQ(client.getUnreadCount(std::vector<uint64_t>{}), 0);
  EXPECT_EQ(client.getUnreadCount(std::vector<uint64_t>(301, 1)), 0);

  ASSERT_TRUE(client.clearMessagesUnreadStatus(1, "peer"));
  EXPECT_EQ(client.getUnreadCount(1, "peer"), 0);
  EXPECT_EQ(client.getTotalUnreadCount(), 1);
  EXPECT_EQ(watch->heard.values(), std::vector<std::string>{"unread 1 peer"});
  EXPECT_FALSE(client.clearMessagesUnreadStatus(1, ""));
  client.setWatchKitStatusDelegate(nullptr);
}

TEST_F(LocalStoreTest, HistoryIsNewestFirstAndLeavesOutMessagesWithoutContent) {
  KVIMClient& client = Connected();
  // Received messages carry the server's times, so their order is fixed
  // (the test server's clock stands still, and local send times follow it).
  for (int i = 0; i < 5; ++i) Receive("peer", 1, "", "m" + std::to_string(i), 1600000000001 + i);
  std::optional<KVIMClient::MessageList> latest = client.getLatestMessages(1, "peer", 3);
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->size(), 3u);
  EXPECT_EQ(TextOf((*latest)[0]->content), "m4");
  EXPECT_EQ(TextOf((*latest)[2]->content), "m2");
  EXPECT_EQ((*latest)[0]->messageDirection, 2u);
  EXPECT_EQ((*latest)[0]->sentTime, 1600000000005);

  std::optional<KVIMClient::MessageList> older =
      client.getHistoryMessages(1, "peer", (*latest)[2]->messageId, 10);
  ASSERT_TRUE(older);
  ASSERT_EQ(older->size(), 2u);
  EXPECT_EQ(TextOf((*older)[0]->content), "m1");

  EXPECT_EQ(client.getHistoryMessages(1, "peer", -2, 10), std::nullopt);
  EXPECT_EQ(client.getLatestMessages(1, "peer", 0), std::nullopt);
  EXPECT_EQ(client.getLatestMessages(1, "", 5), std::nullopt);

  // Stored later: one without a content text (left out) and one with an
  // unknown object name (present, without content).
  ASSERT_GT(SaveMessage("peer", 1, "KV:TxtMsg", me_.c_str(), nullptr, "", ""), 0);
  ASSERT_GT(SaveMessage("peer", 1, "X:Unknown", me_.c_str(), "{}", "", ""), 0);
  latest = client.getLatestMessages(1, "peer", 10);
  ASSERT_EQ(latest->size(), 6u);
  EXPECT_EQ((*latest)[0]->objectName, "X:Unknown");
  EXPECT_EQ((*latest)[0]->content, nullptr);
  EXPECT_EQ(TextOf((*latest)[1]->content), "m4");
}

TEST_F(LocalStoreTest, FieldsDraftsDeletesAndClears) {
  KVIMClient& client = Connected();
  auto watch = std::make_shared<WatchRecorder>();
  client.setWatchKitStatusDelegate(watch);
  std::vector<kovo::Json> cleared;
  auto token = kovo::NotificationCenter::defaultCenter().addObserver(
      "KNotificationclearTheConversationMessages", nullptr,
      [&](const kovo::Notification& n) { cleared.push_back(n.userInfo); });

  const int64_t id = Insert(client, 1, "peer", "x");
  ASSERT_TRUE(client.setMessageExtra(id, "note"));
  EXPECT_FALSE(client.setMessageExtra(id, ""));
  EXPECT_FALSE(client.setMessageExtra(0, "note"));
  ASSERT_TRUE(client.setMessageReceivedStatus(id, 1));
  ASSERT_TRUE(client.setMessageSentStatus(id, 50));
  EXPECT_FALSE(client.setMessageSentStatus(-1, 50));
  std::optional<KVIMClient::MessageList> read = client.getLatestMessages(1, "peer", 1);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0]->extra, "note");
  EXPECT_EQ((*read)[0]->receivedStatus, 1u);
  EXPECT_EQ((*read)[0]->sentStatus, 50u);
  EXPECT_EQ(client.getMessageSendTime(id), (*read)[0]->sentTime);

  // Drafts: none for a missing conversation and for an empty draft.
  EXPECT_EQ(client.getTextMessageDraft(1, "nobody"), std::nullopt);
  ASSERT_TRUE(client.saveTextMessageDraft(1, "peer", "half a thought"));
  EXPECT_EQ(client.getTextMessageDraft(1, "peer"), "half a thought");
  ASSERT_TRUE(client.clearTextMessageDraft(1, "peer"));
  EXPECT_EQ(client.getTextMessageDraft(1, "peer"), std::nullopt);
  ASSERT_TRUE(client.saveTextMessageDraft(1, "peer", std::nullopt));
  EXPECT_EQ(client.getTextMessageDraft(1, "peer"), std::nullopt);

  Insert(client, 1, "peer", "y");
  EXPECT_FALSE(client.deleteMessages({}));
  ASSERT_TRUE(client.deleteMessages({id}));
  EXPECT_EQ(client.getLatestMessages(1, "peer", 10)->size(), 1u);

  ASSERT_TRUE(client.clearMessages(1, "peer"));
  EXPECT_TRUE(client.getLatestMessages(1, "peer", 10)->empty());
  EXPECT_FALSE(client.clearMessages(1, ""));
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0], (kovo::Json{{"conversationType", 1}, {"targetId", "peer"}}));

  Insert(client, 2, "d1", "z");
  Insert(client, 3, "g1", "z");
  EXPECT_FALSE(client.clearConversations({}));
  EXPECT_FALSE(client.clearConversations(std::vector<uint64_t>(301, 2)));
  ASSERT_TRUE(client.clearConversations({2}));
  EXPECT_EQ(client.getConversation(2, "d1"), nullptr);
  EXPECT_NE(client.getConversation(3, "g1"), nullptr);

  EXPECT_EQ(watch->heard.values(),
            (std::vector<std::string>{"delete 1", "clear 1 peer", "conversations 1"}));
  kovo::NotificationCenter::defaultCenter().removeObserver(token);
  client.setWatchKitStatusDelegate(nullptr);
}

TEST_F(LocalStoreTest, InsertedMessagesAreStoredOnlyWhenTheirContentAsks) {
  KVIMClient& client = Connected();
  std::shared_ptr<KVMessage> kept =
      client.insertMessage(1, "peer", std::nullopt, 30, Text("kept"));
  EXPECT_GT(kept->messageId, 0);
  EXPECT_EQ(kept->senderUserId, me_);
  EXPECT_EQ(kept->sentStatus, 30u);
  std::shared_ptr<KVMessage> notKept = client.insertMessage(
      1, "peer", "other", 30, KVHasReadNotificationMessage::notificationWithLastMessageSendTime(5));
  EXPECT_EQ(notKept->messageId, 0);
  EXPECT_EQ(notKept->senderUserId, "other");
  EXPECT_EQ(client.getLatestMessages(1, "peer", 10)->size(), 1u);
}

// The application's store calls while another user's store is open: that
// user's login, with a token the core keeps no login for, opened it as it
// was answered, while the user line, held by a slow receive delegate, has
// not told the switch yet, so the library still names the first user.
// Made with the first user's own message ids and conversation, none reads
// or changes the other user's rows: each answers as with the store closed.
TEST_F(LocalStoreTest, CallsWhileAnotherUsersStoreIsOpenNeitherReadNorChangeIt) {
  KVIMClient& client = StartClient();
  const std::string other = AnotherUserWithRows(client, 2, 5);
  ASSERT_TRUE(client.saveTextMessageDraft(1, "peer", "b-draft"));
  server_.SetConnAck(0, me_);
  Connect(client, "token-" + me_);
  const int64_t mine = Insert(client, 1, "peer", "a-own");
  ASSERT_GT(mine, 0);

  ASSERT_NO_FATAL_FAILURE(OpenAnotherUsersStoreWhileNamed(client, other, "token-again-" + other));
  const std::string untouched = OpenStoreText();
  ASSERT_NE(untouched.find("b-received0"), std::string::npos) << untouched;

  const auto said = [](bool yes) { return std::string(yes ? "YES" : "NO"); };
  const auto inserted = [&](const std::optional<std::string>& sender) {
    return std::to_string(client.insertMessage(1, "peer", sender, 30, Text("a-inserted"))->messageId);
  };
  const auto count = [](const std::optional<KVIMClient::MessageList>& list) {
    return list ? std::to_string(list->size()) : "none";
  };
  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string answer;
  };
  const Case cases[] = {
      {"insertMessage as the user", [&] { return inserted(me_); }, "-1"},
      {"insertMessage with no sender", [&] { return inserted(std::nullopt); }, "-1"},
      {"insertMessage from another sender", [&] { return inserted("someone"); }, "-1"},
      {"deleteMessages", [&] { return said(client.deleteMessages({mine})); }, "NO"},
      {"clearMessages", [&] { return said(client.clearMessages(1, "peer")); }, "NO"},
      {"removeConversation", [&] { return said(client.removeConversation(1, "peer")); }, "NO"},
      {"clearMessagesUnreadStatus", [&] { return said(client.clearMessagesUnreadStatus(1, "peer")); },
       "NO"},
      {"clearConversations", [&] { return said(client.clearConversations({1})); }, "NO"},
      {"setConversationToTop", [&] { return said(client.setConversationToTop(1, "peer", true)); },
       "NO"},
      {"setMessageExtra", [&] { return said(client.setMessageExtra(mine, "a-extra")); }, "NO"},
      {"setMessageReceivedStatus", [&] { return said(client.setMessageReceivedStatus(mine, 1)); },
       "NO"},
      {"setMessageSentStatus", [&] { return said(client.setMessageSentStatus(mine, 20)); }, "NO"},
      {"saveTextMessageDraft", [&] { return said(client.saveTextMessageDraft(1, "peer", "a-draft")); },
       "NO"},
      {"clearTextMessageDraft", [&] { return said(client.clearTextMessageDraft(1, "peer")); }, "NO"},
      {"getTextMessageDraft",
       [&] { return client.getTextMessageDraft(1, "peer").value_or("none"); }, "none"},
      {"getHistoryMessages", [&] { return count(client.getHistoryMessages(1, "peer", -1, 50)); }, "0"},
      {"getLatestMessages", [&] { return count(client.getLatestMessages(1, "peer", 50)); }, "0"},
      {"getConversationList",
       [&] {
         std::optional<KVIMClient::ConversationList> list = client.getConversationList({1});
         return list ? std::to_string(list->size()) : "none";
       },
       "0"},
      {"getConversation",
       [&] { return std::string(client.getConversation(1, "peer") ? "found" : "none"); }, "none"},
      {"getTotalUnreadCount", [&] { return std::to_string(client.getTotalUnreadCount()); }, "-1"},
      {"getUnreadCount of the conversation",
       [&] { return std::to_string(client.getUnreadCount(1, "peer")); }, "-1"},
      {"getUnreadCount of the type", [&] { return std::to_string(client.getUnreadCount({1})); }, "0"},
      {"getMessageSendTime", [&] { return std::to_string(client.getMessageSendTime(mine)); }, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.answer);
    EXPECT_EQ(OpenStoreText(), untouched);
  }
  LetTheUserLineGo(client);
}

// A receive delegate that, handed its first message, runs `step` with it
// from inside the call.
struct ReceiverCalling : KVIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<KVMessage>& message, int32_t,
                  const std::shared_ptr<void>&) override {
    if (step) std::exchange(step, nullptr)(*message);
  }
  std::function<void(const KVMessage&)> step;
};

// The receive delegate's store calls for the message it is handed act in
// the store of the user it came for: once the application has begun
// another user's stored login from inside the call (the library names
// them at once, and the core opens their store), they read and change
// nothing, however the message's row and conversation match rows of theirs.
TEST_F(LocalStoreTest, TheReceiveDelegatesCallsAfterAnotherUsersLoginBeganLeaveTheirRowsAlone) {
  KVIMClient& client = StartClient();
  const std::string other = AnotherUserWithRows(client, 3, 0);
  const std::string untouched = OpenStoreText();
  ASSERT_NE(untouched.find("unread 3"), std::string::npos) << untouched;
  server_.SetConnAck(0, me_);
  Connect(client, "token-" + me_);

  auto calling = std::make_shared<ReceiverCalling>();
  auto switched = std::make_shared<std::atomic<bool>>(false);
  Heard<std::string> answers;
  calling->step = [&](const KVMessage& message) {
    server_.SetConnAck(0, other);
    client.connectWithToken("token-" + other, [switched](const std::string&) { *switched = true; },
                            nullptr, nullptr);
    const auto said = [](bool yes) { return std::string(yes ? "YES" : "NO"); };
    answers.add("row " + std::to_string(message.messageId));
    answers.add(said(client.setMessageExtra(message.messageId, "a-extra")));
    answers.add(said(client.setMessageReceivedStatus(message.messageId, 1)));
    answers.add(said(client.clearMessagesUnreadStatus(1, "peer")));
  };
  client.setReceiveMessageDelegate(calling, {});
  const std::string body =
      bodies_.Down("peer", 1, "", "KV:TxtMsg", R"({"content":"a-received"})", 1600000000009);
  ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Bytes(body), 99));
  ASSERT_TRUE(Pump([&] { return switched->load() && answers.size() == 4; }));
  ASSERT_TRUE(KovoCloud::CMessageDatabase::GetInstance()->IsOpenFor(other));
  EXPECT_EQ(answers.values(), (std::vector<std::string>{"row 1", "NO", "NO", "NO"}));
  EXPECT_EQ(OpenStoreText(), untouched);
  client.setReceiveMessageDelegate(receiver_, {});
}

// The receive delegate's reply and read receipt for the message it is
// handed are the user's it came for: once another user's stored login has
// begun from inside the call (after a sign-out, or not), the reply's error
// block hears 30001 once, nothing goes out, and none of that user's rows
// (their own sent messages among them) is written or changed.
TEST_F(LocalStoreTest, TheReceiveDelegatesReplyAndReceiptAfterAnotherUsersLoginBeganAreRefused) {
  KVIMClient& client = StartClient();
  const std::string other = AnotherUserWithRows(client, 1, 2);
  const std::string untouched = OpenStoreText();
  const struct {
    const char* name;
    bool signOutFirst;
  } cases[] = {{"another user's login", false}, {"a sign-out, then another user's login", true}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetConnAck(0, me_);
    Connect(client, "token-" + me_);
    auto calling = std::make_shared<ReceiverCalling>();
    auto switched = std::make_shared<std::atomic<bool>>(false);
    Heard<std::string> answers;
    calling->step = [&](const KVMessage&) {
      if (c.signOutFirst) client.logout();
      server_.SetConnAck(0, other);
      client.connectWithToken("token-" + other,
                              [switched](const std::string&) { *switched = true; }, nullptr,
                              nullptr);
      client.sendMessage(
          1, "peer", Text("a-reply"), std::nullopt, std::nullopt,
          [&](int64_t id) { answers.add("sent " + std::to_string(id)); },
          [&](KVErrorCode code, int64_t id) {
            answers.add("error " + std::to_string(code) + " " + std::to_string(id));
          });
      client.sendReceiptMessage(1, "peer", 1900000000000);
    };
    client.setReceiveMessageDelegate(calling, {});
    const size_t publishes = server_.PacketsOfType(KovoCloud::KMTP_PUBLISH).size();
    ++round;
    const std::string body =
        bodies_.Down("peer", 1, "", "KV:TxtMsg",
                     R"({"content":"a-received)" + std::to_string(round) + R"("})",
                     1600000000010 + round);
    ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Bytes(body), 100 + round));
    ASSERT_TRUE(Pump([&] { return switched->load() && answers.size() == 1; }));
    Pump([] { return false; }, std::chrono::milliseconds(200));
    client.setReceiveMessageDelegate(receiver_, {});
    EXPECT_EQ(answers.values(), std::vector<std::string>{"error 30001 0"});
    EXPECT_EQ(server_.PacketsOfType(KovoCloud::KMTP_PUBLISH).size(), publishes)
        << "published as " << other;
    ASSERT_TRUE(KovoCloud::CMessageDatabase::GetInstance()->IsOpenFor(other));
    EXPECT_EQ(OpenStoreText(), untouched);
  }
}

// A text content whose encoding calls `onEncode` first.
struct TextCallingAsEncoded : KVTextMessage {
  explicit TextCallingAsEncoded(std::string text) { content = std::move(text); }
  std::optional<std::vector<uint8_t>> encode() const override {
    if (onEncode) std::exchange(onEncode, nullptr)();
    return KVTextMessage::encode();
  }
  mutable std::function<void()> onEncode;
};

// An insert without a sender is the user's named as it began: should
// another user's stored login be connected as its content is encoded,
// which opens their store, it is not stored there.
TEST_F(LocalStoreTest, AnInsertAsAnotherUsersStoreOpensIsNotStoredThere) {
  KVIMClient& client = StartClient();
  const std::string other = SignInAnotherUserThenMe(client);
  auto content = std::make_shared<TextCallingAsEncoded>("a-inserted");
  content->onEncode = [&] {
    server_.SetConnAck(0, other);
    client.connectWithToken("token-" + other, nullptr, nullptr, nullptr);
  };
  std::shared_ptr<KVMessage> message = client.insertMessage(1, "peer", std::nullopt, 30, content);
  ASSERT_TRUE(KovoCloud::CMessageDatabase::GetInstance()->IsOpenFor(other));
  EXPECT_EQ(message->senderUserId, me_);
  EXPECT_EQ(message->messageId, -1);
  EXPECT_EQ(OpenStoreText(), "") << other << "'s store";
}

TEST_F(LocalStoreTest, UserProfilesComeFromTheServer) {
  KVIMClient& client = Connected();
  KovoCloud::CProtoMessage user = bodies_.New("GetUserInfoOutput");
  user.SetText("userId", "u5");
  user.SetText("userName", "Uma");
  user.SetText("userPortrait", "http://p/u5.png");
  AnswerQuery("userInf", 0, KovoCloud::testing::BodyBuilder::Bytes(user));
  Heard<std::string> heard;
  client.getUserInfo(
      "u5",
      [&](const std::shared_ptr<KVUserInfo>& u) {
        heard.add(u->userId.value_or("-") + "|" + u->name() + "|" + u->portraitUri.value_or("-"));
      },
      [&](KVErrorCode code) { heard.add("error " + std::to_string(code)); });
  ASSERT_TRUE(Pump([&] { return heard.size() == 1; }));
  EXPECT_EQ(heard.values()[0], "u5|Uma|http://p/u5.png");
  EXPECT_EQ(QueryBody("userInf", "ChannelInfosInput").GetInt("page"), 1);
  EXPECT_EQ(Queries("userInf")[0].targetId, "u5");

  AnswerQuery("userInf", 404);
  client.getUserInfo("u6", nullptr, [&](KVErrorCode code) { heard.add("error " + std::to_string(code)); });
  client.getUserInfo("", nullptr, [&](KVErrorCode code) { heard.add("never " + std::to_string(code)); });
  ASSERT_TRUE(Pump([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard.values()[1], "error 404");
}

}  // namespace
}  // namespace imlib_test
