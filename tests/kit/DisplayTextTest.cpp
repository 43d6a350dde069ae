// The kit's display texts: digests of every kind of content, the local
// notification payload, time texts on the injected clock and zone, the
// string table, literal substitution, and the image helpers.
#include <gtest/gtest.h>

#include "KovoIMKit/CustomObjects/KVOldMessageNotificationMessage.h"
#include "KovoIMKit/Utility/KVKitUtility.h"
#include "KovoIMLib/KVMessage/KVContactNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVInformationNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationEndMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStartMessage.h"
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"
#include "platform/Files.h"
#include "tests/kit/KitFixture.h"

// A subclass of the text content: not exactly a text message.
class QuotedTextMessage : public KVTextMessage {
 public:
  // This name is the expected digest of the type: formatting gives a subclass of the text content
  // its object name and not its text.
  static std::string getObjectName() { return "T:QuotedTxt"; }
  static unsigned long persistentFlag() { return 3; }
  KV_CONTENT_CLASS_OF(QuotedTextMessage)
};

namespace kit_test {
namespace {

using kovo::Json;

class DisplayTextTest : public KitTest {
 protected:
  // Stores a user under its id; a nullopt name and an empty name are kept as different cases.
  void Cache(const std::string& id, std::optional<std::string> name) {
    KVUserInfoCache::sharedCache().insertOrUpdateUserInfo(
        std::make_shared<KVUserInfo>(id, std::move(name), std::nullopt), id);
  }
  // Wraps the discussion notice factory: a numeric operation type, the operator's id and an
  // extension whose meaning depends on the type.
  static std::shared_ptr<KVMessageContent> Discussion(int64_t type, std::optional<std::string> op,
                                                      std::optional<std::string> extension) {
    return KVDiscussionNotificationMessage::notificationWithType(type, std::move(op), std::move(extension));
  }
};

// The content is a factory so that each case builds a fresh object; a nullopt digest means
// formatMessage must answer none.
struct DigestCase {
  const char* name;
  std::function<std::shared_ptr<KVMessageContent>()> content;
  std::optional<std::string> digest;
};

// One table covers each content kind and every branch of the name lookups that the digests use.
TEST_F(DisplayTextTest, DigestOfEveryKindOfContent) {
  Cache("op", "王老师");
  Cache("u1", "李雷");
  Cache("u2", "韩梅梅");
  Cache("unnamed", std::nullopt);  // answers user<unnamed>
  Cache("empty", "");
  // Expected rules: unknown kinds fall back to the object name; a nullopt name reads user<id>,
  // while an empty name or a miss drops the name from the contact text; in a discussion, an
  // uncached or empty-named user reads user<id>; the extension is split on commas with blanks
  // trimmed, and "u1," still counts 2 pieces; only blanks gives none; for type 5, "1" closes and
  // any other value opens; type 9 gives none.
  const DigestCase cases[] = {
      {"text", [] { return KVTextMessage::messageWithContent(std::string("hello")); }, "hello"},
      {"text without content", [] { return std::make_shared<KVTextMessage>(); }, std::nullopt},
      {"location start", [] { return std::make_shared<KVRealTimeLocationStartMessage>(); }, "开始位置共享"},
      {"location end", [] { return std::make_shared<KVRealTimeLocationEndMessage>(); }, "位置共享已结束"},
      {"information", [] { return KVInformationNotificationMessage::notificationWithMessage("已加入班级", std::nullopt); },
       "已加入班级"},
      {"image", [] { return std::make_shared<KVImageMessage>(); }, "[图片]"},
      {"voice", [] { return std::make_shared<KVVoiceMessage>(); }, "[语音]"},
      {"subclass of text", [] { return std::make_shared<QuotedTextMessage>(); }, "T:QuotedTxt"},
      {"kit notice", [] { return std::make_shared<KVOldMessageNotificationMessage>(); }, "KV:OldMsgNtf"},
      {"no content", [] { return nullptr; }, std::nullopt},
      {"contact, named", [] { return KVContactNotificationMessage::notificationWithOperation("Request", "u1", "me", "hi", std::nullopt); },
       "来自 李雷 的好友邀请"},
      {"contact, user<id>", [] { return KVContactNotificationMessage::notificationWithOperation("Request", "unnamed", "me", "", std::nullopt); },
       "来自 user<unnamed> 的好友邀请"},
      {"contact, empty name", [] { return KVContactNotificationMessage::notificationWithOperation("Request", "empty", "me", "", std::nullopt); },
       "好友邀请"},
      {"contact, not cached", [] { return KVContactNotificationMessage::notificationWithOperation("Request", "u9", "me", "", std::nullopt); },
       "好友邀请"},
      {"contact, no source", [] { return KVContactNotificationMessage::notificationWithOperation("Request", std::nullopt, "me", "", std::nullopt); },
       "好友邀请"},
      {"invited one", [] { return Discussion(1, "op", "u1"); }, "王老师 邀请 李雷 加入了讨论组"},
      {"invited two, blanks kept inside", [] { return Discussion(1, "op", "  u1 , u2 \n"); },
       "王老师 邀请 2 位成员 加入了讨论组"},
      {"invited, not cached", [] { return Discussion(1, "op", "u7"); }, "王老师 邀请 user<u7> 加入了讨论组"},
      {"invited, trailing comma", [] { return Discussion(1, "op", "u1,"); }, "王老师 邀请 2 位成员 加入了讨论组"},
      {"invited nobody", [] { return Discussion(1, "op", " "); }, std::nullopt},
      {"quit", [] { return Discussion(2, "u2", "ignored"); }, "韩梅梅 退出了讨论组"},
      {"quit, unnamed", [] { return Discussion(2, "empty", ""); }, "user<empty> 退出了讨论组"},
      {"renamed", [] { return Discussion(3, "op", "春游"); }, "王老师 将讨论组名称修改为\"春游\""},
      {"removed one", [] { return Discussion(4, "op", "u2"); }, "韩梅梅 被 王老师 移出了讨论组"},
      {"removed three", [] { return Discussion(4, "op", "u1,u2,u3"); }, "3 位成员 被 王老师 移出了讨论组"},
      {"invitations closed", [] { return Discussion(5, "op", "1"); }, "王老师 关闭了 成员邀请"},
      {"invitations open", [] { return Discussion(5, "op", "0"); }, "王老师 开启了 成员邀请"},
      {"invitations, empty", [] { return Discussion(5, "op", ""); }, "王老师 开启了 成员邀请"},
      {"unknown discussion notice", [] { return Discussion(9, "op", "x"); }, std::nullopt},
  };
  // The case name is attached so that a failure shows which row broke.
  for (const DigestCase& c : cases) {
    EXPECT_EQ(KVKitUtility::formatMessage(c.content()), c.digest) << c.name;
  }
}

// A name missing from the cache is shown as user<id> at once and asked for; the answer is only
// used on the next format.
TEST_F(DisplayTextTest, ANameMissingFromTheCacheIsAskedForAndUsedNextTime) {
  kit().setUserInfoDataSource(users_);
  users_->add("u7", "小明");
  auto invited = Discussion(1, "op", "u7");
  EXPECT_EQ(KVKitUtility::formatMessage(invited), "user<op> 邀请 user<u7> 加入了讨论组");
  // The invited user is asked for before the operator; the source knows u7 but not op, so only
  // u7's name appears on the second pass.
  EXPECT_EQ(users_->requests.values(), (std::vector<std::string>{"u7", "op"}));
  EXPECT_EQ(KVKitUtility::formatMessage(invited), "user<op> 邀请 小明 加入了讨论组");
}

// Names, extensions and arguments are inserted as plain text and never read again as format
// directives.
TEST_F(DisplayTextTest, NamesAndTextsAreSubstitutedLiterally) {
  // A name that looks like a format is text.
  Cache("u1", "%@ %1$@ %s %n %%");
  EXPECT_EQ(KVKitUtility::formatMessage(
                KVContactNotificationMessage::notificationWithOperation("Request", "u1", "me", "", std::nullopt)),
            "来自 %@ %1$@ %s %n %% 的好友邀请");
  EXPECT_EQ(KVKitUtility::formatMessage(Discussion(3, "u1", "%@%@")),
            "%@ %1$@ %s %n %% 将讨论组名称修改为\"%@%@\"");

  struct Case {
    const char* format;
    std::vector<std::string> args;
    const char* result;
  };
  // Rules shown: %@ takes arguments in order, %n$@ by position, %% gives one percent; a missing or
  // out-of-range argument becomes empty; other specifiers and a lone % stay as written.
  const Case cases[] = {
      {"来自%@的邀请", {"A"}, "来自A的邀请"},
      {"%@ and %@", {"a", "b"}, "a and b"},
      {"%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"100%% %@", {"x"}, "100% x"},
      {"%@", {"%@%d%s"}, "%@%d%s"},
      {"%@ %@", {"only"}, "only "},
      {"%d %s %", {"x"}, "%d %s %"},
      {"%9$@!", {"x"}, "!"},
  };
  for (const Case& c : cases) {
    std::string result;
    // substitute takes a braced list, so each argument count needs its own call; every case here
    // has one or two arguments.
    switch (c.args.size()) {
      case 1: result = KVKitUtility::substitute(c.format, {c.args[0]}); break;
      case 2: result = KVKitUtility::substitute(c.format, {c.args[0], c.args[1]}); break;
    }
    EXPECT_EQ(result, c.result) << c.format;
  }
}

// A lookup answers the table's text when the key is present and the key itself otherwise.
TEST_F(DisplayTextTest, TheStringTableAnswersTheKeyItselfWhenItHasNoText) {
  EXPECT_EQ(KVKitBundle::localizedString("LocalNotificationShow"), "查看");
  EXPECT_EQ(KVKitBundle::localizedString("Cancel"), "取消");
  EXPECT_EQ(KVKitBundle::localizedString("NoSuchKey"), "NoSuchKey");
  EXPECT_EQ(KVKitUtility::localizedDescription(KVImageMessage()), "[图片]");
  // Without the table every text is its key.
  std::filesystem::remove(kovo::Paths::bundleResources() + "/KovoCloudKit.strings");
  EXPECT_EQ(KVKitBundle::localizedString("LocalNotificationShow"), "LocalNotificationShow");
  // The image digest comes from the table; without it the digest is the content's object name.
  EXPECT_EQ(KVKitUtility::formatMessage(std::make_shared<KVImageMessage>()), "KV:ImgMsg");
}

// --- Notification payload --------------------------------------------------------------

TEST_F(DisplayTextTest, ThePayloadCodesTheConversationType) {
  // Conversation types 4, 0, 10 and 1<<31 have no code, so no payload is built for them.
  const std::pair<uint64_t, const char*> codes[] = {
      {1, "PR"}, {2, "DS"}, {3, "GRP"}, {4, nullptr}, {5, "CS"}, {6, "SYS"},
      {7, "MC"}, {8, "MP"}, {9, "PH"}, {0, nullptr}, {10, nullptr}, {1u << 31, nullptr}};
  for (const auto& [type, code] : codes) {
    auto message = Message(type, "g1", std::make_shared<KVImageMessage>(), "s1");
    std::optional<Json> payload = KVKitUtility::getNotificationUserInfoDictionary(*message);
    if (!code) {
      EXPECT_EQ(payload, std::nullopt) << type;
      continue;
    }
    // The payload is a single kv object with the type code, sender id, object name and target id.
    EXPECT_EQ(payload, (Json{{"kv", {{"cType", code}, {"fId", "s1"}, {"oName", "KV:ImgMsg"}, {"tId", "g1"}}}}))
        << type;
  }
  // Missing fields are empty texts, never absent members.
  KVMessage bare;
  // A message with only its type set still yields every member, each an empty text.
  bare.conversationType = 3;
  EXPECT_EQ(KVKitUtility::getNotificationUserInfoDictionary(bare),
            (Json{{"kv", {{"cType", "GRP"}, {"fId", ""}, {"oName", ""}, {"tId", ""}}}}));
}

// --- Time texts ------------------------------------------------------------------------

// Local midnight of 2023-11-15 in UTC+8; the clock reads 06:13:20 that day.
constexpr int64_t kToday = 1699977600;

// Each case holds the expected list text and the expected chat text for the same instant.
struct TimeCase {
  const char* name;
  int64_t seconds;
  const char* list;  // ConvertMessageTime
  const char* chat;  // ConvertChatMessageTime
};

TEST_F(DisplayTextTest, TimeTextsFollowTheDayInTheDefaultZone) {
  // List texts give only the time today, only the yesterday word yesterday, and otherwise the
  // date; chat texts add the time to the last two. An instant tomorrow is shown as a date.
  // 946684800 is a whole number of days, so in UTC+8 it reads 08:00.
  const TimeCase cases[] = {
      {"midnight today", kToday, "00:00", "00:00"},
      {"now", kToday + 6 * 3600 + 13 * 60 + 20, "06:13", "06:13"},
      {"later today", kToday + 23 * 3600 + 59 * 60 + 59, "23:59", "23:59"},
      {"yesterday morning", kToday - 86400 + 8 * 3600 + 5 * 60, "昨天", "昨天 08:05"},
      {"last second of yesterday", kToday - 1, "昨天", "昨天 23:59"},
      {"first second of yesterday", kToday - 86400, "昨天", "昨天 00:00"},
      {"the day before", kToday - 86400 - 60, "2023-11-13", "2023-11-13 23:59"},
      {"tomorrow", kToday + 86400 + 9 * 3600, "2023-11-16", "2023-11-16 09:00"},
      {"years ago", 946684800, "2000-01-01", "2000-01-01 08:00"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(KVKitUtility::ConvertMessageTime(c.seconds), c.list) << c.name;
    EXPECT_EQ(KVKitUtility::ConvertChatMessageTime(c.seconds), c.chat) << c.name;
  }
  // In UTC the clock reads 22:13:20 on the 14th: 08:05 on the 14th in
  // UTC+8 is 00:05 today there.
  kovo::TimeZone::setDefaultTimeZone(kovo::TimeZone::fixed("UTC", 0));
  EXPECT_EQ(KVKitUtility::ConvertMessageTime(kToday - 86400 + 8 * 3600 + 5 * 60), "00:05");
  // kToday - 86400 is 16:00 UTC on the day before the clock's UTC day, so it reads as yesterday at
  // 16:00.
  EXPECT_EQ(KVKitUtility::ConvertChatMessageTime(kToday - 86400), "昨天 16:00");
}

// --- Images ---------------------------------------------------------------------------

TEST_F(DisplayTextTest, ImagesAreSharedWhileHeldAndReloadedAfter) {
  // A 3 by 2 image, written as a PNG file into the bundle directory the loader reads from.
  kovo::Image picture(3, 2);
  auto png = picture.encodePng();
  ASSERT_TRUE(png);
  const std::string file = kovo::Paths::bundleResources() + "/KovoCloud.bundle/portrait.png";
  ASSERT_TRUE(kovo::Files::writeAtomically(file, *png));

  auto first = KVKitUtility::imageNamed("portrait", "KovoCloud.bundle");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width(), 3);
  // While the first result is held, a second request returns the same object.
  EXPECT_EQ(KVKitUtility::imageNamed("portrait", "KovoCloud.bundle"), first);
  first.reset();
  // Gone once nobody holds it: the next request loads the file again.
  std::filesystem::remove(file);
  // After the last holder let go and the file is gone, the request fails, showing it loads the
  // file again instead of keeping a copy.
  EXPECT_EQ(KVKitUtility::imageNamed("portrait", "KovoCloud.bundle"), nullptr);
  EXPECT_EQ(KVKitUtility::imageNamed("missing", "KovoCloud.bundle"), nullptr);

  // A 1 by 1 image of the color; components map to bytes as value times 255, so 0.5 gives 127.5,
  // expected as 128.
  kovo::Image dot = KVKitUtility::createImageWithColor({1, 0.5, 0, 1});
  ASSERT_EQ(dot.width(), 1);
  ASSERT_EQ(dot.height(), 1);
  EXPECT_EQ(std::vector<uint8_t>(dot.pixel(0, 0), dot.pixel(0, 0) + 4), (std::vector<uint8_t>{255, 128, 0, 255}));
}

}  // namespace
}  // namespace kit_test
