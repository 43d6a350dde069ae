/*
 * Tests for image message content, the local media settings and user data records. The Media
 * fixture resets the shared configuration before and after each test. Its writeSettings helper
 * writes a property list into the temporary home's Bundle folder and resets again, so the next
 * sharedInstance call reads that file. The image tests build messages from in-memory pictures,
 * files or received JSON. They check thumbnail sizes, the JSON form, lazy thumbnail decoding, how
 * local paths are rebased onto the current home and keyed archiving. The UserData tests check that
 * encoding writes only the parts that are set and that bad text decodes to an empty record.
 */
#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVUserData.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVJSONConverter.h"
#include "KovoIMLib/Utilities/KVLocalConfiguration.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/platform/TempHome.h"

using kovo::Image;
using kovo::Json;
using kovo::test::Bytes;
using kovo::test::Parsed;

namespace {

// Treats the buffer as four bytes per pixel: it sets the first channel to 90 and the fourth
// (alpha) to 255 and leaves the middle two as the constructor made them. The buffer size must be a
// multiple of four, or the write at i + 3 would run past the end.
Image Picture(int width, int height) {
  Image image(width, height);
  for (size_t i = 0; i < image.pixels().size(); i += 4) {
    image.pixels()[i] = 90;
    image.pixels()[i + 3] = 255;
  }
  return image;
}

// A fresh home, optionally with a settings file, and settings read anew.
class Media : public ::testing::Test {
 protected:
  // Resetting on both sides keeps one test's settings out of the shared instance that the next
  // test reads.
  void SetUp() override { KVLocalConfiguration::resetForTesting(); }
  void TearDown() override { KVLocalConfiguration::resetForTesting(); }
  void writeSettings(const Json& settings) {
    // Inside a void helper, a failing ASSERT_TRUE returns only from the helper, so the calling
    // test goes on and fails on its own expectations.
    ASSERT_TRUE(kovo::PropertyList::writeFile(home.path() + "/Bundle/KVConfig.plist", settings));
    // Without this reset, sharedInstance would keep the values it read before the file was
    // written.
    KVLocalConfiguration::resetForTesting();
  }
  kovo::TempHome home;
};

TEST_F(Media, SettingsDefaultsWithoutAFile) {
  const KVLocalConfiguration& settings = KVLocalConfiguration::sharedInstance();
  EXPECT_EQ(settings.voiceEncodeBitRate, 5);
  EXPECT_EQ(settings.thumbnailWidth, 240u);
  EXPECT_EQ(settings.thumbnailHeight, 240u);
  EXPECT_EQ(settings.imageWidth, 960u);
  EXPECT_EQ(settings.imageHeight, 960u);
  EXPECT_EQ(settings.imageQuality, 0.3f);
  EXPECT_EQ(settings.thumbnailQuality, 0.3f);
}

TEST_F(Media, SettingsFromTheBundleFile) {
  struct Case {
    Json rate;
    int32_t mode;
  } cases[] = {{12200, 7}, {12000, 5}, {4750, 0}, {"10200", 6}, {Json::array(), 5}};
  for (const Case& c : cases) {
    // Only ThumbnailWidth is given under Image, so the check on height 240 shows that each missing
    // key keeps its own default.
    writeSettings({{"Voice", {{"AudioEncodingBitRate", c.rate}}}, {"Image", {{"ThumbnailWidth", 120}}}});
    const KVLocalConfiguration& settings = KVLocalConfiguration::sharedInstance();
    EXPECT_EQ(settings.voiceEncodeBitRate, c.mode) << c.rate;
    EXPECT_EQ(settings.thumbnailWidth, 120u);
    EXPECT_EQ(settings.thumbnailHeight, 240u);
    EXPECT_EQ(settings.imageQuality, 0.3f);
  }
  // A non-dictionary Voice section leaves the default mode 5, and the quality given as the text
  // "0.8" is read as a number. Values parsed from the file are compared with EXPECT_FLOAT_EQ
  // rather than exact equality.
  writeSettings({{"Voice", "not a dictionary"},
                 {"Image", {{"ImageQuality", "0.8"}, {"ImageWidth", 1280}, {"ThumbnailQuality", 0.5}}}});
  const KVLocalConfiguration& settings = KVLocalConfiguration::sharedInstance();
  EXPECT_EQ(settings.voiceEncodeBitRate, 5);
  EXPECT_FLOAT_EQ(settings.imageQuality, 0.8f);
  EXPECT_EQ(settings.imageWidth, 1280u);
  EXPECT_FLOAT_EQ(settings.thumbnailQuality, 0.5f);
}

TEST_F(Media, ThumbnailFitsTheSettingsBox) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{480, 960, 120, 240}, {60, 60, 240, 240}, {960, 480, 240, 120}};
  for (const Case& c : cases) {
    auto message = KVImageMessage::messageWithImage(Picture(c.w, c.h));
    ASSERT_TRUE(message->thumbnailImage());
    EXPECT_EQ(message->thumbnailImage()->width(), c.tw);
    EXPECT_EQ(message->thumbnailImage()->height(), c.th);
    // A message made from a picture keeps that picture and has no address.
    EXPECT_TRUE(message->originalImage);
    EXPECT_EQ(message->imageUrl(), std::nullopt);
  }
  // These are class facts, so they need no instance.
  EXPECT_EQ(KVImageMessage::getObjectName(), "KV:ImgMsg");
  EXPECT_EQ(KVImageMessage::persistentFlag(), 3u);
}

