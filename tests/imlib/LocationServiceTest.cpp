// The location-sharing service: its settings from the navigation data, the
// share table, the guarded request and the receive path's interceptor.
#include <atomic>
#include <set>
#include <thread>

#include "KovoIMLib/KVMessage/KVRealTimeLocationEndMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationJoinMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationQuitMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStartMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVNaviDataManager.h"
#include "tests/imlib/LocationShareFixture.h"

// A location content of a class of its own: not exactly the location
// content, so never taken.
class SubLocationMessage : public KVRealTimeLocationStatusMessage {
 public:
  // The object name matches none of the names the interceptor takes, so a message of this class is
  // passed on rather than routed to a share.
  static std::string getObjectName() { return "T:RLSub"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(SubLocationMessage)
};

namespace imlib_test {
namespace {

using Lines = std::vector<std::string>;

// Wraps a JSON body in the navigation document's location element, the form that OnNaviData turns
// into service settings in the refresh test.
std::string NaviLocation(const std::string& json) {
  return "<navi><location>" + json + "</location></navi>";
}

class LocationServiceTest : public LocationShareTest {
 protected:
  // "share", "error N" or "none", and whether it came before the call
  // returned.
  struct Answer {
    std::string what = "none";
    bool beforeReturn = false;
    std::shared_ptr<KVRealTimeLocationProxy> share;
  };
  // Both callbacks write into one shared Answer. The atomic flag is set only once
  // getRealTimeLocation has returned, so beforeReturn is true only for an answer given inside the
  // call. Settle then runs queued work so that late answers land too, and a request that is never
  // answered stays "none".
  Answer Request(uint64_t type, const std::string& target) {
    auto answer = std::make_shared<Answer>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    service().getRealTimeLocation(
        type, target,
        [answer, returned](const std::shared_ptr<KVRealTimeLocationProxy>& share) {
          answer->what = "share";
          answer->share = share;
          answer->beforeReturn = !*returned;
        },
        [answer, returned](KVRealTimeLocationErrorCode code) {
          answer->what = "error " + std::to_string(code);
          answer->beforeReturn = !*returned;
        });
    *returned = true;
    Settle();
    return *answer;
  }
};

TEST_F(LocationServiceTest, BeforeAnyNavigationDataNothingIsHandedOutOrTaken) {
  // Before any configuration, the participant time-out already defaults to 15 seconds, while the
  // refresh interval reads 0.
  EXPECT_FALSE(service().configured());
  EXPECT_EQ(service().participantTimeroutSec(), 15);
  EXPECT_EQ(service().timeInterval(), 0);
  EXPECT_EQ(service().workQueue().label(), "kv_location_share_statemachine_queue");
  // An unconfigured service refuses with error 0 inside the call and logs the refusal.
  const Answer answer = Request(ConversationType_PRIVATE, "u1");
  EXPECT_EQ(answer.what, "error 0");
  EXPECT_TRUE(answer.beforeReturn);
  EXPECT_TRUE(LogHas("不支持位置实时共享"));

  // The start content is not registered yet: the message goes on as one
  // without content, and no share is made.
  Receive("KV:RLStart", "bob");
  Settle();
  const auto heard = receiver_->heard.values();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].message->objectName, "KV:RLStart");
  // The object name survives, but with no registered class the content stays null, and the
  // interceptor makes no share from it.
  EXPECT_EQ(heard[0].message->content, nullptr);
  EXPECT_TRUE(service().locationShareDictionary().empty());
}

TEST_F(LocationServiceTest, GuardedRequestsFollowTheSettings) {
  struct Case {
    const char* label;
    bool on;
    std::optional<std::vector<int64_t>> types;
    int64_t limit;
    uint64_t type;
    std::string target;
    std::optional<size_t> members;  // of the discussion; none: the lookup fails
    const char* expected;
  };
  // The table keys in the next test show that 1 is private and 3 is group, and the members lookup
  // below is used only for type 2.
  const std::vector<int64_t> all{1, 2, 3};
  // Worked cases: with a limit of 5, five discussion members get a share and six get error 2. A
  // limit of 0 or below answers nothing at all. An empty discussion id also stays "none", because
  // the scripted lookup returns without calling back.
  const Case cases[] = {
      {"switched off", false, all, 5, 1, "u1", 0, "error 0"},
      {"no types", true, std::nullopt, 5, 1, "u1", 0, "error 1"},
      {"type not allowed", true, std::vector<int64_t>{1, 3}, 5, 2, "d1", 2, "error 1"},
      {"limit 0", true, all, 0, 1, "u1", 0, "none"},
      {"limit below 0", true, all, -3, 3, "g1", 0, "none"},
      {"private", true, all, 5, 1, "u1", 0, "share"},
      {"group", true, all, 1, 3, "g1", 0, "share"},
      {"discussion at the limit", true, all, 5, 2, "d1", 5, "share"},
      {"discussion over the limit", true, all, 5, 2, "d1", 6, "error 2"},
      {"discussion lookup fails", true, all, 5, 2, "d1", std::nullopt, "error 3"},
      {"discussion without id", true, all, 5, 2, "", 1, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    // The arguments are on, allowed types, member limit, refresh of 5 seconds and distance filter
    // of 50.
    service().configure(c.on, c.types, c.limit, 5, 50);
    library_->setDiscussionMembers(c.members);
    const Answer answer = Request(c.type, c.target);
    EXPECT_EQ(answer.what, c.expected);
    if (answer.what == "share") {
      // The share handed to the callback is the one a plain lookup finds afterwards, so the
      // guarded request stores it in the table.
      EXPECT_EQ(answer.share, service().getRealTimeLocation(c.type, c.target));
    }
    if (answer.what == "error 1") {
      EXPECT_TRUE(LogHas("当前会话类型不支持位置实时共享"));
    }
    // Discussion answers go through the members lookup and are left unchecked; every other answer
    // must come inside the call.
    if (c.type != ConversationType_DISCUSSION && answer.what != "none") {
      EXPECT_TRUE(answer.beforeReturn);
    }
  }
}

TEST_F(LocationServiceTest, OneShareForEachConversationMadeWithTheServicesSettings) {
  Configure(5);
  auto first = service().getRealTimeLocation(ConversationType_PRIVATE, "u1");
  EXPECT_EQ(first, service().getRealTimeLocation(ConversationType_PRIVATE, "u1"));
  auto group = service().getRealTimeLocation(ConversationType_GROUP, "u1");
  EXPECT_NE(first, group);
  Lines keys;
  for (const auto& [key, share] : service().locationShareDictionary()) keys.push_back(key);
  // Keys are the type number followed by the target id, so one target under two types gives two
  // shares.
  EXPECT_EQ(keys, (Lines{"1u1", "3u1"}));
  EXPECT_EQ(first->refreshTimeInterval(), 5);
  EXPECT_EQ(first->distanceFilter(), 50);
  // Refresh and filter come from configure, while the time-out keeps the service default of 15.
  EXPECT_EQ(first->participantTimeroutSec(), 15);
  EXPECT_EQ(first->locationShareService().get(), &service());
  EXPECT_EQ(first->workQueue(), service().workQueue());

  // Many threads asking for the same conversations at once: one share each.
  const int kThreads = 8, kTargets = 40;
  std::vector<std::vector<KVRealTimeLocation*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTargets; ++i) {
        // For thread 1, (i + 7) % 40 starts at g7 and wraps, so every thread asks for all 40
        // targets in a different order and the threads collide on keys.
        const int target = (i + t * 7) % kTargets;
        auto share = service().getRealTimeLocation(ConversationType_GROUP, "g" + std::to_string(target));
        seen[t].push_back(share.get());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<KVRealTimeLocation*> distinct;
  for (const auto& list : seen) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kTargets));
  // The 40 group shares plus "1u1" and "3u1" from above give 42 entries.
  EXPECT_EQ(service().locationShareDictionary().size(), static_cast<size_t>(kTargets + 2));
  Settle(1);
}

