/*
 * Checks location content: the factory that makes a thumbnail and a default name, JSON encoding
 * and decoding, and the archive round trip. It also checks the real-time location notice classes:
 * their names, persistence flags, conversation digests and how they read and write JSON. Picture
 * builds the opaque test images that the thumbnail code scales and compresses.
 */
#include <gtest/gtest.h>

#include <functional>

#include "KovoIMLib/KVMessage/KVLocationMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationEndMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationJoinMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationQuitMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStartMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Log.h"
#include "tests/model/ModelTestSupport.h"

using kovo::Json;
using kovo::test::Bytes;
using kovo::test::Parsed;

namespace {

kovo::Image Picture(int width, int height) {
  kovo::Image image(width, height);
  // Sets byte 3 of every 4-byte pixel to 255; the other bytes stay as the Image constructor left
  // them.
  for (size_t i = 3; i < image.pixels().size(); i += 4) image.pixels()[i] = 255;
  return image;
}

TEST(LocationMessage, FactoryMakesThumbnailAndDefaultName) {
  // The coordinate pair is given latitude first and longitude second, and std::nullopt asks for
  // the default name.
  auto message = KVLocationMessage::messageWithLocationImage(Picture(720, 360), {39.9, 116.4}, std::nullopt);
  // The default name puts longitude first, then latitude, each with six decimals.
  EXPECT_EQ(message->locationName, "116.400000 39.900000");
  ASSERT_TRUE(message->thumbnailImage);
  EXPECT_EQ(message->thumbnailImage->width(), 360);
  // A 720 × 360 picture becomes a 360 × 180 thumbnail, keeping its aspect ratio.
  EXPECT_EQ(message->thumbnailImage->height(), 180);
  EXPECT_EQ(KVLocationMessage::getObjectName(), "KV:LBSMsg");
  EXPECT_EQ(KVLocationMessage::persistentFlag(), 3u);
}

TEST(LocationMessage, EncodesExactlyItsMembers) {
  auto message = KVLocationMessage::messageWithLocationImage(Picture(10, 10), {39.9, 116.4}, "Here");
  message->extra = "e";
  Json encoded = Parsed(message->encode());
  std::vector<std::string> keys;
  for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
  // The encoded object holds exactly these five keys and no others.
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "extra", "latitude", "longitude", "poi"}));
  EXPECT_DOUBLE_EQ(encoded["latitude"].get<double>(), 39.9);
  std::optional<std::vector<uint8_t>> jpeg =
      KVUtilities::dataWithBase64EncodedString(encoded["content"].get<std::string>());
  ASSERT_TRUE(jpeg);
  // "content" is base64 text of an image that decodes again.
  EXPECT_TRUE(kovo::Image::decode(*jpeg));

  KVLocationMessage bare;
  bare.locationName = "Name";
  // A message without a thumbnail still writes "content", as an empty string.
  EXPECT_EQ(Parsed(bare.encode())["content"], "");
}

TEST(LocationMessage, DecodeRoundTripAndPartialCoordinates) {
  auto message = KVLocationMessage::messageWithLocationImage(Picture(50, 50), {1, 2}, "P");
  message->senderUserInfo = std::make_shared<KVUserInfo>("u1", std::nullopt, std::nullopt);
  KVLocationMessage back;
  back.decodeWithData(message->encode());
  EXPECT_EQ(back.location.latitude, 1);
  EXPECT_EQ(back.location.longitude, 2);
  EXPECT_EQ(back.locationName, "P");
  ASSERT_TRUE(back.thumbnailImage);
  // A 50 × 50 picture also gives a thumbnail 360 pixels wide, the same width as the 720-pixel
  // case.
  EXPECT_EQ(back.thumbnailImage->width(), 360);
  ASSERT_TRUE(back.senderUserInfo);
  // description prints longitude first, then latitude.
  EXPECT_EQ(back.description(), "location info (2.000000, 1.000000)");

  // Without "poi" the re-encoded form has no "poi" but still "content".
  KVLocationMessage noName;
  // The latitude is a string here, so neither coordinate is taken. Content that is not base64
  // leaves no thumbnail.
  noName.decodeWithData(Bytes(R"({"latitude":"5","longitude":6,"content":"***"})"));
  EXPECT_EQ(noName.location.latitude, 0);  // one half not a number: unchanged
  EXPECT_FALSE(noName.thumbnailImage);
  Json again = Parsed(noName.encode());
  EXPECT_FALSE(again.contains("poi"));
  EXPECT_TRUE(again.contains("content"));

  std::vector<std::string> lines;
  // The sink collects log lines while the bad input is decoded and is removed right after.
  kovo::SetLogSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
  KVLocationMessage untouched;
  untouched.extra = "kept";
  untouched.decodeWithData(Bytes("[]"));
  kovo::SetLogSinkForTesting(nullptr);
  EXPECT_EQ(untouched.extra, "kept");
  ASSERT_EQ(lines.size(), 1u);
  // A top-level array leaves the message unchanged and logs exactly one decode error.
  EXPECT_NE(lines[0].find("decode error "), std::string::npos);
}

