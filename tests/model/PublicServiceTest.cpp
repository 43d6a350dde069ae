/*
 * Tests for the public-service message contents and the public-service profile, using helpers from
 * ModelTestSupport to turn strings into bytes and encoded bytes back into JSON. The content tests
 * decode article JSON into single or multiple rich contents, build command messages from menu
 * items, and check which inputs change nothing. The profile tests fill a profile from its info
 * JSON or from a property object, and walk the menu tree that results, including its depth limit.
 * LogLines swaps in a log sink for its lifetime, so the tests can assert exactly which lines an
 * operation logs.
 */
#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVPublicServiceCommandMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceMultiRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/KVMessage/KVPublicServiceRichContentMessage.h"
#include "platform/Log.h"
#include "tests/model/ModelTestSupport.h"

using kovo::Json;
using kovo::test::Bytes;
using kovo::test::Parsed;

namespace {

// Captures every log line while alive, and removes the sink on destruction so later tests log
// normally; only one should exist at a time.
class LogLines {
 public:
  LogLines() { kovo::SetLogSinkForTesting([this](std::string_view l) { lines.emplace_back(l); }); }
  ~LogLines() { kovo::SetLogSinkForTesting(nullptr); }
  std::vector<std::string> lines;
};

TEST(PublicServiceContents, ClassFacts) {
  EXPECT_EQ(KVPublicServiceRichContentMessage::getObjectName(), "KV:PSImgTxtMsg");
  EXPECT_EQ(KVPublicServiceRichContentMessage::persistentFlag(), 3u);
  EXPECT_EQ(KVPublicServiceMultiRichContentMessage::getObjectName(), "KV:PSMultiImgTxtMsg");
  EXPECT_EQ(KVPublicServiceMultiRichContentMessage::persistentFlag(), 3u);
  EXPECT_EQ(KVPublicServiceCommandMessage::getObjectName(), "KV:PSCmd");
  EXPECT_EQ(KVPublicServiceCommandMessage::persistentFlag(), 0u);
}

// Each case gives the article JSON, whether a rich content is expected, and the title, image URL
// and outer extra it should carry.
TEST(PublicServiceContents, SingleArticleTakesTheFirstObject) {
  struct Case {
    const char* json;
    bool hasArticle;
    std::optional<std::string> title, imageURL, extra;
  } cases[] = {
      {R"({"articles":[5,{"title":"A","picurl":"p","digest":"d","url":"u"},{"title":"B"}],"extra":"x"})",
       true, "A", "p", "x"},
      {R"({"articles":{"title":"A"},"extra":"x"})", false, {}, {}, "x"},
      {R"({"articles":[{"title":"A","imageUri":"p"}]})", true, "A", std::nullopt, std::nullopt},
      {R"({"articles":[]})", false, {}, {}, {}},
      {R"([{"articles":[{"title":"A"}]}])", false, {}, {}, {}},
  };
  // The first case shows the non-object 5 being skipped and the first object winning over the
  // later "B"; "picurl", not "imageUri", fills imageURL, so the third case has no image; an
  // "articles" object instead of an array yields no article but still reads "extra"; a top-level
  // array decodes nothing at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    KVPublicServiceRichContentMessage message;
    message.decodeWithData(Bytes(c.json));
    ASSERT_EQ(message.richConent != nullptr, c.hasArticle);
    if (c.hasArticle) {
      EXPECT_EQ(message.richConent->title, c.title);
      EXPECT_EQ(message.richConent->imageURL, c.imageURL);
      // The outer "extra" is never copied into the article's own extra.
      EXPECT_EQ(message.richConent->extra, std::nullopt);
    }
    EXPECT_EQ(message.extra, c.extra);
    // Decoding never yields something to encode here, and the raw JSON is not kept.
    EXPECT_FALSE(message.encode());
    EXPECT_FALSE(message.rawJSONData);
  }
}