TEST_F(Media, ImageFromAFile) {
  std::string path = home.path() + "/Documents/pic.png";
  // The PNG goes into Documents under the temporary home so that loading reads it back from disk.
  ASSERT_TRUE(kovo::Files::writeAtomically(path, *Picture(100, 200).encodePng()));
  auto message = KVImageMessage::messageWithImageURI(path);
  EXPECT_EQ(message->imageUrl(), path);
  ASSERT_TRUE(message->thumbnailImage());
  // 100x200 scales by 1.2 to 120x240. When loaded from a path the full picture is not kept, and
  // only the path is.
  EXPECT_EQ(message->thumbnailImage()->height(), 240);
  EXPECT_FALSE(message->originalImage);

  // An absent path yields an empty-string address rather than no address, and no thumbnail.
  auto none = KVImageMessage::messageWithImageURI(std::nullopt);
  EXPECT_EQ(none->imageUrl(), "");
  EXPECT_FALSE(none->thumbnailImage());
}

TEST_F(Media, ImageJsonForm) {
  auto message = KVImageMessage::messageWithImage(Picture(300, 300));
  // The default encoding carries the thumbnail under "content" and omits "imageUri" and "full"
  // until they are set.
  Json plain = Parsed(message->encode());
  EXPECT_TRUE(plain.contains("content"));
  EXPECT_FALSE(plain.contains("imageUri"));
  EXPECT_FALSE(plain.contains("full"));
  message->full = true;
  message->extra = "e";
  message->setImageUrl("http://img/1.jpg");
  Json full = Parsed(message->encode());
  EXPECT_EQ(full["full"], true);
  EXPECT_EQ(full["imageUri"], "http://img/1.jpg");
  EXPECT_EQ(full["extra"], "e");

  // Without a thumbnail the address still travels.
  KVImageMessage noThumbnail;
  noThumbnail.setImageUrl("http://img/2.jpg");
  // With neither thumbnail nor extra, the only member written is the address.
  EXPECT_EQ(Parsed(noThumbnail.encode()), (Json{{"imageUri", "http://img/2.jpg"}}));
}

