// The embedded body schema and the dynamic-message codec, checked against
// bytes worked out by hand from the field numbers and wire types.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/CSMsgSchema.h"
#include "core/client/ProtoEnv.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class ProtoSchemaTest : public ::testing::Test {
 protected:
  // Each test gets its own environment, and registering the embedded descriptor set is the
  // precondition for every name lookup below; the ASSERT ends the test at once if registration
  // fails.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(env_.Register(kCSMsgDescriptorSet, kCSMsgDescriptorSetSize, &error)) << error;
  }
  // EXPECT rather than ASSERT: a failed serialization still returns whatever bytes were written,
  // so the following byte comparison fails as well and shows what came out.
  std::string Encode(CProtoMessage& message) {
    std::string bytes;
    EXPECT_TRUE(message.Serialize(&bytes));
    return bytes;
  }
  CProtoEnv env_;
};

TEST(ProtoSchemaGolden, DescriptorSetHasThePeersLength) {
  // The peer's copy of the schema is 2,211 bytes; ours must be byte-for-byte
  // the same file, so its length is a cheap check that nothing drifted.
  EXPECT_EQ(kCSMsgDescriptorSetSize, 2211u);
}

TEST_F(ProtoSchemaTest, EveryMessageOfTheSchemaIsKnown) {
  for (const char* name :
       {"NotifyMsg", "SyncRequestMsg", "UpStreamMessage", "DownStreamMessages",
        "DownStreamMessage", "ChannelInvitationInput", "ChannelInfoOutput", "ChannelInfosInput",
        "ChannelInfosOutput", "GetUserInfoOutput", "GetQNdownloadUrlInput", "GetQNupTokenOutput",
        "GroupInput", "GroupHashOutput", "ChrmPullMsg", "AddUnpushPeriodInput",
        "QueryUnpushPeriodOutput", "HistoryMessageInput", "HistoryMessagesOuput",
        "MPFollowOutput", "MpInfo", "PullMpOutput", "RelationsInput", "DownUserExtendOutput"}) {
    // Lookups take the fully qualified name, so each bare message name is prefixed with the
    // package.
    EXPECT_TRUE(env_.NewMessage(std::string(kSchemaPackage) + name).IsValid()) << name;
  }
  // The schema spells this type "HistoryMessagesOuput", as listed above, so the other spelling
  // must not resolve.
  EXPECT_FALSE(env_.NewMessage("com.kcloud.sdk.HistoryMessagesOutput").IsValid());
  // Without its package prefix a name is not found, even though the type exists.
  EXPECT_FALSE(env_.NewMessage("NotifyMsg").IsValid());
}

