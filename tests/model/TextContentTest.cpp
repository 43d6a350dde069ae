/*
 * Tests for the text and rich-content messages: their class name and persistent flag, the compact
 * JSON they encode, the members they decode, and inputs that must leave a message unchanged.
 * Expected JSON is compared after parsing, so key order does not matter, while IsCompact checks
 * the raw bytes separately. The archive test sends a text message through the keyed archiver and
 * back to see which members survive.
 */
#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "tests/model/ModelTestSupport.h"

using kovo::Json;
using kovo::test::Bytes;
using kovo::test::IsCompact;
using kovo::test::Parsed;

namespace {

// Builds a sender from optional id, name and icon, so cases can leave any of them unset.
std::shared_ptr<KVUserInfo> User(std::optional<std::string> id, std::optional<std::string> name,
                                 std::optional<std::string> icon) {
  return std::make_shared<KVUserInfo>(std::move(id), std::move(name), std::move(icon));
}

TEST(TextMessage, ClassFacts) {
  EXPECT_EQ(KVTextMessage::getObjectName(), "KV:TxtMsg");
  EXPECT_EQ(KVTextMessage::persistentFlag(), 3u);
  EXPECT_EQ(KVRichContentMessage::getObjectName(), "KV:ImgTextMsg");
  EXPECT_EQ(KVRichContentMessage::persistentFlag(), 3u);
}

// Each case sets content, extra and sender, then compares the parsed output with the expected
// JSON; a sender without a name is encoded as "user<id>", an empty name stays empty, and the icon
// appears only when set.
TEST(TextMessage, EncodesItsJsonForm) {
  struct Case {
    const char* name;
    std::optional<std::string> content, extra;
    std::shared_ptr<KVUserInfo> user;
    const char* expected;
  } cases[] = {
      {"content only", "hi", {}, nullptr, R"({"content":"hi"})"},
      {"with extra", "hi", "x", nullptr, R"({"content":"hi","extra":"x"})"},
      {"sender without name", "hi", {}, User("u1", {}, {}),
       R"({"content":"hi","user":{"name":"user<u1>","id":"u1"}})"},
      {"full sender", "hi", {}, User("u1", "Ann", "http://p"),
       R"({"content":"hi","user":{"name":"Ann","icon":"http://p","id":"u1"}})"},
      {"empty name kept", "", {}, User("u1", "", {}),
       R"({"content":"","user":{"name":"","id":"u1"}})"},
      {"unicode and quotes", "你好 \"q\"", {}, nullptr, R"({"content":"你好 \"q\""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = KVTextMessage::messageWithContent(c.content);
    message->extra = c.extra;
    message->senderUserInfo = c.user;
    std::optional<std::vector<uint8_t>> bytes = message->encode();
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(IsCompact(*bytes));
    EXPECT_EQ(Parsed(bytes), Json::parse(c.expected));
  }
}

// Content that is not valid UTF-8 makes encode return nothing instead of partial JSON.
TEST(TextMessage, TextThatIsNotUtf8EncodesToNothing) {
  auto message = KVTextMessage::messageWithContent(std::string("\xff\xfe"));
  EXPECT_FALSE(message->encode());
}

// Each case lists the input bytes and the expected content, extra and whether a sender was read:
// an "extra" object is kept as its JSON text, a numeric content and a null extra leave the members
// unset, and a "user" string is not taken as a sender while a "user" object is.
TEST(TextMessage, DecodesMembersByTheTextRule) {
  struct Case {
    std::optional<std::string> bytes;
    std::optional<std::string> content, extra;
    bool hasSender;
  } cases[] = {
      {R"({"content":"hi","extra":{"k":[1]}})", "hi", R"({"k":[1]})", false},
      {R"({"content":5,"extra":null})", std::nullopt, std::nullopt, false},
      {R"({"content":"hi","user":"u1"})", "hi", std::nullopt, false},
      {R"({"content":"hi","user":{"id":"u1"}})", "hi", std::nullopt, true},
      {R"({})", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.bytes);
    KVTextMessage message;
    message.decodeWithData(Bytes(*c.bytes));
    EXPECT_EQ(message.content, c.content);
    EXPECT_EQ(message.extra, c.extra);
    EXPECT_EQ(message.senderUserInfo != nullptr, c.hasSender);
    EXPECT_FALSE(message.rawJSONData);
  }
}

// None of these is a JSON object: missing bytes, empty, an array, truncated JSON, bytes that are
// not UTF-8, and 5000 unclosed brackets of nesting; each leaves the preset content.
TEST(TextMessage, BytesThatAreNotAnObjectChangeNothing) {
  const std::optional<std::vector<uint8_t>> inputs[] = {
      std::nullopt, Bytes(""), Bytes("[1,2]"), Bytes("{\"content\":"), Bytes("\xff\x00\x01"),
      Bytes(std::string(5000, '[')),
  };
  for (const auto& input : inputs) {
    KVTextMessage message;
    message.content = "kept";
    message.decodeWithData(input);
    EXPECT_EQ(message.content, "kept");
    EXPECT_FALSE(message.rawJSONData);
  }
}

// The archive round trip keeps content and extra but drops the sender; the same archive does not
// unarchive as a KVUserInfo, and junk bytes give null.
TEST(TextMessage, ArchiveKeepsTextAndExtraButNotTheSender) {
  auto message = KVTextMessage::messageWithContent("hi");
  message->extra = "x";
  message->senderUserInfo = User("u1", {}, {});
  std::optional<std::vector<uint8_t>> archive = KVKeyedArchiver::archivedDataWithRootObject(*message);
  ASSERT_TRUE(archive);
  auto back = KVKeyedUnarchiver::unarchiveObjectWithData<KVTextMessage>(*archive);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->content, "hi");
  EXPECT_EQ(back->extra, "x");
  EXPECT_EQ(back->senderUserInfo, nullptr);
  EXPECT_EQ(KVKeyedUnarchiver::unarchiveObjectWithData<KVUserInfo>(*archive), nullptr);
  EXPECT_EQ(KVKeyedUnarchiver::unarchiveObjectWithData<KVTextMessage>(Bytes("junk")), nullptr);
}

// With no arguments all five keys are still written as empty strings; digest is written as
// "content" and imageURL as "imageUri", and the four-argument form leaves url empty.
TEST(RichContentMessage, EncodesEverySetMember) {
  struct Case {
    const char* name;
    std::shared_ptr<KVRichContentMessage> message;
    const char* expected;
  } cases[] = {
      {"no arguments", KVRichContentMessage::messageWithTitle({}, {}, {}, {}, {}),
       R"({"imageUri":"","extra":"","content":"","title":"","url":""})"},
      {"all five", KVRichContentMessage::messageWithTitle("T", "D", "http://i", "http://u", "E"),
       R"({"imageUri":"http://i","extra":"E","content":"D","title":"T","url":"http://u"})"},
      {"four-argument form", KVRichContentMessage::messageWithTitleDigestImageURLExtra("T", "D", "I", "E"),
       R"({"imageUri":"I","extra":"E","content":"D","title":"T","url":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parsed(c.message->encode()), Json::parse(c.expected));
  }
  // An unset member in the middle does not take the later ones with it.
  auto message = KVRichContentMessage::messageWithTitle("T", "D", "I", "U", {});
  message->extra.reset();
  message->senderUserInfo = User("u1", "Ann", {});
  EXPECT_EQ(Parsed(message->encode()),
            Json::parse(R"({"imageUri":"I","content":"D","title":"T","url":"U",
                            "user":{"name":"Ann","id":"u1"}})"));
}

// Decoding reads digest from "content" and imageURL from "imageUri", the same keys encode writes.
TEST(RichContentMessage, DecodesDigestFromContentAndImageFromImageUri) {
  KVRichContentMessage message;
  message.decodeWithData(Bytes(
      R"({"title":"T","content":"D","imageUri":"I","url":"U","extra":"E","user":{"id":"u"}})"));
  EXPECT_EQ(message.title, "T");
  EXPECT_EQ(message.digest, "D");
  EXPECT_EQ(message.imageURL, "I");
  EXPECT_EQ(message.url, "U");
  EXPECT_EQ(message.extra, "E");
  ASSERT_TRUE(message.senderUserInfo);
  EXPECT_EQ(message.senderUserInfo->userId, "u");

  KVRichContentMessage other;
  // The member names themselves are not read as keys, so both stay unset.
  other.decodeWithData(Bytes(R"({"digest":"D","imageURL":"I"})"));
  EXPECT_EQ(other.digest, std::nullopt);
  EXPECT_EQ(other.imageURL, std::nullopt);

  // A top-level array changes no member and keeps no raw JSON.
  KVRichContentMessage untouched;
  untouched.title = "kept";
  untouched.decodeWithData(Bytes("[]"));
  EXPECT_EQ(untouched.title, "kept");
  EXPECT_FALSE(untouched.rawJSONData);
}

}  // namespace