TEST_F(Media, DecodedThumbnailIsMadeOnceOnFirstRead) {
  // The 300x150 picture's thumbnail is 240x120, and it travels as base64 inside the encoded JSON.
  auto sent = KVImageMessage::messageWithImage(Picture(300, 150));
  sent->setImageUrl("http://img/1.jpg");
  sent->senderUserInfo = std::make_shared<KVUserInfo>("u1", "Ann", std::nullopt);
  KVImageMessage received;
  received.decodeWithData(sent->encode());
  ASSERT_TRUE(received.thumbnailBase64String);
  EXPECT_EQ(received.imageUrl(), "http://img/1.jpg");
  // full was never set on the sender, so the received copy is not full.
  EXPECT_FALSE(received.isFull());
  ASSERT_TRUE(received.senderUserInfo);
  // The thumbnail is built from thumbnailBase64String on the first read. The matching address on
  // the second read shows that the same cached image is returned rather than decoded again, and
  // the base64 text is still kept afterwards.
  const kovo::Image* first = &*received.thumbnailImage();
  EXPECT_EQ(first->width(), 240);
  EXPECT_EQ(&*received.thumbnailImage(), first);
  EXPECT_TRUE(received.thumbnailBase64String);

  KVImageMessage broken;
  // Text that is not valid base64 gives no thumbnail rather than a failure, just as a message with
  // no data at all does.
  broken.decodeWithData(Bytes(R"({"content":"not base64 *"})"));
  EXPECT_FALSE(broken.thumbnailImage());
  KVImageMessage missing;
  EXPECT_FALSE(missing.thumbnailImage());
}

// /B stands for another home. Its Documents and Library/Caches/KovoCloud paths are rebased onto
// the current home h, whether set locally or received. Remote URLs pass unchanged. A locally set
// path outside those folders, even one with "..", is kept as given. A received path that lands
// outside the home, climbs out with "..", or starts with a tilde yields no address at all.
TEST_F(Media, LocalPathsStayUnderTheHome) {
  const std::string h = home.path();
  struct Case {
    const char* name;
    std::string url;
    bool received;
    std::optional<std::string> expected;
  } cases[] = {
      {"remote", "http://x/Documents/a.jpg", true, "http://x/Documents/a.jpg"},
      {"old home, own", "/B/Documents/x.jpg", false, h + "/Documents/x.jpg"},
      {"old cache, own", "/B/Library/Caches/KovoCloud/y.jpg", false, h + "/Library/Caches/KovoCloud/y.jpg"},
      {"current home, own", h + "/Documents/x.jpg", false, h + "/Documents/x.jpg"},
      {"elsewhere, own", "/B/tmp/x.jpg", false, "/B/tmp/x.jpg"},
      {"climbing out, own", "/B/Documents/../../etc/passwd", false, "/B/Documents/../../etc/passwd"},
      {"old home, received", "/B/Documents/x.jpg", true, h + "/Documents/x.jpg"},
      {"current cache, received", h + "/Library/Caches/KovoCloud/z.jpg", true,
       h + "/Library/Caches/KovoCloud/z.jpg"},
      {"system file, received", "/etc/passwd", true, std::nullopt},
      {"climbing out, received", "/B/Documents/../../etc/passwd", true, std::nullopt},
      {"climbing from home, received", h + "/Documents/../../etc/passwd", true, std::nullopt},
      {"tilde, received", "~/.ssh/id_rsa", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVImageMessage message;
    if (c.received) {
      // The received case goes through decodeWithData, so the address is checked on the decoding
      // path rather than through setImageUrl.
      message.decodeWithData(jsonString(Json{{"imageUri", c.url}}));
    } else {
      message.setImageUrl(c.url);
    }
    EXPECT_EQ(message.imageUrl(), c.expected);
    EXPECT_EQ(message.imageUrl(), c.expected);  // stable on later reads
  }
  // A tilde path counts as local, while an empty or absent path does not.
  EXPECT_TRUE(KVImageMessage::isLocalPath("~/x"));
  EXPECT_FALSE(KVImageMessage::isLocalPath(""));
  EXPECT_FALSE(KVImageMessage::isLocalPath(std::nullopt));
}

TEST_F(Media, ImageArchiveKeepsPicturesAndAddress) {
  auto message = KVImageMessage::messageWithImage(Picture(64, 32));
  message->setImageUrl("http://img/1.jpg");
  message->extra = "e";
  // full is set before archiving only to show that the archive drops it.
  message->full = true;
  auto back = KVKeyedUnarchiver::unarchiveObjectWithData<KVImageMessage>(
      *KVKeyedArchiver::archivedDataWithRootObject(*message));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->imageUrl(), "http://img/1.jpg");
  EXPECT_EQ(back->extra, "e");
  EXPECT_FALSE(back->full);
  ASSERT_TRUE(back->thumbnailImage());
  // Equal pixel buffers show the thumbnail survives the archive byte for byte, and the original
  // picture comes back at its 64-pixel width.
  EXPECT_EQ(back->thumbnailImage()->pixels(), message->thumbnailImage()->pixels());
  ASSERT_TRUE(back->originalImage);
  EXPECT_EQ(back->originalImage->width(), 64);
}