TEST(LocationMessage, ArchiveRoundTrip) {
  auto message = KVLocationMessage::messageWithLocationImage(Picture(20, 20), {3.5, -4.25}, "N");
  message->extra = "e";
  auto back = KVKeyedUnarchiver::unarchiveObjectWithData<KVLocationMessage>(
      *KVKeyedArchiver::archivedDataWithRootObject(*message));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->location.latitude, 3.5);
  EXPECT_EQ(back->location.longitude, -4.25);
  EXPECT_EQ(back->locationName, "N");
  EXPECT_EQ(back->extra, "e");
  ASSERT_TRUE(back->thumbnailImage);
  // The thumbnail survives the archive pixel for pixel, not only in size.
  EXPECT_EQ(back->thumbnailImage->pixels(), message->thumbnailImage->pixels());
}

TEST(RealTimeLocation, ClassFactsAndDigests) {
  struct Case {
    std::string name;
    unsigned long flag;
    std::optional<std::string> digest;
    std::string expectedName;
    unsigned long expectedFlag;
    std::optional<std::string> expectedDigest;
  } cases[] = {
      {KVRealTimeLocationStartMessage::getObjectName(), KVRealTimeLocationStartMessage::persistentFlag(),
       KVRealTimeLocationStartMessage().conversationDigest(), "KV:RLStart", 3, "开始位置共享"},
      {KVRealTimeLocationJoinMessage::getObjectName(), KVRealTimeLocationJoinMessage::persistentFlag(),
       KVRealTimeLocationJoinMessage().conversationDigest(), "KV:RLJoin", 0, std::nullopt},
      {KVRealTimeLocationQuitMessage::getObjectName(), KVRealTimeLocationQuitMessage::persistentFlag(),
       KVRealTimeLocationQuitMessage().conversationDigest(), "KV:RLQuit", 0, "退出位置共享"},
      {KVRealTimeLocationEndMessage::getObjectName(), KVRealTimeLocationEndMessage::persistentFlag(),
       KVRealTimeLocationEndMessage().conversationDigest(), "KV:RLEnd", 3, "位置共享已结束"},
      {KVRealTimeLocationStatusMessage::getObjectName(), KVRealTimeLocationStatusMessage::persistentFlag(),
       KVRealTimeLocationStatusMessage().conversationDigest(), "KV:RL", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.expectedName);
    EXPECT_EQ(c.flag, c.expectedFlag) << c.name;
    EXPECT_EQ(c.digest, c.expectedDigest) << c.name;
  }
  KVRealTimeLocationQuitMessage quit;
  // Each notice class reports its own content class.
  EXPECT_EQ(&quit.contentClass(), &KVContentClass::of<KVRealTimeLocationQuitMessage>());
}

TEST(RealTimeLocation, StepContentsEncodeExtraAndSender) {
  // With no extra and no sender, nothing is written at all.
  EXPECT_EQ(Parsed(KVRealTimeLocationStartMessage::messageWithExtra(std::nullopt)->encode()), Json::object());
  auto quit = KVRealTimeLocationQuitMessage::messageWithExtra("a");
  quit->senderUserInfo = std::make_shared<KVUserInfo>("u1", std::nullopt, std::nullopt);
  // A sender without a name is encoded under the fallback name "user<u1>".
  EXPECT_EQ(Parsed(quit->encode()), (Json{{"extra", "a"}, {"user", {{"id", "u1"}, {"name", "user<u1>"}}}}));
}

