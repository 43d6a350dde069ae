/*
 * Tests the message, conversation, user and discussion models against a message-type registry. The
 * Models fixture empties the shared mapper and registers only text messages, so that is the only
 * kind whose object name and JSON content can be resolved. TearDown also removes any test clock.
 * The tests check naming from the registry, the sent time taken from the clock, building from
 * store rows, keyed archive round trips, copies sharing content, loose number parsing in
 * conversations, the description text, the display-name rule and the parsing of discussion member
 * lists.
 */
#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVConversation.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "platform/Clock.h"
#include "tests/model/ModelTestSupport.h"

using kovo::Json;
using kovo::test::Bytes;

namespace {

// A subclass that states no class facts of its own: it is its parent's
// kind only as far as its inherited members go.
class PlainSubText : public KVTextMessage {};

class Models : public ::testing::Test {
 protected:
  void SetUp() override {
    KVMessageMapper::resetForTesting();
    // Only KVTextMessage is registered, so rich content and unknown object names resolve to
    // nothing in these tests.
    KVMessageMapper::sharedMapper().registerMessageType<KVTextMessage>();
  }
  void TearDown() override {
    // The clock override is global, so leaving it in place would fix the time for later tests.
    kovo::Clock::setForTesting(nullptr);
    KVMessageMapper::resetForTesting();
  }
};

// The constructor takes conversation type, target id, direction, message id and content, in that
// order, and looks up the object name by the content's exact class.
TEST_F(Models, NewMessageTakesItsObjectNameFromTheRegistry) {
  KVMessage text(1, "t", 1, 0, KVTextMessage::messageWithContent("hi"));
  EXPECT_EQ(text.objectName, "KV:TxtMsg");
  KVMessage rich(1, "t", 1, 0, KVRichContentMessage::messageWithTitle({}, {}, {}, {}, {}));
  EXPECT_EQ(rich.objectName, std::nullopt);
  // A subclass is named only once it is registered itself.
  KVMessage sub(1, "t", 1, 0, std::make_shared<PlainSubText>());
  // PlainSubText inherits from a registered class but is not named through it.
  EXPECT_EQ(sub.objectName, std::nullopt);
  KVMessageMapper::sharedMapper().registerMessageType(KVContentClass::of<PlainSubText>(), "T:Sub");
  KVMessage registeredSub(1, "t", 1, 0, std::make_shared<PlainSubText>());
  EXPECT_EQ(registeredSub.objectName, "T:Sub");
  // With no content there is nothing to look up, and the unset fields take their defaults: sent
  // status 0 and no sender.
  KVMessage none(3, "g", 2, 9, nullptr);
  EXPECT_EQ(none.objectName, std::nullopt);
  EXPECT_EQ(none.conversationType, 3u);
  EXPECT_EQ(none.messageDirection, 2u);
  EXPECT_EQ(none.messageId, 9);
  EXPECT_EQ(none.sentStatus, 0u);
  EXPECT_EQ(none.senderUserId, std::nullopt);
}

TEST_F(Models, SentTimeIsTruncatedToWholeMilliseconds) {
  // 1700000000.1239 seconds times 1000 is 1700000000123.9 milliseconds, which is truncated to
  // ...123 rather than rounded to ...124.
  kovo::Clock::setForTesting([] { return 1700000000.1239; });
  KVMessage message(1, "t", 1, 0, nullptr);
  EXPECT_EQ(message.sentTime, 1700000000123);
}

TEST_F(Models, MessageFromStoreDictionary) {
  // The id 4294967296 is 2^32 and checks that the id is not cut to 32 bits. send_time arrives as
  // the text "222" and is still read as a number.
  Json row = {{"conversation_category", 1}, {"target_id", "u2"},        {"id", 4294967296LL},
              {"sender_user_id", "u1"},     {"read_status", 1},         {"send_status", 30},
              {"receive_time", 111},        {"send_time", "222"},       {"object_name", "KV:TxtMsg"},
              {"extra", "e"},               {"content", R"({"content":"hi"})"}};
  struct Direction {
    std::optional<Json> value;
    uint64_t expected;
  } directions[] = {{Json(1), 2}, {Json(true), 2}, {Json(0), 1}, {Json(false), 1}, {std::nullopt, 1}};
  for (const Direction& d : directions) {
    Json input = row;
    if (d.value) input["message_direction"] = *d.value;
    auto message = KVMessage::messageWithJSON(input);
    EXPECT_EQ(message->messageDirection, d.expected);
  }
  auto message = KVMessage::messageWithJSON(row);
  EXPECT_EQ(message->conversationType, 1u);
  EXPECT_EQ(message->targetId, "u2");
  EXPECT_EQ(message->messageId, 4294967296LL);
  EXPECT_EQ(message->receivedStatus, 1u);
  EXPECT_EQ(message->sentStatus, 30u);
  EXPECT_EQ(message->receivedTime, 111);
  EXPECT_EQ(message->sentTime, 222);
  EXPECT_EQ(message->extra, "e");
  auto text = std::dynamic_pointer_cast<KVTextMessage>(message->content);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "hi");