TEST_F(LocationServiceTest, NavigationRefreshesReconfigureEveryShare) {
  Configure(5);
  auto before = service().getRealTimeLocation(ConversationType_PRIVATE, "u1");
  // These values are set by hand so the refresh shows which settings it overwrites on an existing
  // share.
  before->setParticipantTimeroutSec(30);
  before->setDistanceFilter(3);

  KVNaviDataManager::sharedInstance().OnNaviData(NaviLocation(
      R"({"configure":1,"conversationTypes":[1],"maxParticipant":3,"refreshInterval":20,"distanceFilter":7})"));
  EXPECT_TRUE(service().configured());
  EXPECT_EQ(service().allowedConversationTypes(), (std::vector<int64_t>{1}));
  EXPECT_EQ(service().maxParticipantsCount(), 3);
  EXPECT_EQ(service().timeInterval(), 20);
  // The JSON gives distanceFilter 7, yet the service and its shares keep 50.
  EXPECT_EQ(service().distanceFilter(), 50) << "the navigation data's own filter is not used";
  EXPECT_EQ(before->refreshTimeInterval(), 20);
  EXPECT_EQ(before->distanceFilter(), 50);
  // Refresh interval and filter are pushed into existing shares; the hand-set time-out of 30 is
  // not.
  EXPECT_EQ(before->participantTimeroutSec(), 30) << "time-outs of existing shares stay";
  auto after = service().getRealTimeLocation(ConversationType_PRIVATE, "u2");
  EXPECT_EQ(after->refreshTimeInterval(), 20);
  EXPECT_EQ(after->distanceFilter(), 50);
  // A share made after the refresh starts from the default time-out, not from the 30 of another
  // share.
  EXPECT_EQ(after->participantTimeroutSec(), 15);

  // No data changes nothing; data that switches sharing off does, and a
  // refresh interval it does not give reads 0.
  service().OnNaviDataRefresh(nullptr);
  EXPECT_TRUE(service().configured());
  KVNaviDataManager::sharedInstance().OnNaviData(
      NaviLocation(R"({"configure":1,"conversationTypes":[1],"maxParticipant":3,"refreshInterval":7200})"));
  EXPECT_EQ(service().timeInterval(), 7200) << "an interval over an hour is honoured";
  EXPECT_EQ(before->refreshTimeInterval(), 7200);
  KVNaviDataManager::sharedInstance().OnNaviData(
      NaviLocation(R"({"configure":1,"conversationTypes":[1],"maxParticipant":3,"refreshInterval":0})"));
  EXPECT_EQ(service().timeInterval(), 0);
  EXPECT_EQ(before->refreshTimeInterval(), 0);
  // A configure of 0 switches sharing off, and the next request is refused again with error 0.
  KVNaviDataManager::sharedInstance().OnNaviData(NaviLocation(R"({"configure":0})"));
  EXPECT_FALSE(service().configured());
  EXPECT_EQ(Request(ConversationType_PRIVATE, "u1").what, "error 0");
}