TEST(RealTimeLocation, StepContentsDecodeDirectly) {
  struct Case {
    const char* json;
    std::optional<std::string> extra;
    bool hasSender;
  } cases[] = {
      {R"({"extra":"x","user":{"id":"u1","name":"N","icon":"i"}})", "x", true},
      {R"({"extra":5})", std::nullopt, false},
      {R"({"extra":{"a":1}})", std::nullopt, false},  // no text rule here
      {R"({"user":"u1"})", std::nullopt, false},
      {R"({"user":{}})", std::nullopt, true},
      {R"([{"extra":"x"}])", std::nullopt, false},
  };
  // All four step classes must decode in the same way, so every case runs against each one.
  const std::function<std::shared_ptr<KVRealTimeLocationNoticeContent>()> makers[] = {
      [] { return std::make_shared<KVRealTimeLocationStartMessage>(); },
      [] { return std::make_shared<KVRealTimeLocationJoinMessage>(); },
      [] { return std::make_shared<KVRealTimeLocationQuitMessage>(); },
      [] { return std::make_shared<KVRealTimeLocationEndMessage>(); },
  };
  for (const auto& make : makers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.json);
      auto content = make();
      content->decodeWithData(Bytes(c.json));
      EXPECT_EQ(content->extra, c.extra);
      // "extra" is taken only when it is a string, and "user" only when it is an object, even an
      // empty one. A top-level array gives neither.
      EXPECT_EQ(content->senderUserInfo != nullptr, c.hasSender);
      // Unlike the base content, these classes never keep the raw bytes.
      EXPECT_FALSE(content->rawJSONData);
    }
  }
  KVRealTimeLocationStartMessage start;
  start.decodeWithData(Bytes(R"({"user":{"id":7,"name":"N"}})"));
  ASSERT_TRUE(start.senderUserInfo);
  // A numeric id is dropped, but the name is still read.
  EXPECT_EQ(start.senderUserInfo->userId, std::nullopt);
  EXPECT_EQ(start.senderUserInfo->name(), "N");
}

TEST(RealTimeLocation, StatusCarriesCoordinates) {
  auto status = KVRealTimeLocationStatusMessage::messageWithLocation(kovo::Location(39.9, 116.4));
  Json encoded = Parsed(status->encode());
  EXPECT_DOUBLE_EQ(encoded["latitude"].get<double>(), 39.9);
  EXPECT_DOUBLE_EQ(encoded["longitude"].get<double>(), 116.4);
  // A default status still writes both coordinates, as 0.0.
  EXPECT_EQ(Parsed(KVRealTimeLocationStatusMessage().encode()), (Json{{"latitude", 0.0}, {"longitude", 0.0}}));

  struct Case {
    const char* json;
    double latitude, longitude;
  } cases[] = {
      {R"({"latitude":39.9,"longitude":116.4})", 39.9, 116.4},
      {R"({"latitude":"39.9","longitude":"116.4"})", 39.9, 116.4},
      {R"({})", 0, 0},
      {R"({"latitude":[1],"longitude":true})", 0, 0},
  };
  for (const Case& c : cases) {
    KVRealTimeLocationStatusMessage decoded;
    decoded.decodeWithData(Bytes(c.json));
    // Any JSON object gives a location. Numeric strings are read as numbers, and missing or
    // wrongly typed values become 0, unlike KVLocationMessage, which leaves both coordinates
    // unchanged.
    ASSERT_TRUE(decoded.location) << c.json;
    EXPECT_DOUBLE_EQ(decoded.location->coordinate.latitude, c.latitude);
    EXPECT_DOUBLE_EQ(decoded.location->coordinate.longitude, c.longitude);
  }
  KVRealTimeLocationStatusMessage notJson;
  notJson.decodeWithData(Bytes("nope"));
  // Input that is not JSON leaves the location unset.
  EXPECT_FALSE(notJson.location);
}

}  // namespace