  // An unregistered object name leaves no content. A registered name with no content column still
  // yields an empty text message.
  row["object_name"] = "KV:Unknown";
  EXPECT_EQ(KVMessage::messageWithJSON(row)->content, nullptr);
  row["object_name"] = "KV:TxtMsg";
  row.erase("content");
  auto empty = std::dynamic_pointer_cast<KVTextMessage>(KVMessage::messageWithJSON(row)->content);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, std::nullopt);
}

TEST_F(Models, MessageArchiveRoundTripKeepsEveryField) {
  // The id (2^33)+7 and the negative received time below check that neither is narrowed or made
  // unsigned in the archive.
  KVMessage message(5, "cs", 2, (1LL << 33) + 7, KVTextMessage::messageWithContent("hi"));
  message.senderUserId = "u1";
  message.receivedStatus = 1;
  message.sentStatus = 50;
  message.receivedTime = -3;
  message.extra = "e";
  auto back = KVKeyedUnarchiver::unarchiveObjectWithData<KVMessage>(
      *KVKeyedArchiver::archivedDataWithRootObject(message));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->conversationType, 5u);
  EXPECT_EQ(back->targetId, "cs");
  EXPECT_EQ(back->messageDirection, 2u);
  EXPECT_EQ(back->messageId, (1LL << 33) + 7);
  EXPECT_EQ(back->senderUserId, "u1");
  EXPECT_EQ(back->receivedStatus, 1u);
  EXPECT_EQ(back->sentStatus, 50u);
  EXPECT_EQ(back->receivedTime, -3);
  EXPECT_EQ(back->sentTime, message.sentTime);
  EXPECT_EQ(back->objectName, "KV:TxtMsg");
  EXPECT_EQ(back->extra, "e");
  auto text = std::dynamic_pointer_cast<KVTextMessage>(back->content);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "hi");

  // A content without an archived form is left out; the rest survives.
  message.content = KVRichContentMessage::messageWithTitle("T", {}, {}, {}, {});
  back = KVKeyedUnarchiver::unarchiveObjectWithData<KVMessage>(
      *KVKeyedArchiver::archivedDataWithRootObject(message));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->content, nullptr);
  EXPECT_EQ(back->targetId, "cs");
}

// Copying a message copies the shared_ptr and not the content, so an edit through the copy shows
// in the original.
TEST_F(Models, MessageCopySharesItsContent) {
  KVMessage message(1, "t", 1, 0, KVTextMessage::messageWithContent("a"));
  KVMessage copy = message;
  std::static_pointer_cast<KVTextMessage>(copy.content)->content = "b";
  EXPECT_EQ(std::static_pointer_cast<KVTextMessage>(message.content)->content, "b");
}

// Missing keys give zero, false or absent values, and jsonDict keeps the input object itself.
TEST_F(Models, ConversationFromEmptyProperties) {
  auto conversation = KVConversation::conversationWithProperties(Json::object());
  EXPECT_EQ(conversation->conversationType, 0u);
  EXPECT_EQ(conversation->unreadMessageCount, 0);
  EXPECT_FALSE(conversation->isTop);
  EXPECT_EQ(conversation->targetId, std::nullopt);
  EXPECT_EQ(conversation->lastestMessage, nullptr);
  EXPECT_EQ(conversation->jsonDict, Json::object());
}

