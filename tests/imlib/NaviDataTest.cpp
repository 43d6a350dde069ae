/*
 * Checks how navigation XML decodes into KVNaviDataInfo fields and how the navi cache keeps and
 * spreads it. A table feeds XML texts to the decoder and compares the server, the location-sharing
 * switch, the conversation types and the three location limits. A second test drives the shared
 * manager through a KVNaviDataListener adapter: each text is stored in user defaults, decoded and
 * reported to every registered observer. The stored text is then read back once the manager and
 * user defaults are reset.
 */
#include <gtest/gtest.h>

#include "KovoIMLib/KVNaviDataInfo.h"
#include "KovoIMLib/KVNaviDataListener.h"
#include "KovoIMLib/KVNaviDataManager.h"
#include "KovoIMLib/KVNaviObserver.h"
#include "tests/imlib/ImlibFixture.h"

namespace imlib_test {
namespace {

// Location nests a JSON text inside a navi root, so rows differ only in the JSON they carry.
std::string Navi(const std::string& inner) { return "<navi>" + inner + "</navi>"; }
std::string Location(const std::string& json) { return Navi("<location>" + json + "</location>"); }

// An absent or unreadable value is expected as nullopt for the optional fields and as 0 for the
// numbers.
struct NaviCase {
  const char* name;
  std::string xml;
  std::optional<std::string> server;
  bool open;
  std::optional<std::vector<int64_t>> types;
  int64_t maxParticipant;
  int64_t refreshInterval;
  int64_t distanceFilter;
};

// Rows pin the decoding rules: refreshInterval over 86400 becomes 86400 (86401 and 9000000000000
// alike), and -5 reads as 0. Configure 0 stops the reading, so its maxParticipant of 5 stays 0.
// Configure "1" as text still counts as on, and a repeated server element gives no server.
TEST(NaviDataDecode, Table) {
  const NaviCase cases[] = {
      {"servers", Navi("<server>a:1</server><uploadServer>b</uploadServer><voipServer>c</voipServer>"),
       "a:1", false, std::nullopt, 0, 0, 0},
      {"element without text", Navi("<server/>"), std::nullopt, false, std::nullopt, 0, 0, 0},
      {"element twice", Navi("<server>a</server><server>b</server>"), std::nullopt, false,
       std::nullopt, 0, 0, 0},
      {"off reads nothing more", Location(R"({"configure":0,"maxParticipant":5})"), std::nullopt,
       false, std::nullopt, 0, 0, 0},
      {"on", Location(R"({"configure":1,"conversationTypes":[1,2,3],"maxParticipant":5,"refreshInterval":10})"),
       std::nullopt, true, std::vector<int64_t>{1, 2, 3}, 5, 10, 0},
      {"configure as text", Location(R"({"configure":"1","distanceFilter":30})"), std::nullopt, true,
       std::nullopt, 0, 0, 30},
      {"negative configure", Location(R"({"configure":-1,"maxParticipant":5})"), std::nullopt,
       false, std::nullopt, 0, 0, 0},
      {"types not an array", Location(R"({"configure":1,"conversationTypes":"1,2"})"),
       std::nullopt, true, std::nullopt, 0, 0, 0},
      {"refresh 0 drives no timer", Location(R"({"configure":1,"refreshInterval":0})"),
       std::nullopt, true, std::nullopt, 0, 0, 0},
      {"refresh of a day", Location(R"({"configure":1,"refreshInterval":86400})"), std::nullopt,
       true, std::nullopt, 0, 86400, 0},
      {"refresh over a day is a day", Location(R"({"configure":1,"refreshInterval":86401})"), std::nullopt,
       true, std::nullopt, 0, 86400, 0},
      {"refresh far too long", Location(R"({"configure":1,"refreshInterval":9000000000000})"), std::nullopt,
       true, std::nullopt, 0, 86400, 0},
      {"refresh negative", Location(R"({"configure":1,"refreshInterval":-5})"), std::nullopt, true,
       std::nullopt, 0, 0, 0},
      {"refresh over an hour", Location(R"({"configure":1,"refreshInterval":7200})"), std::nullopt,
       true, std::nullopt, 0, 7200, 0},
      {"location not json", Navi("<server>a</server><location>{not json</location>"), "a", false,
       std::nullopt, 0, 0, 0},
      {"location an array", Location("[1]"), std::nullopt, false, std::nullopt, 0, 0, 0},
      {"no navi root", "<other><server>a</server></other>", std::nullopt, false, std::nullopt, 0,
       0, 0},
      {"not xml", "navi", std::nullopt, false, std::nullopt, 0, 0, 0},
      {"dtd refused",
       "<!DOCTYPE navi [<!ENTITY s \"evil\">]><navi><server>&s;</server></navi>", std::nullopt,
       false, std::nullopt, 0, 0, 0},
  };
  for (const NaviCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = KVNaviDataInfo::decodeWithXmlString(c.xml);
    // Even "not xml", a missing navi root or a DTD-bearing text yields an info object with every
    // field at its default, never null.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->server, c.server);
    EXPECT_EQ(info->isOpenLocation, c.open);
    EXPECT_EQ(info->locationSupportConversationTypes, c.types);
    EXPECT_EQ(info->locationMaxParticipant, c.maxParticipant);
    EXPECT_EQ(info->locationRefreshInterval, c.refreshInterval);
    EXPECT_EQ(info->locationDistanceFilter, c.distanceFilter);
    // No row carries receipt settings, so these must stay off in every case.
    EXPECT_FALSE(info->isOpenMessageReceipt);
    EXPECT_FALSE(info->messageReceiptSupportConversationTypes.has_value());
  }
}

class CountingObserver : public KVNaviObserver {
 public:
  void OnNaviDataRefresh(const std::shared_ptr<const KVNaviDataInfo>& info) override {
    servers.push_back(info->server.value_or("<none>"));
  }
  std::vector<std::string> servers;
};

class NaviCacheTest : public ImlibTest {};

TEST_F(NaviCacheTest, RefreshKeepsTheTextTellsObserversAndIsReadBackAtTheNextStart) {
  KVNaviDataManager& cache = KVNaviDataManager::sharedInstance();
  EXPECT_EQ(cache.getNaviData(), nullptr) << "first launch: nothing stored";

  auto twice = std::make_shared<CountingObserver>();
  auto once = std::make_shared<CountingObserver>();
  cache.addNaviObserver(twice);
  cache.addNaviObserver(once);
  // Registering twice again makes it hear each refresh twice, as the {"s1", "s1"} check below
  // expects.
  cache.addNaviObserver(twice);
  KVNaviDataListener adapter;
  cache.setNaviDataDelegateListener(&adapter);
  adapter.OnNaviData(Navi("<server>s1</server>").c_str());
  // A null text leaves the observers and the stored text unchanged.
  adapter.OnNaviData(nullptr);  // ignored
  EXPECT_EQ(twice->servers, (std::vector<std::string>{"s1", "s1"}));
  EXPECT_EQ(once->servers, std::vector<std::string>{"s1"});
  EXPECT_EQ(kovo::UserDefaults::standard().stringForKey(KVNaviDataManager::kNaviDataKey),
            Navi("<server>s1</server>"));

  // Removal by pointer drops both registrations, so twice hears nothing more and keeps its two
  // entries.
  cache.removeNaviObserver(twice.get());
  adapter.OnNaviData("not xml");  // still replaces the data and tells the observers
  EXPECT_EQ(twice->servers.size(), 2u);
  EXPECT_EQ(once->servers, (std::vector<std::string>{"s1", "<none>"}));
  EXPECT_EQ(cache.getNaviData()->server, std::nullopt);

  adapter.OnNaviData(Navi("<server>s2</server>").c_str());
  // The next launch: a fresh cache reads the stored text before any connection.
  KVNaviDataManager::resetForTesting();
  kovo::UserDefaults::resetStandardForTesting();
  auto info = KVNaviDataManager::sharedInstance().getNaviData();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->server, "s2");
  // A second read returns the same object instead of decoding again.
  EXPECT_EQ(KVNaviDataManager::sharedInstance().getNaviData(), info) << "kept once read";
}

}  // namespace
}  // namespace imlib_test
