/*
 * Checks the shared registry that maps type-identifier strings to content classes and builds
 * content from bytes. It also checks the base content class, the decoding of sender user info, the
 * typed dictionary reader and the JSON converter helpers. The Registry fixture resets the shared
 * mapper before and after each test, so no registration outlives its test. RecordingContent counts
 * its decode calls and keeps the bytes it was given, which shows exactly what the mapper passes
 * along.
 */
#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/Utilities/KVDictionary.h"
#include "KovoIMLib/Utilities/KVJSONConverter.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "tests/model/ModelTestSupport.h"

using kovo::Json;
using kovo::test::Bytes;

namespace {

// A content class of the test's own that keeps whatever it is given.
class RecordingContent : public KVMessageContent {
 public:
  static std::string getObjectName() { return "T:Rec"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(RecordingContent)
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override {
    ++decodeCalls;
    seen = data;
  }
  int decodeCalls = 0;
  std::optional<std::vector<uint8_t>> seen;
};

// Adds nothing but its own content class, so reverse lookup can be tested against a subclass of a
// registered class.
class SubText : public KVTextMessage {
 public:
  KV_CONTENT_CLASS_OF(SubText)
};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { KVMessageMapper::resetForTesting(); }
  void TearDown() override { KVMessageMapper::resetForTesting(); }
  // The reference is bound to the singleton when the fixture is built; the resets in SetUp and
  // TearDown clear its state, not the reference.
  KVMessageMapper& mapper = KVMessageMapper::sharedMapper();
};

TEST_F(Registry, FirstRegistrationOfANameWins) {
  EXPECT_TRUE(mapper.registerMessageType<KVTextMessage>());
  // Once the name is taken, another class cannot claim it. Registering the same class again, or
  // using an empty name, is refused too.
  EXPECT_FALSE(mapper.registerMessageType(KVContentClass::of<KVRichContentMessage>(), "KV:TxtMsg"));
  EXPECT_FALSE(mapper.registerMessageType<KVTextMessage>());
  EXPECT_FALSE(mapper.registerMessageType(KVContentClass::of<KVTextMessage>(), ""));
  auto content = mapper.messageContentWithTypeIdentifier("KV:TxtMsg", Bytes(R"({"content":"hi"})"));
  ASSERT_TRUE(std::dynamic_pointer_cast<KVTextMessage>(content));
  EXPECT_EQ(std::dynamic_pointer_cast<KVTextMessage>(content)->content, "hi");
  EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("KV:TxtMsg"), &KVContentClass::of<KVTextMessage>());
  // Only the first registration succeeded, so the mapping holds a single entry.
  EXPECT_EQ(mapper.messageTypeIdentifierMapping().size(), 1u);
}

TEST_F(Registry, UnknownOrMissingNamesBuildNothing) {
  mapper.registerMessageType<KVTextMessage>();
  EXPECT_EQ(mapper.messageContentWithTypeIdentifier("KV:Nope", Bytes("{}")), nullptr);
  // A missing identifier builds nothing. No content is made, and no decode is run.
  EXPECT_EQ(mapper.messageContentWithTypeIdentifier(std::nullopt, Bytes("{}")), nullptr);
  EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("KV:Nope"), nullptr);
  EXPECT_EQ(KVMessageMapper::messageContentWithClass(nullptr, Bytes("{}")), nullptr);
}

TEST_F(Registry, RegisteredNamesAlwaysBuildAContentAndPassTheBytesAsGiven) {
  mapper.registerMessageType<RecordingContent>();
  // A missing buffer, an empty buffer and non-JSON text all still build a content.
  const std::optional<std::vector<uint8_t>> inputs[] = {std::nullopt, Bytes(""), Bytes("not json")};
  for (const auto& input : inputs) {
    auto content = std::dynamic_pointer_cast<RecordingContent>(
        mapper.messageContentWithTypeIdentifier("T:Rec", input));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->decodeCalls, 1);
    // The mapper calls decodeWithData exactly once and passes the bytes along unchanged.
    EXPECT_EQ(content->seen, input);
  }
}

TEST_F(Registry, ReverseLookupMatchesTheExactClassOnly) {
  EXPECT_EQ(mapper.messageTypeIdentifierForClass(&KVContentClass::of<KVTextMessage>()), std::nullopt);
  mapper.registerMessageType<KVTextMessage>();
  // The same class is registered under a second name.
  mapper.registerMessageType(KVContentClass::of<KVTextMessage>(), "KV:Alias");
  // Reverse lookup gives the first name registered for the class, not the alias.
  EXPECT_EQ(mapper.messageTypeIdentifierForClass(&KVContentClass::of<KVTextMessage>()), "KV:TxtMsg");
  // A subclass of a registered class is not matched.
  EXPECT_EQ(mapper.messageTypeIdentifierForClass(&KVContentClass::of<SubText>()), std::nullopt);
  EXPECT_EQ(mapper.messageTypeIdentifierForClass(nullptr), std::nullopt);
  SubText sub;
  EXPECT_EQ(&sub.contentClass(), &KVContentClass::of<SubText>());
}