TEST_F(Models, ConversationReadsNumbersFromNumbersOrTexts) {
  struct Case {
    Json isTop;
    Json unread;
    bool expectTop;
    int32_t expectUnread;
  } cases[] = {
      {Json(1), Json(4), true, 4},       {Json("1"), Json("12"), true, 12},
      {Json(true), Json(2.9), true, 2},  {Json("no"), Json("x"), false, 0},
      {Json(0), Json::array(), false, 0},
  };
  for (const Case& c : cases) {
    auto conversation =
        KVConversation::conversationWithProperties({{"is_top", c.isTop}, {"unread_count", c.unread}});
    EXPECT_EQ(conversation->isTop, c.expectTop) << c.isTop;
    EXPECT_EQ(conversation->unreadMessageCount, c.expectUnread) << c.unread;
  }
}

TEST_F(Models, ConversationDecodesItsLastMessageThroughTheRegistry) {
  // conversation_category is given as the text "3". The content is decoded through the registry
  // using object_name, and jsonDict is expected to equal the whole input unchanged.
  Json properties = {{"conversation_category", "3"}, {"target_id", "g1"},
                     {"object_name", "KV:TxtMsg"},  {"content", R"({"content":"hi"})"},
                     {"last_message_id", 77},       {"send_time", 1000}};
  auto conversation = KVConversation::conversationWithProperties(properties);
  EXPECT_EQ(conversation->conversationType, 3u);
  EXPECT_EQ(conversation->lastestMessageId, 77);
  auto text = std::dynamic_pointer_cast<KVTextMessage>(conversation->lastestMessage);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "hi");
  EXPECT_EQ(conversation->jsonDict, properties);

  // An unknown name keeps objectName but gives no decoded last message.
  properties["object_name"] = "KV:Unknown";
  conversation = KVConversation::conversationWithProperties(properties);
  EXPECT_EQ(conversation->lastestMessage, nullptr);
  EXPECT_EQ(conversation->objectName, "KV:Unknown");
}

// 1LL << 40 checks that the last message id keeps all 64 bits in the archive.
TEST_F(Models, ConversationArchiveUsesItsOwnKeys) {
  KVConversation conversation;
  conversation.conversationType = 2;
  conversation.targetId = "d1";
  conversation.conversationTitle = "Team";
  conversation.unreadMessageCount = 4;
  conversation.isTop = true;
  conversation.receivedStatus = 1;
  conversation.sentStatus = 30;
  conversation.receivedTime = 10;
  conversation.sentTime = 20;
  conversation.draft = "dr";
  conversation.objectName = "KV:TxtMsg";
  conversation.senderUserId = "u1";
  conversation.senderUserName = "Ann";
  conversation.lastestMessageId = 1LL << 40;
  conversation.lastestMessage = KVTextMessage::messageWithContent("hi");
  conversation.jsonDict = Json{{"k", {1, 2}}};
  KVCoder coder;
  conversation.encodeWithCoder(coder);
  // The archive uses its own key names for these five fields, which differ from the member names,
  // so renaming either side breaks reading existing archives.
  for (const char* key : {"unreadMsgCount", "senderId", "senderName", "lastestMsgId", "lastestMsg"}) {
    EXPECT_TRUE(coder.containsValueForKey(key)) << key;
  }
  EXPECT_FALSE(coder.containsValueForKey("unreadMessageCount"));
  auto back = KVKeyedUnarchiver::unarchiveObjectWithData<KVConversation>(
      *KVKeyedArchiver::archivedDataWithRootObject(conversation));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->conversationType, 2u);
  EXPECT_EQ(back->targetId, "d1");
  EXPECT_EQ(back->conversationTitle, "Team");
  EXPECT_EQ(back->unreadMessageCount, 4);
  EXPECT_TRUE(back->isTop);
  EXPECT_EQ(back->receivedStatus, 1u);
  EXPECT_EQ(back->sentStatus, 30u);
  EXPECT_EQ(back->receivedTime, 10);
  EXPECT_EQ(back->sentTime, 20);
  EXPECT_EQ(back->draft, "dr");
  EXPECT_EQ(back->objectName, "KV:TxtMsg");
  EXPECT_EQ(back->senderUserId, "u1");
  EXPECT_EQ(back->senderUserName, "Ann");
  EXPECT_EQ(back->lastestMessageId, 1LL << 40);
  ASSERT_TRUE(std::dynamic_pointer_cast<KVTextMessage>(back->lastestMessage));
  EXPECT_EQ(back->jsonDict, (Json{{"k", {1, 2}}}));

  // Every key is written even when unset, and reads back unset.
  KVConversation empty;
  back = KVKeyedUnarchiver::unarchiveObjectWithData<KVConversation>(
      *KVKeyedArchiver::archivedDataWithRootObject(empty));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->targetId, std::nullopt);
  // An unset jsonDict reads back unset, not as an empty object.
  EXPECT_EQ(back->jsonDict, std::nullopt);
  EXPECT_EQ(back->lastestMessage, nullptr);
}