// Non-object entries are skipped while the remaining objects keep their order; a "picurl" of the
// wrong type leaves imageURL unset rather than converting it.
TEST(PublicServiceContents, MultiArticleKeepsEveryObjectInOrder) {
  KVPublicServiceMultiRichContentMessage message;
  EXPECT_TRUE(message.richConents.empty());
  message.decodeWithData(Bytes(
      R"({"articles":[{"title":"A","picurl":7,"digest":"d","url":"u"},"skip",{"title":"B"}],"extra":"x"})"));
  ASSERT_EQ(message.richConents.size(), 2u);
  EXPECT_EQ(message.richConents[0]->title, "A");
  EXPECT_EQ(message.richConents[0]->imageURL, std::nullopt);
  EXPECT_EQ(message.richConents[0]->digest, "d");
  EXPECT_EQ(message.richConents[1]->title, "B");
  EXPECT_EQ(message.extra, "x");

  // A later decode replaces the list: an "articles" object clears it and "extra" is still updated.
  message.decodeWithData(Bytes(R"({"articles":{"title":"A"},"extra":"y"})"));
  EXPECT_TRUE(message.richConents.empty());
  EXPECT_EQ(message.extra, "y");

  // A top-level array is not an object, so the earlier state, extra "y", survives untouched.
  message.decodeWithData(Bytes(R"([1])"));
  EXPECT_EQ(message.extra, "y");
  EXPECT_FALSE(message.encode());
}

// The menu item type picks the command: 2 sends "CLICK" with the item's id, 1 sends "VIEW" with
// its url, and 0 is a group that cannot be sent.
TEST(PublicServiceContents, CommandsFromMenuItems) {
  KVPublicServiceMenuItem click;
  click.type = 2;
  click.id = "m1";
  click.url = "http://v";
  KVPublicServiceMenuItem view = click;
  view.type = 1;
  KVPublicServiceMenuItem group = click;
  group.type = 0;
  EXPECT_EQ(Parsed(KVPublicServiceCommandMessage::messageFromMenuItem(click)->encode()),
            (Json{{"cmd", "CLICK"}, {"data", "m1"}}));
  EXPECT_EQ(Parsed(KVPublicServiceCommandMessage::messageFromMenuItem(view)->encode()),
            (Json{{"cmd", "VIEW"}, {"data", "http://v"}}));
  // The capture starts only here, so the single expected line comes from the group item alone.
  LogLines log;
  EXPECT_EQ(KVPublicServiceCommandMessage::messageFromMenuItem(group), nullptr);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "fata error, this type messag should not send");

  // With no data the "data" key is omitted; a sender adds a "user" object with name and id, and no
  // icon because none was given.
  auto command = KVPublicServiceCommandMessage::messageWithCommand("CLICK", std::nullopt);
  command->senderUserInfo = std::make_shared<KVUserInfo>("u1", "Ann", std::nullopt);
  EXPECT_EQ(Parsed(command->encode()),
            (Json{{"cmd", "CLICK"}, {"user", {{"name", "Ann"}, {"id", "u1"}}}}));
  // Decoding does not overwrite the command set at construction.
  command->decodeWithData(Bytes(R"({"cmd":"VIEW"})"));
  EXPECT_EQ(command->command, "CLICK");
  EXPECT_FALSE(command->rawJSONData);
}

// The menu holds four entries but the bare 17 is skipped, leaving three items; the string "1" for
// "follow" counts as followed.
TEST(PublicServiceProfile, InfoTextFillsIntroductionFlagsAndMenu) {
  KVPublicServiceProfile profile;
  profile.initContent(R"({"introduction":"about","follow":"1","isGlobal":true,
      "menu":[{"name":"G","children":[{"name":"G2","type":0,"children":[{"id":"c","type":2,"children":[{"id":"x"}]}]}]},
              {"id":"v","type":1,"url":"http://v"}, 17, {"id":101,"type":2,"name":true}]})");
  EXPECT_EQ(profile.introduction, "about");
  EXPECT_TRUE(profile.isFollowed());
  EXPECT_TRUE(profile.isGlobal());
  ASSERT_TRUE(profile.menu);
  ASSERT_EQ(profile.menu->menuItems.size(), 3u);
  const auto& group = profile.menu->menuItems[0];
  EXPECT_EQ(group->type, 0u);
  ASSERT_TRUE(group->subMenuItems);
  ASSERT_EQ(group->subMenuItems->size(), 1u);
  const auto& inner = (*group->subMenuItems)[0];
  ASSERT_TRUE(inner->subMenuItems);
  const auto& click = (*inner->subMenuItems)[0];
  EXPECT_EQ(click->id, "c");
  // Only group items (type 0) read "children"; the type 2 item drops its nested list.
  EXPECT_FALSE(click->subMenuItems);  // a click item ignores "children"
  EXPECT_FALSE(profile.menu->menuItems[1]->subMenuItems);
  EXPECT_EQ(profile.menu->menuItems[1]->url, "http://v");
  // Scalars of another type are kept as their JSON text: a click on an
  // item with a numeric id still names it.
  const auto& numeric = profile.menu->menuItems[2];
  EXPECT_EQ(numeric->id, "101");
  EXPECT_EQ(numeric->name, "true");
  EXPECT_EQ(Parsed(KVPublicServiceCommandMessage::messageFromMenuItem(*numeric)->encode()),
            (Json{{"cmd", "CLICK"}, {"data", "101"}}));
}