TEST_F(LocationServiceTest, TheInterceptorTakesExactlyTheFourContentsThatDriveAShare) {
  Configure(5);
  client_->registerMessageType<KVTextMessage>();
  client_->registerMessageType<SubLocationMessage>();
  struct Case {
    std::shared_ptr<KVMessageContent> content;
    bool taken;
  };
  // Only the status, quit, start and join contents are taken. The end content, text, the subclass
  // and a null content return false and make no share.
  const Case cases[] = {
      {KVRealTimeLocationStatusMessage::messageWithLocation(kovo::Location(1, 2)), true},
      {KVRealTimeLocationQuitMessage::messageWithExtra(std::nullopt), true},
      {KVRealTimeLocationStartMessage::messageWithExtra(std::nullopt), true},
      {KVRealTimeLocationJoinMessage::messageWithExtra(std::nullopt), true},
      {KVRealTimeLocationEndMessage::messageWithExtra(std::nullopt), false},
      {std::make_shared<KVTextMessage>(), false},
      {std::make_shared<SubLocationMessage>(), false},
      {nullptr, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own target ("c1", "c2", ...), so the count checks only that case's key,
    // such as "3c1".
    const std::string target = "c" + std::to_string(++n);
    SCOPED_TRACE(c.content ? c.content->contentClass().getObjectName() : "no content");
    auto message = std::make_shared<KVMessage>(ConversationType_GROUP, target,
                                               MessageDirection_RECEIVE, 0, c.content);
    message->senderUserId = "bob";
    EXPECT_EQ(service().onReceived(message), c.taken);
    EXPECT_EQ(service().locationShareDictionary().count("3" + target), c.taken ? 1u : 0u);
  }
  Settle(1);

  // Switched off, the traffic is still taken to its share.
  service().configure(false, std::nullopt, 0, 0, 50);
  receiver_->heard.clear();
  // With sharing switched off, the interceptor still routes this traffic to the share for "g9".
  Receive("KV:RLJoin", "bob", "{}", 0, "g9", ConversationType_GROUP);
  Receive("KV:RLEnd", "bob", "{}", 0, "g9", ConversationType_GROUP);
  Settle(1);
  // The join is consumed by the share, which lists bob as a participant, while the end reaches the
  // receive delegate.
  EXPECT_EQ(TakeDelivered(), (Lines{"KV:RLEnd 30"}));
  auto share = service().getRealTimeLocation(ConversationType_GROUP, "g9");
  EXPECT_EQ(share->getParticipants(), (Lines{"bob"}));
}

TEST_F(LocationServiceTest, HandBacksHopOffTheCallersThreadAndNeedAListener) {
  Configure(5);
  auto message = std::make_shared<KVMessage>(ConversationType_PRIVATE, "u1", MessageDirection_SEND, 0,
                                             std::make_shared<KVTextMessage>());
  // Even a message that was sent is handed to the listener, and not on the main queue.
  service().postReceivedMessage(message, false);
  Settle();
  auto heard = receiver_->heard.values();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].message, message);
  EXPECT_FALSE(heard[0].onMain) << "delivered on the global queue";

  // Without a listener the message is dropped.
  receiver_->heard.clear();
  // With a null listener, handed-back messages vanish, but shares keep working.
  service().initWithReceiveMessageListener(nullptr);
  service().postReceivedMessage(message, true);
  auto share = service().getRealTimeLocation(ConversationType_PRIVATE, "u1");
  share->startRealTimeLocation();
  Settle(1);
  EXPECT_EQ(receiver_->heard.size(), 0u);
  // The share's start still produced exactly one send through the scripted library.
  EXPECT_EQ(library_->takeSends().size(), 1u) << "the start went out all the same";
}