// The encoded text is compared as an exact string, so only the set section and the set field may
// appear and no whitespace is allowed.
TEST(UserData, EncodesOnlyWhatIsSet) {
  KVUserData data;
  data.accountInfo = KVAccountInfo{};
  data.accountInfo->userName = "ann";
  EXPECT_EQ(*data.encode(), R"({"accountInfo":{"userName":"ann"}})");

  KVUserData empty;
  empty.clientInfo = KVClientInfo{};
  // A section that is present but empty is still written as {}, and on decoding it comes back
  // present with every field absent.
  EXPECT_EQ(*empty.encode(), R"({"clientInfo":{}})");
  auto back = KVUserData::decodeWithJsonString(empty.encode());
  ASSERT_TRUE(back->clientInfo);
  EXPECT_EQ(back->clientInfo->network, std::nullopt);
  EXPECT_FALSE(back->personalInfo);
}

// An empty address list becomes absent after the round trip, while an empty carrier text stays an
// empty string, so empty text and absent are kept apart.
TEST(UserData, RoundTripAndBadText) {
  KVUserData data;
  data.personalInfo = KVPersonalInfo{"Ann", "f", "2000-01-01", "25", "teacher", "http://p", "c"};
  data.contactInfo = KVContactInfo{"123", "a@b", {}, "q", {}, "w"};
  data.clientInfo = KVClientInfo{"WIFI", "", "6.1", "Linux", "iPhone Simulator", {}};
  data.appVersion = "1.0";
  data.extra = "x";
  auto back = KVUserData::decodeWithJsonString(data.encode());
  EXPECT_EQ(back->personalInfo->realName, "Ann");
  EXPECT_EQ(back->personalInfo->comment, "c");
  EXPECT_EQ(back->contactInfo->address, std::nullopt);
  EXPECT_EQ(back->contactInfo->weiXin, "w");
  EXPECT_EQ(back->clientInfo->carrier, "");
  EXPECT_EQ(back->clientInfo->device, "iPhone Simulator");
  EXPECT_EQ(back->appVersion, "1.0");
  EXPECT_EQ(back->extra, "x");
  EXPECT_FALSE(back->accountInfo);

  // No text, empty text, non-JSON, a JSON array and an object whose only section is null all
  // decode to a record with every part absent.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("nope"),
        std::optional<std::string>("[1]"), std::optional<std::string>(R"({"accountInfo":null})")}) {
    auto record = KVUserData::decodeWithJsonString(text);
    EXPECT_FALSE(record->personalInfo || record->accountInfo || record->contactInfo ||
                 record->clientInfo || record->appVersion || record->extra);
  }
  // A numeric age is turned into the text "30" and survives re-encoding. A sex given as an array
  // is dropped rather than converted.
  auto numbers = KVUserData::decodeWithJsonString(R"({"personalInfo":{"age":30,"sex":["f"]}})");
  EXPECT_EQ(numbers->personalInfo->age, "30");
  EXPECT_EQ(numbers->personalInfo->sex, std::nullopt);
  EXPECT_EQ(KVUserData::decodeWithJsonString(numbers->encode())->personalInfo->age, "30");
}

}  // namespace