// Each case gives the info text and whether the JSON error is logged; unparsable text and a
// non-object both log, while a missing info and an object with an empty menu log nothing and leave
// the menu null.
TEST(PublicServiceProfile, BadOrEmptyInfoChangesNothing) {
  struct Case {
    std::optional<std::string> info;
    bool logged;
  } cases[] = {{std::nullopt, false}, {"not json", true}, {"[1]", true}, {R"({"menu":[]})", false}};
  for (const Case& c : cases) {
    LogLines log;
    KVPublicServiceProfile profile;
    profile.followed = true;
    profile.initContent(c.info);
    EXPECT_EQ(profile.menu, nullptr);
    EXPECT_EQ(!log.lines.empty(), c.logged);
    if (c.logged) {
      EXPECT_NE(log.lines[0].find("ERROR: JSON is nil!!"), std::string::npos);
    }
    // For parsed objects "followed" may be rewritten, so it is checked only where nothing was
    // applied.
    if (!c.info || c.logged) {
      EXPECT_TRUE(profile.followed);
    }
  }
}

// Wraps a leaf in 100 group levels, then follows the first child down counting levels; the parser
// cuts the tree off at kMaxDepth instead of recursing all the way.
TEST(PublicServiceProfile, MenuNestingIsBounded) {
  Json item = {{"id", "leaf"}, {"type", 2}};
  for (int i = 0; i < 100; ++i) item = {{"name", "g"}, {"children", Json::array({item})}};
  auto top = KVPublicServiceMenuItem::menuItemFromJsonDic(item);
  int depth = 0;
  for (auto node = top; node->subMenuItems && !node->subMenuItems->empty();
       node = (*node->subMenuItems)[0]) {
    ++depth;
  }
  EXPECT_EQ(depth, KVPublicServiceMenuItem::kMaxDepth);
}

// An empty property object still produces a location at latitude 0 and stores the input as
// jsonDict.
TEST(PublicServiceProfile, FromPropertiesUsesItsOwnNames) {
  auto empty = KVPublicServiceProfile::publicServiceWithProperties(Json::object());
  ASSERT_TRUE(empty->location);
  EXPECT_EQ(empty->location->coordinate.latitude, 0.0);
  EXPECT_EQ(empty->jsonDict, Json::object());

  // Property names differ from the info JSON: "descriptions" fills introduction while
  // "introduction" is ignored, "followed" is read instead of "follow", and the latitude string
  // "39.9" is accepted as a number; no menu is built from properties.
  auto profile = KVPublicServiceProfile::publicServiceWithProperties(
      {{"name", "N"}, {"descriptions", "D"}, {"introduction", "ignored"}, {"userID", "id1"},
       {"followed", 1}, {"follow", 0}, {"latitude", "39.9"}, {"longitude", 116.4}});
  EXPECT_EQ(profile->name, "N");
  EXPECT_EQ(profile->introduction, "D");
  EXPECT_EQ(profile->publicServiceId, "id1");
  EXPECT_TRUE(profile->isFollowed());
  EXPECT_DOUBLE_EQ(profile->location->coordinate.latitude, 39.9);
  EXPECT_DOUBLE_EQ(profile->location->coordinate.longitude, 116.4);
  EXPECT_EQ(profile->menu, nullptr);
}

}  // namespace