TEST_F(LocationServiceTest, CallbacksMayCallBackIntoTheService) {
  Configure(5);
  library_->setDiscussionMembers(2);
  int answers = 0;
  // Two members are within the limit of 5, and the scripted lookup answers at once, so this
  // success callback runs before the call returns.
  service().getRealTimeLocation(
      ConversationType_DISCUSSION, "d1",
      [&](const std::shared_ptr<KVRealTimeLocationProxy>&) {
        // Neither the service nor the share is locked here.
        service().getRealTimeLocation(ConversationType_PRIVATE, "u1", nullptr, nullptr);
        // Reconfiguring from inside the callback would deadlock if the service held its lock while
        // calling back.
        service().configure(true, std::vector<int64_t>{1, 2}, 5, 5, 50);
        ++answers;
      },
      nullptr);
  // Switched off, the next request fails with NotSupported, and its error callback switches
  // sharing back on.
  service().configure(false, std::nullopt, 0, 0, 50);
  service().getRealTimeLocation(
      ConversationType_PRIVATE, "u1", nullptr, [&](KVRealTimeLocationErrorCode code) {
        EXPECT_EQ(code, RealTimeLocationError_NotSupported);
        service().configure(true, std::vector<int64_t>{1}, 5, 5, 50);
        ++answers;
      });
  // Both callbacks ran exactly once without any Settle, so each answer was given synchronously.
  EXPECT_EQ(answers, 2);
  EXPECT_TRUE(service().configured());
}

}  // namespace
}  // namespace imlib_test
