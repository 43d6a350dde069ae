/*
 * Tests the notification contents. It checks each class's object name and persistent flag and
 * their JSON encodings, where absent members are left out. It also checks the typed decoding
 * rules, that bytes which are not a JSON object are kept in rawJSONData, and the keyed archives of
 * contact and discussion notifications. Handshake and suspend messages have no body, so they
 * encode to nothing and keep no raw bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "KovoIMLib/KVMessage/KVNotificationMessages.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "tests/model/ModelTestSupport.h"

using kovo::Json;
using kovo::test::Bytes;
using kovo::test::Parsed;

namespace {

// The sender has only an id, so its encoded name falls back to "user<u1>".
std::shared_ptr<KVUserInfo> Sender() { return std::make_shared<KVUserInfo>("u1", std::nullopt, std::nullopt); }

TEST(NotificationContents, ClassFacts) {
  struct Case {
    std::string name;
    unsigned long flag;
    std::string expectedName;
    unsigned long expectedFlag;
  } cases[] = {
      {KVInformationNotificationMessage::getObjectName(), KVInformationNotificationMessage::persistentFlag(), "KV:InfoNtf", 1},
      {KVContactNotificationMessage::getObjectName(), KVContactNotificationMessage::persistentFlag(), "KV:ContactNtf", 1},
      {KVProfileNotificationMessage::getObjectName(), KVProfileNotificationMessage::persistentFlag(), "KV:ProfileNtf", 1},
      {KVCommandNotificationMessage::getObjectName(), KVCommandNotificationMessage::persistentFlag(), "KV:CmdNtf", 1},
      {KVDiscussionNotificationMessage::getObjectName(), KVDiscussionNotificationMessage::persistentFlag(), "KV:DizNtf", 1},
      {KVHasReadNotificationMessage::getObjectName(), KVHasReadNotificationMessage::persistentFlag(), "KV:ReadNtf", 0},
      {KVHandShakeMessage::getObjectName(), KVHandShakeMessage::persistentFlag(), "KV:HsMsg", 0},
      {KVGroupNotificationMessage::getObjectName(), KVGroupNotificationMessage::persistentFlag(), "KV:GrpNtf", 1},
      {KVSuspendMessage::getObjectName(), KVSuspendMessage::persistentFlag(), "KV:SpMsg", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.expectedName);
    EXPECT_EQ(c.flag, c.expectedFlag) << c.name;
  }
}

TEST(NotificationContents, EncodeToTheirJsonForms) {
  auto contactWithSender = KVContactNotificationMessage::notificationWithOperation("Request", "u1", "u2", "hi", {});
  contactWithSender->senderUserInfo = Sender();
  auto info = KVInformationNotificationMessage::notificationWithMessage("m", "e");
  info->senderUserInfo = Sender();  // never written
  auto discussionNoOperator = KVDiscussionNotificationMessage::notificationWithType(1, {}, "a,b");
  // Dropping operatorId after construction removes the "operator" member while "extension" is
  // still written.
  discussionNoOperator->operatorId.reset();
  auto receipt = KVHasReadNotificationMessage::notificationWithLastMessageSendTime(1500);
  receipt->senderUserInfo = Sender();  // never written
  struct Case {
    const char* name;
    std::shared_ptr<KVMessageContent> content;
    const char* expected;
  } cases[] = {
      {"contact, operation only", KVContactNotificationMessage::notificationWithOperation("Request", {}, {}, {}, {}),
       R"({"operation":"Request"})"},
      {"contact with sender", contactWithSender,
       R"({"operation":"Request","sourceUserId":"u1","targetUserId":"u2","message":"hi",
           "user":{"name":"user<u1>","id":"u1"}})"},
      {"information ignores the sender", info, R"({"message":"m","extra":"e"})"},
      {"profile", KVProfileNotificationMessage::notificationWithOperation("op", {}, "x"),
       R"({"operation":"op","extra":"x"})"},
      {"command", KVCommandNotificationMessage::notificationWithName("n", R"({"a":1})"),
       R"({"name":"n","data":"{\"a\":1}"})"},
      {"discussion with defaults", KVDiscussionNotificationMessage::notificationWithType(3, {}, {}),
       R"({"type":3,"operator":"","extension":""})"},
      {"discussion without operator keeps extension", discussionNoOperator,
       R"({"type":1,"extension":"a,b"})"},
      {"read receipt", receipt, R"({"lastMessageSendTime":1500})"},
      {"read receipt at 0", KVHasReadNotificationMessage::notificationWithLastMessageSendTime(0), R"({})"},
      {"group, operation only", KVGroupNotificationMessage::notificationWithOperation("Add", {}, {}, {}, {}),
       R"({"operation":"Add"})"},
      {"group, nothing", KVGroupNotificationMessage::notificationWithOperation({}, {}, {}, {}, {}), R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parsed(c.content->encode()), Json::parse(c.expected));
  }
  // The body-less classes encode to no bytes at all, not to {}.
  EXPECT_FALSE(KVHandShakeMessage().encode());
  EXPECT_FALSE(KVSuspendMessage().encode());
}

TEST(NotificationContents, DecodeByTheTypedRules) {
  KVCommandNotificationMessage command;
  // An object in "data" is stored back as compact JSON text.
  command.decodeWithData(Bytes(R"({"name":"n","data":{"k":[1,2]}})"));
  EXPECT_EQ(command.data, R"({"k":[1,2]})");

  KVContactNotificationMessage contact;
  // A numeric sourceUserId is not taken as text and stays absent, while the "user" object becomes
  // senderUserInfo.
  contact.decodeWithData(Bytes(R"({"operation":"Accept","sourceUserId":5,"user":{"id":"u9","name":"Z"}})"));
  EXPECT_EQ(contact.operation, "Accept");
  EXPECT_EQ(contact.sourceUserId, std::nullopt);
  ASSERT_TRUE(contact.senderUserInfo);
  EXPECT_EQ(contact.senderUserInfo->name(), "Z");

  struct TypeCase {
    const char* json;
    int64_t type;
  } types[] = {{R"({"type":3})", 3}, {R"({"type":"3"})", 0}, {R"({"type":4.7})", 4}, {R"({})", 0}};
  for (const TypeCase& c : types) {
    KVDiscussionNotificationMessage discussion;
    discussion.decodeWithData(Bytes(c.json));
    EXPECT_EQ(discussion.type, c.type) << c.json;
  }

  struct TimeCase {
    const char* json;
    int64_t time;
  } times[] = {{R"({"lastMessageSendTime":1500})", 1500}, {R"({"lastMessageSendTime":"1500"})", 1500},
               {R"({"lastMessageSendTime":true})", 1},    {R"({})", 0},
               {R"({"lastMessageSendTime":[1]})", 0},     {R"({"lastMessageSendTime":null})", 0}};
  for (const TimeCase& c : times) {
    KVHasReadNotificationMessage receipt;
    receipt.decodeWithData(Bytes(c.json));
    EXPECT_EQ(receipt.lastMessageSendTime, c.time) << c.json;
  }

  KVGroupNotificationMessage group;
  group.message = "old";
  // Decoding a valid object sets every field anew. A member that is missing, or is not text like
  // "extra":7, leaves the field absent, and no raw bytes are kept.
  group.decodeWithData(Bytes(R"({"operation":"Add","data":{"x":1},"extra":7})"));
  EXPECT_EQ(group.operation, "Add");
  EXPECT_EQ(group.data, R"({"x":1})");
  EXPECT_EQ(group.message, std::nullopt);  // missing member clears
  EXPECT_EQ(group.extra, std::nullopt);
  EXPECT_FALSE(group.rawJSONData);
}

// Every notification that keeps raw bytes does so for non-objects, and
// leaves its fields alone; the body-less ones keep nothing.
TEST(NotificationContents, UndecodableBytesAreKeptRaw) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<KVMessageContent>()> make;
    bool keepsRaw;
  } cases[] = {
      {"information", [] { return std::make_shared<KVInformationNotificationMessage>(); }, true},
      {"contact", [] { return std::make_shared<KVContactNotificationMessage>(); }, true},
      {"profile", [] { return std::make_shared<KVProfileNotificationMessage>(); }, true},
      {"command", [] { return std::make_shared<KVCommandNotificationMessage>(); }, true},
      {"discussion", [] { return std::make_shared<KVDiscussionNotificationMessage>(); }, true},
      {"read receipt", [] { return std::make_shared<KVHasReadNotificationMessage>(); }, true},
      {"group", [] { return std::make_shared<KVGroupNotificationMessage>(); }, true},
      {"hand-shake", [] { return std::make_shared<KVHandShakeMessage>(); }, false},
      {"suspend", [] { return std::make_shared<KVSuspendMessage>(); }, false},
  };
  for (const Case& c : cases) {
    // Valid JSON that is not an object ("[1]") is kept raw the same way as text that is not JSON.
    for (const std::string& input : {std::string("not json"), std::string("[1]")}) {
      SCOPED_TRACE(std::string(c.name) + " " + input);
      std::shared_ptr<KVMessageContent> content = c.make();
      content->decodeWithData(Bytes(input));
      if (c.keepsRaw) {
        EXPECT_EQ(content->rawJSONData, Bytes(input));
      } else {
        EXPECT_FALSE(content->rawJSONData);
      }
    }
  }
  // A failed decode leaves a field set before it untouched.
  KVProfileNotificationMessage profile;
  profile.operation = "kept";
  profile.decodeWithData(Bytes("nope"));
  EXPECT_EQ(profile.operation, "kept");
}

TEST(NotificationContents, ArchivesOfContactAndDiscussion) {
  auto contact = KVContactNotificationMessage::notificationWithOperation("o", "s", "t", "m", "e");
  contact->senderUserInfo = Sender();
  auto contactBack = KVKeyedUnarchiver::unarchiveObjectWithData<KVContactNotificationMessage>(
      *KVKeyedArchiver::archivedDataWithRootObject(*contact));
  ASSERT_TRUE(contactBack);
  EXPECT_EQ(contactBack->operation, "o");
  EXPECT_EQ(contactBack->sourceUserId, "s");
  EXPECT_EQ(contactBack->targetUserId, "t");
  EXPECT_EQ(contactBack->message, "m");
  EXPECT_EQ(contactBack->extra, "e");
  // The archive keeps the text fields but not the sender.
  EXPECT_EQ(contactBack->senderUserInfo, nullptr);

  auto discussion = KVDiscussionNotificationMessage::notificationWithType(3, "op", "New name");
  KVCoder coder;
  discussion->encodeWithCoder(coder);
  // The operator is written under the key "operatorId", and initWithCoder reads the same in-memory
  // coder back without producing bytes.
  EXPECT_EQ(coder.decodeTextForKey("operatorId"), "op");
  auto back = KVDiscussionNotificationMessage::initWithCoder(coder);
  EXPECT_EQ(back->type, 3);
  EXPECT_EQ(back->operatorId, "op");
  EXPECT_EQ(back->extension, "New name");
}

}  // namespace