TEST_F(ProtoSchemaTest, GarbageDoesNotRegister) {
  std::string error;
  CProtoEnv other;
  // Three 0xff bytes are not a parsable descriptor set: registration fails, fills the error text,
  // and leaves this environment without any types.
  const char junk[] = "\xff\xff\xff";
  EXPECT_FALSE(other.Register(junk, 3, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(other.NewMessage("com.kcloud.sdk.NotifyMsg").IsValid());
}

TEST_F(ProtoSchemaTest, PullBodyWritesTheFalseFlag) {
  CProtoMessage pull = env_.NewMessage("com.kcloud.sdk.SyncRequestMsg");
  // 1700000000123 lies between 2^40 and 2^41, so it needs 41 bits; at 7 bits per varint byte that
  // is the six bytes after tag 0x08 (field 1, wire type 0).
  ASSERT_TRUE(pull.SetInt("syncTime", 1700000000123));
  ASSERT_TRUE(pull.SetInt("ispolling", 0));
  // 08 <varint 1700000000123> 10 00
  const std::vector<uint8_t> expected = {0x08, 0xFB, 0xD0, 0x95, 0xFF, 0xBC, 0x31, 0x10, 0x00};
  EXPECT_EQ(Bytes(Encode(pull)), expected);

  CProtoMessage zero = env_.NewMessage("com.kcloud.sdk.SyncRequestMsg");
  zero.SetInt("syncTime", 0);
  zero.SetInt("ispolling", 0);
  // A field that was set is written even when it holds zero, so both tags appear with 0x00 values
  // rather than being left out.
  EXPECT_EQ(Bytes(Encode(zero)), (std::vector<uint8_t>{0x08, 0x00, 0x10, 0x00}));
}

TEST_F(ProtoSchemaTest, PublishBodyLeavesOutEmptyPushFields) {
  CProtoMessage up = env_.NewMessage("com.kcloud.sdk.UpStreamMessage");
  up.SetText("classname", "KV:TxtMsg");
  up.SetInt("sessionId", 3);
  up.SetText("content", "{}");
  // sessionId is set after classname yet comes first, because output follows field numbers; 0x12
  // is (2<<3)|2 for classname with length 9, and 0x1A is (3<<3)|2 for content with length 2.
  std::vector<uint8_t> expected = {0x08, 0x03, 0x12, 0x09, 'K', 'V', ':', 'T', 'x',
                                   't', 'M', 's', 'g', 0x1A, 0x02, '{', '}'};
  EXPECT_EQ(Bytes(Encode(up)), expected);

  up.SetText("pushText", "hi");
  up.SetText("appData", "d");
  // 0x22 and 0x2A are fields 4 and 5, both length-delimited; they go at the end because their
  // numbers are highest, and while unset they wrote nothing.
  expected.insert(expected.end(), {0x22, 0x02, 'h', 'i', 0x2A, 0x01, 'd'});
  EXPECT_EQ(Bytes(Encode(up)), expected);
}

TEST_F(ProtoSchemaTest, ChatRoomPullBody) {
  CProtoMessage pull = env_.NewMessage("com.kcloud.sdk.ChrmPullMsg");
  pull.SetInt("syncTime", 5);
  pull.SetInt("count", 0);
  // Here too count is set to 0 and is still written as 10 00.
  EXPECT_EQ(Bytes(Encode(pull)), (std::vector<uint8_t>{0x08, 0x05, 0x10, 0x00}));
}

TEST_F(ProtoSchemaTest, AbsentFieldsReadAsZeroAndEmpty) {
  // NotifyMsg with only type = 1.
  const uint8_t notify[] = {0x08, 0x01};
  CProtoMessage msg = env_.Parse("com.kcloud.sdk.NotifyMsg", notify, sizeof notify);
  ASSERT_TRUE(msg.IsValid());
  EXPECT_EQ(msg.GetInt("type"), 1);
  EXPECT_EQ(msg.GetInt("time"), 0);
  // Count reports whether a singular field is present, which separates an absent time from one
  // explicitly set to zero; GetInt alone returns 0 in both cases.
  EXPECT_EQ(msg.Count("time"), 0);
  EXPECT_EQ(msg.Count("chrmId"), 0);
  EXPECT_EQ(msg.GetText("chrmId"), "");
  EXPECT_EQ(msg.GetText("noSuchField"), "");
  EXPECT_EQ(msg.GetInt("noSuchField"), 0);
  // A message lacking a required field still decodes (partial parsing).
  CProtoMessage empty = env_.Parse("com.kcloud.sdk.NotifyMsg", nullptr, 0);
  ASSERT_TRUE(empty.IsValid());
  EXPECT_EQ(empty.GetInt("type"), 0);
}

TEST_F(ProtoSchemaTest, NestedListWithWideTimesRoundTrips) {
  CProtoMessage answer = env_.NewMessage("com.kcloud.sdk.DownStreamMessages");
  answer.SetInt("syncTime", 1712345678901);
  for (int i = 0; i < 2; ++i) {
    CProtoMessage entry = answer.AddMessage("list");
    ASSERT_TRUE(entry.IsValid());
    entry.SetText("fromUserId", "u" + std::to_string(i));
    entry.SetInt("type", 3);
    entry.SetText("classname", "KV:TxtMsg");
    entry.SetText("content", "{}");
    // 2^40 does not fit in 32 bits, so the round trip shows that the 64-bit value survives both
    // encoding and decoding.
    entry.SetInt("dataTime", (int64_t{1} << 40) + i);
    entry.SetInt("status", 0x31);
  }
  const std::string bytes = Encode(answer);
  CProtoMessage back = env_.Parse("com.kcloud.sdk.DownStreamMessages", bytes.data(), bytes.size());
  ASSERT_EQ(back.Count("list"), 2);
  EXPECT_EQ(back.GetInt("syncTime"), 1712345678901);
  CProtoMessage second = back.GetMessage("list", 1);
  EXPECT_EQ(second.GetText("fromUserId"), "u1");
  EXPECT_EQ(second.GetInt("dataTime"), (int64_t{1} << 40) + 1);
  EXPECT_EQ(second.GetInt("type"), 3);
  EXPECT_EQ(second.Count("groupId"), 0);
  // An index past the end, or a negative one, returns an invalid handle instead of reading out of
  // range.
  EXPECT_FALSE(back.GetMessage("list", 2).IsValid());
  EXPECT_FALSE(back.GetMessage("list", -1).IsValid());
}

TEST_F(ProtoSchemaTest, MalformedBytesDecodeToNothing) {
  const uint8_t truncated[] = {0x0A, 0x05, 'a'};  // length 5, one byte present
  EXPECT_FALSE(env_.Parse("com.kcloud.sdk.DownStreamMessage", truncated, sizeof truncated).IsValid());
  // An unknown type name makes the result invalid even when there are no bytes to parse.
  EXPECT_FALSE(env_.Parse("com.kcloud.sdk.Unknown", truncated, 0).IsValid());
  // A default-constructed message is invalid, and every writer, counter and serializer on it
  // refuses.
  CProtoMessage invalid;
  EXPECT_FALSE(invalid.SetInt("type", 1));
  EXPECT_EQ(invalid.Count("list"), 0);
  std::string out;
  EXPECT_FALSE(invalid.Serialize(&out));
}

TEST_F(ProtoSchemaTest, WritersRefuseFieldsOfAnotherKind) {
  CProtoMessage msg = env_.NewMessage("com.kcloud.sdk.NotifyMsg");
  EXPECT_FALSE(msg.SetText("type", "1"));
  EXPECT_FALSE(msg.SetInt("chrmId", 1));
  EXPECT_FALSE(msg.AddMessage("type").IsValid());
  CProtoMessage users = env_.NewMessage("com.kcloud.sdk.ChannelInvitationInput");
  // users is repeated, so each SetText appends a new element rather than replacing the last one.
  users.SetText("users", "a");
  users.SetText("users", "b");
  EXPECT_EQ(users.Count("users"), 2);
  EXPECT_EQ(users.GetText("users", 1), "b");
}

TEST_F(ProtoSchemaTest, PeerTextThatIsNotUtf8IsLoggedThroughTheCoreLogAtAMeasuredRate) {
  std::mutex mutex;
  std::vector<std::string> lines;
  SetLogSinkForTesting([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(line);
  });
  // The clock is frozen at a fixed millisecond value, so every log line in the first burst falls
  // within one rate window.
  int64_t now = 1'800'000'000'000;
  SetClockForTesting([&now] { return now; });
  // classname (field 2) holds bytes that are not UTF-8.
  const std::string body = std::string("\x08\x01\x12\x02\xc3\x28\x1a\x01x", 9);
  auto parseMany = [&](int times) {
    for (int i = 0; i < times; ++i) {
      CProtoMessage message = env_.Parse("com.kcloud.sdk.UpStreamMessage", body.data(), body.size());
      EXPECT_TRUE(message.IsValid());  // decoding is not affected
    }
  };
  auto protobufLines = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.find("protobuf") != std::string::npos) found.push_back(line);
    }
    return found;
  };

  // Fifty identical warnings must produce between one and ten protobuf log lines, so most of them
  // are held back.
  parseMany(50);
  std::vector<std::string> first = protobufLines();
  EXPECT_GE(first.size(), 1u);
  EXPECT_LE(first.size(), 10u);
  for (const std::string& line : first) EXPECT_NE(line.find("UTF-8"), std::string::npos) << line;

  now += 61'000;  // a new minute: the held-back lines are counted once
  parseMany(1);
  std::vector<std::string> later = protobufLines();
  ASSERT_GT(later.size(), first.size());
  // The first line logged after the clock moves on must be the summary of the held-back lines, and
  // it comes before any new warning.
  EXPECT_NE(later[first.size()].find("protobuf lines held back"), std::string::npos);

  // Both test hooks are cleared so that later tests log through the real sink and read the real
  // clock.
  SetClockForTesting(nullptr);
  SetLogSinkForTesting(nullptr);
}

}  // namespace
}  // namespace KovoCloud