TEST_F(Models, ConversationDescriptionWithoutTitle) {
  KVConversation conversation;
  conversation.targetId = "t";
  conversation.unreadMessageCount = 2;
  conversation.objectName = "KV:TxtMsg";
  conversation.senderUserId = "u";
  // description() produces JSON text. The three numeric fields appear even at 0, while the absent
  // title is left out, and no member beyond those listed appears.
  Json described = Json::parse(conversation.description());
  EXPECT_EQ(described, (Json{{"targetId", "t"},
                             {"unreadMessageCount", 2},
                             {"receivedTime", 0},
                             {"sentTime", 0},
                             {"lastestMessageId", 0},
                             {"objectName", "KV:TxtMsg"},
                             {"senderUserId", "u"}}));
}

TEST(UserInfo, DisplayNameRule) {
  // A given name is used even when empty. Only a missing name falls back to "user<id>", and a
  // missing id gives "user<>".
  EXPECT_EQ(KVUserInfo("u1", "Ann", {}).name(), "Ann");
  EXPECT_EQ(KVUserInfo("u1", {}, {}).name(), "user<u1>");
  EXPECT_EQ(KVUserInfo("u1", "", {}).name(), "");
  EXPECT_EQ(KVUserInfo().name(), "user<>");
}

// The archive stores the display name that name() computes, so storedName comes back as "user<u1>"
// although no name was given.
TEST(UserInfo, ArchiveStoresTheDisplayName) {
  KVUserInfo user("u1", {}, {});
  auto back = KVKeyedUnarchiver::unarchiveObjectWithData<KVUserInfo>(
      *KVKeyedArchiver::archivedDataWithRootObject(user));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->storedName(), "user<u1>");
  EXPECT_EQ(back->userId, "u1");
  EXPECT_EQ(back->portraitUri, std::nullopt);
}

TEST(Discussion, KeepsWhatItIsGiven) {
  // The 4th, 6th and 7th arguments land in conversationType, inviteStatus and
  // pushMessageNotificationStatus, and the member list is kept in the given order.
  KVDiscussion discussion("d1", "Team", "u1", 2, {"u1", "u2", "u3"}, 1, 100);
  EXPECT_EQ(discussion.memberIdList, (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(discussion.inviteStatus, 1);
  EXPECT_EQ(discussion.pushMessageNotificationStatus, 100);
  EXPECT_EQ(discussion.conversationType, 2);
}

TEST(Discussion, MemberListTextLeavesOutEmptyLines) {
  struct Case {
    std::string text;
    std::vector<std::string> members;
  } cases[] = {
      {"u1\nu2\nu3", {"u1", "u2", "u3"}},
      {"\nu1\n\nu2\n", {"u1", "u2"}},
      {"", {}},
      {"\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(KVDiscussion::memberIdListFromText(c.text), c.members) << c.text;
}

}  // namespace