TEST(ContentBase, KeepsRawBytesAndAnswersTheBaseFacts) {
  KVMessageContent base;
  EXPECT_EQ(KVMessageContent::getObjectName(), "KV:UdfMsg");
  EXPECT_EQ(KVMessageContent::persistentFlag(), 3u);
  // The base content has nothing to encode, so encode gives no bytes.
  EXPECT_FALSE(base.encode());
  base.decodeWithData(Bytes("\x01\x02 anything"));
  // The base decode keeps any bytes as they are, including bytes that are not JSON.
  EXPECT_EQ(base.rawJSONData, Bytes("\x01\x02 anything"));
  EXPECT_EQ(base.conversationDigest(), std::nullopt);
}

TEST(ContentBase, DecodeUserInfoTakesOnlyObjects) {
  struct Case {
    const char* json;  // the value under "user"
    bool replaced;
    // The expected userId, stored name and portraitUri after decoding.
    std::optional<std::string> id, name, icon;
  } cases[] = {
      {R"("text")", false, {}, {}, {}},
      {R"([1])", false, {}, {}, {}},
      {R"(null)", false, {}, {}, {}},
      {R"({})", true, std::nullopt, std::nullopt, std::nullopt},
      {R"({"id":7,"name":"Ann"})", true, std::nullopt, "Ann", std::nullopt},
      {R"({"id":"u1","name":"Ann","icon":"http://i"})", true, "u1", "Ann", "http://i"},
      {R"({"id":{"a":1}})", true, R"({"a":1})", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    KVMessageContent content;
    auto before = std::make_shared<KVUserInfo>("old", std::nullopt, std::nullopt);
    content.senderUserInfo = before;
    Json value = Json::parse(c.json);
    // A value that is not an object (text, array, null) leaves the earlier sender in place. An
    // object always replaces it, even if empty. A numeric id is dropped, while an object id is
    // kept as its JSON text.
    content.decodeUserInfo(&value);
    if (!c.replaced) {
      EXPECT_EQ(content.senderUserInfo, before);
      continue;
    }
    ASSERT_NE(content.senderUserInfo, before);
    EXPECT_EQ(content.senderUserInfo->userId, c.id);
    EXPECT_EQ(content.senderUserInfo->storedName(), c.name);
    EXPECT_EQ(content.senderUserInfo->portraitUri, c.icon);
  }
  KVMessageContent content;
  // A null pointer sets no sender.
  content.decodeUserInfo(nullptr);
  EXPECT_EQ(content.senderUserInfo, nullptr);
}

TEST(Dictionary, ReadsByTheTypedRules) {
  Json object = Json::parse(
      R"({"s":"x","o":{"b":[1,2],"a":"/"},"a":[1],"n":3,"f":1.5,"t":true,"z":null})");
  std::optional<KVDictionary> dictionary = KVDictionary::initWithDictionary(&object);
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(dictionary->stringObjectForKey("s"), "x");
  // A nested object is returned as compact JSON with its keys sorted ("a" before "b"), and "/" is
  // left unescaped.
  EXPECT_EQ(dictionary->stringObjectForKey("o"), R"({"a":"/","b":[1,2]})");
  // Arrays, numbers, booleans, null and missing keys give no string.
  for (const char* key : {"a", "n", "t", "z", "missing"}) {
    EXPECT_EQ(dictionary->stringObjectForKey(key), std::nullopt) << key;
  }
  EXPECT_EQ(dictionary->numberObjectForKey("n"), Json(3));
  EXPECT_EQ(dictionary->numberObjectForKey("f"), Json(1.5));
  // A boolean counts as a number here, but a string does not.
  EXPECT_EQ(dictionary->numberObjectForKey("t"), Json(true));
  EXPECT_EQ(dictionary->numberObjectForKey("s"), std::nullopt);
  EXPECT_EQ(*dictionary->objectForKey("a"), Json::array({1}));
  // objectForKey points at the raw value of any type, or is nullptr when the key is missing.
  EXPECT_EQ(dictionary->objectForKey("missing"), nullptr);

  Json array = Json::array();
  // Only an object can start a dictionary; an array or a null pointer gives none.
  EXPECT_FALSE(KVDictionary::initWithDictionary(&array));
  EXPECT_FALSE(KVDictionary::initWithDictionary(nullptr));
}

TEST(JsonConverter, AnswersNothingForNothingAndBadText) {
  EXPECT_EQ(KVJSONConverter::jsonStringWithDictionary(std::nullopt), std::nullopt);
  EXPECT_EQ(KVJSONConverter::jsonStringWithDictionary(Json{{"a", 1}}), R"({"a":1})");
  EXPECT_EQ(KVJSONConverter::jsonStringWithArray(Json::array({1, "b"})), R"([1,"b"])");
  EXPECT_EQ(KVJSONConverter::dictionaryWithJSONString(std::nullopt), std::nullopt);
  // Despite its name, this also parses a top-level array.
  EXPECT_EQ(KVJSONConverter::dictionaryWithJSONString("[1]"), Json::array({1}));
  EXPECT_EQ(KVJSONConverter::dictionaryWithJSONString("{bad"), std::nullopt);
  EXPECT_EQ(jsonString(Json{{"k", "v"}}), Bytes(R"({"k":"v"})"));
  // A bare number is not taken as a JSON object.
  EXPECT_EQ(jsonObject("7"), std::nullopt);
}

}  // namespace
