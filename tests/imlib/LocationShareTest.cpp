// A conversation's location share under virtual time: the scripted library
// records what would be sent, the scripted location source gives the own
// fixes, and received messages enter through the facade's receive path.
#include <atomic>
#include <set>
#include <thread>

#include "KovoIMLib/KVMessage/KVRealTimeLocationJoinMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationQuitMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStartMessage.h"
#include "KovoIMLib/StateMachine/KVState.h"
#include "KovoIMLib/StateMachine/KVStateMachine.h"
#include "platform/Clock.h"
#include "tests/imlib/LocationShareFixture.h"

namespace imlib_test {
namespace {

using Lines = std::vector<std::string>;
const std::string kStartSend = "KV:RLStart push 你收到一条位置共享消息";

TEST_F(LocationShareTest, TheUserSharesAMemberJoinsAndTimesOutAndTheUserEnds) {
  Configure(5);
  auto share = Share();
  EXPECT_EQ(observer_->takeTimed(), (Lines{"0.5 status 0"})) << "idle is reported at creation";
  EXPECT_TRUE(LogHas("enter idleState"));

  // t=1: the start goes out and is shown at once as sent.
  share->startRealTimeLocation();
  Settle();
  EXPECT_EQ(library_->takeSends(), (Lines{kStartSend}));
  EXPECT_EQ(TakeDelivered(), (Lines{"KV:RLStart 30"}));
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_OUTGOING);
  EXPECT_EQ(share->getParticipants(), (Lines{"me"}));
  EXPECT_TRUE(provider_->isUpdating()) << "own tracking on";
  Settle(0.5);
  EXPECT_EQ(observer_->takeTimed(), (Lines{"1 join me", "1.5 status 2"}));

  // An own fix is reported at once and sent only at the next tick (t=6).
  ASSERT_TRUE(Fix(1, 2));
  EXPECT_EQ(observer_->take(), (Lines{"location me 1,2"}));
  EXPECT_TRUE(library_->takeSends().empty());
  Settle(4.4);
  EXPECT_TRUE(library_->takeSends().empty());
  Settle(0.2);
  EXPECT_EQ(library_->takeSends(), (Lines{"KV:RL 1,2 status"}));

  // bob joins: connected, and the own location goes out at once.
  Receive("KV:RLJoin", "bob");
  Settle(0.6);
  EXPECT_EQ(observer_->take(), (Lines{"join bob", "status 3"}));
  EXPECT_EQ(library_->takeSends(), (Lines{"KV:RL 1,2 status"}));
  EXPECT_TRUE(TakeDelivered().empty()) << "joins never reach the conversation";

  // bob's location is reported, stamped with its arrival.
  ReceiveLocation("bob", 3, 4);
  const double bobLast = clock_.now();
  Settle();
  EXPECT_EQ(observer_->take(), (Lines{"location bob 3,4"}));
  ASSERT_TRUE(share->getLocation("bob"));
  EXPECT_EQ(share->getLocation("bob")->timestamp, kovo::Clock::nowSeconds());

  // carol's first location makes her a member, answered with the own
  // location; her quit leaves the sharing connected with bob.
  ReceiveLocation("carol", 5, 6);
  Receive("KV:RLQuit", "carol");
  Settle();
  EXPECT_EQ(observer_->take(), (Lines{"join carol", "location carol 5,6", "quit carol"}));
  EXPECT_EQ(library_->takeSends(), (Lines{"KV:RL 1,2 status"}));
  EXPECT_EQ(share->getParticipants(), (Lines{"me", "bob"}));
  EXPECT_FALSE(share->getLocation("carol"));

  // bob falls silent: he goes at the first tick more than 15 s after his
  // last location, and the user shares alone again.
  while (clock_.now() < bobLast + 15) Settle(1);
  EXPECT_EQ(share->getParticipants(), (Lines{"me", "bob"}));
  Settle(5);
  EXPECT_EQ(share->getParticipants(), (Lines{"me"}));
  Settle(0.5);
  const Lines reports = observer_->takeTimed();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("quit bob"), std::string::npos);
  EXPECT_NE(reports[1].find("status 2"), std::string::npos);
  const double quitAt = std::stod(reports[0]);
  EXPECT_GT(quitAt, bobLast + 15);
  EXPECT_LE(quitAt, bobLast + 20);
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_OUTGOING);
  EXPECT_FALSE(share->getLocation("bob"));
  EXPECT_FALSE(library_->takeSends().empty()) << "the own location went out at every tick";

  // The user quits: the quit goes out, the end notice is stored and shown,
  // tracking and timer stop.
  share->quitRealTimeLocation();
  Settle(1);
  EXPECT_EQ(library_->takeSends(), (Lines{"KV:RLQuit"}));
  EXPECT_EQ(observer_->take(), (Lines{"quit me", "status 0"}));
  const auto delivered = receiver_->heard.values();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].message->objectName, "KV:RLEnd");
  EXPECT_EQ(delivered[0].message->messageId, -1) << "the stored copy (the store is closed here)";
  EXPECT_EQ(StateName(share), "endState");
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_IDLE);
  EXPECT_TRUE(share->getParticipants().empty());
  EXPECT_FALSE(provider_->isUpdating());
  Settle(30);
  EXPECT_TRUE(library_->takeSends().empty()) << "no timer after the end";
  EXPECT_TRUE(observer_->take().empty());
  EXPECT_EQ(observer_->offQueue(), 0) << "every report on the sharing queue";
}

TEST_F(LocationShareTest, AMemberOpensTheShareTheUserJoinsAndLeavesAndTheLastMemberEndsIt) {
  Configure(5);
  auto share = Share();
  observer_->take();

  // bob's start is shown in the conversation as received, and he is a member.
  Receive("KV:RLStart", "bob", "{}", 41);
  Settle(1);
  EXPECT_EQ(TakeDelivered(), (Lines{"KV:RLStart 30"}));
  EXPECT_EQ(observer_->take(), (Lines{"join bob", "status 1"}));
  EXPECT_FALSE(provider_->isUpdating()) << "the user does not share yet";

  // His locations are kept silently until the user shares too; a start he
  // sends again is deleted from the store, never shown.
  ReceiveLocation("bob", 3, 4);
  Receive("KV:RLStart", "bob", "{}", 42);
  Settle(1);
  EXPECT_TRUE(observer_->take().empty());
  EXPECT_EQ(Where(*share->getLocation("bob")), "3,4");
  EXPECT_EQ(library_->takeDeleted(), (std::vector<int64_t>{42}));
  EXPECT_TRUE(TakeDelivered().empty());

  // The user joins: a join status message, then connected.
  share->joinRealTimeLocation();
  Settle(1);
  EXPECT_EQ(library_->takeSends(), (Lines{"KV:RLJoin status"}));
  EXPECT_EQ(observer_->take(), (Lines{"join me", "status 3"}));
  EXPECT_TRUE(provider_->isUpdating());
  ASSERT_TRUE(Fix(1, 2));
  ReceiveLocation("bob", 5, 6);
  Settle();
  EXPECT_EQ(observer_->take(), (Lines{"location me 1,2", "location bob 5,6"}));

  // The user leaves: back to watching bob.
  share->quitRealTimeLocation();
  Settle(1);
  EXPECT_EQ(library_->takeSends(), (Lines{"KV:RLQuit"}));
  EXPECT_EQ(observer_->take(), (Lines{"quit me", "status 1"}));
  EXPECT_FALSE(provider_->isUpdating());
  EXPECT_FALSE(share->getLocation("me"));

  // bob leaves last: the sharing ends here.
  Receive("KV:RLQuit", "bob");
  Settle(1);
  EXPECT_EQ(observer_->take(), (Lines{"quit bob", "status 0"}));
  EXPECT_EQ(TakeDelivered(), (Lines{"KV:RLEnd 0"}));
  EXPECT_EQ(StateName(share), "endState");

  // A new sharing starts from end as from idle; leaving end leaves idle.
  share->startRealTimeLocation();
  Settle(1);
  EXPECT_EQ(library_->takeSends(), (Lines{kStartSend}));
  EXPECT_EQ(StateName(share), "onGoingState");
  EXPECT_TRUE(LogHas("leave idleState"));
}

TEST_F(LocationShareTest, MembersTimeOutOnlyStrictlyAfterFifteenSecondsOfSilence) {
  Configure(5);
  auto share = Share();
  observer_->take();
  // t=1: bob's location opens the share (timer ticks at 6, 11, 16, 21...);
  // dave joins but never sends a location.
  ReceiveLocation("bob", 1, 1);
  Receive("KV:RLJoin", "dave");
  Settle();
  EXPECT_EQ(share->getParticipants(), (Lines{"bob", "dave"}));
  Settle(15.5);  // t=16.5: the tick at 16 saw exactly 15 s
  EXPECT_EQ(share->getParticipants(), (Lines{"bob", "dave"}));
  Settle(5);  // the tick at 21 saw 20 s
  EXPECT_EQ(share->getParticipants(), (Lines{"dave"}));
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_INCOMING) << "dave is still there";

  // The user joins; neither the user's own entry nor dave ever times out.
  share->joinRealTimeLocation();
  Settle();
  ASSERT_TRUE(Fix(7, 7));
  Settle(120);
  EXPECT_EQ(share->getParticipants(), (Lines{"dave", "me"}));
  EXPECT_TRUE(share->getLocation("me"));
  EXPECT_EQ(share->getStatus(), RealTimeLocationStatus_CONNECTED);
}

TEST_F(LocationShareTest, TheUsersOtherDeviceNeverBecomesAMember) {
  Configure(5);
  auto share = Share();
  observer_->take();

  // The user's other device opens a sharing: shown in the conversation,
  // but this device stays idle.
  Receive("KV:RLStart", "me", "{}", 50);
  ReceiveLocation("me", 9, 9);
  Settle(1);
  EXPECT_EQ(TakeDelivered(), (Lines{"KV:RLStart 30"}));
  EXPECT_EQ(StateName(share), "idleState");
  EXPECT_TRUE(share->getParticipants().empty());
  EXPECT_TRUE(observer_->take().empty());

  // This device shares too; the other device's join, start and location
  // change nothing here (its start is deleted like any start meanwhile).
  share->startRealTimeLocation();
  Settle(1);
  observer_->take();
  Receive("KV:RLJoin", "me");
  Receive("KV:RLStart", "me", "{}", 51);
  ReceiveLocation("me", 9, 9);
  Settle(1);
  EXPECT_EQ(StateName(share), "onGoingState");
  EXPECT_EQ(share->getParticipants(), (Lines{"me"}));
  EXPECT_FALSE(share->getLocation("me")) << "no own fix yet";
  EXPECT_EQ(library_->takeDeleted(), (std::vector<int64_t>{51}));
  EXPECT_TRUE(observer_->take().empty());

  // With bob in, the other device's quit does not take the user out.
  Receive("KV:RLJoin", "bob");
  Receive("KV:RLQuit", "me");
  Settle(1);
  EXPECT_EQ(share->getParticipants(), (Lines{"me", "bob"}));
  EXPECT_EQ(StateName(share), "connectedState");
  Receive("KV:RLQuit", "bob");
  Settle(1);
  EXPECT_EQ(StateName(share), "onGoingState");
}

// --- Every state's answer to every event ----------------------------------------------

enum class From { kIdle, kOutgoing, kConnected, kIncoming, kEnd };

struct TransitionCase {
  From from;
  int64_t event;
  const char* to;      // state name afterwards
  Lines sends;         // what went out
  Lines reports;       // what observers heard (within a second)
  Lines participants;  // afterwards
  Lines delivered;     // what the conversation got
  const char* log;     // a log line expected, or none
};

class LocationShareTransitionTest : public LocationShareTest {
 protected:
  // Brings a fresh share to the state, with bob as a member where others
  // share and an own fix at 1,2 where the user shares.
  std::shared_ptr<KVRealTimeLocation> Reach(From from) {
    // A fresh service and observer, so no earlier share's timer or
    // time-out mixes in.
    KVRealTimeLocationService::resetForTesting();
    service().setClient(library_);
    service().initWithReceiveMessageListener(&client_->kvListener());
    Configure(5);
    observer_ = std::make_shared<ObserverRecorder>(&clock_);
    auto share = Share();
    switch (from) {
      case From::kIdle:
        break;
      case From::kOutgoing:
        share->startRealTimeLocation();
        Settle();
        Fix(1, 2);
        break;
      case From::kConnected:
        share->startRealTimeLocation();
        Settle();
        Fix(1, 2);
        Receive("KV:RLJoin", "bob");
        break;
      case From::kIncoming:
        Receive("KV:RLJoin", "bob");
        break;
      case From::kEnd:
        share->startRealTimeLocation();
        Settle();
        share->quitRealTimeLocation();
        break;
    }
    Settle(1);
    observer_->take();
    library_->takeSends();
    receiver_->heard.clear();
    log_.clear();
    return share;
  }

  // The event's object as its poster makes it; carol is a new member,
  // bob's quit comes from a member.
  std::shared_ptr<void> ObjectFor(int64_t event, const std::string& target) {
    auto received = [&](std::shared_ptr<KVMessageContent> content, const std::string& sender) {
      auto message = std::make_shared<KVMessage>(ConversationType_PRIVATE, target,
                                                 MessageDirection_RECEIVE, 55, content);
      message->senderUserId = sender;
      return message;
    };
    switch (event) {
      case LocationShareEvent_START_RECEIVED:
        return received(KVRealTimeLocationStartMessage::messageWithExtra(std::nullopt), "carol");
      case LocationShareEvent_JOIN_RECEIVED:
        return received(KVRealTimeLocationJoinMessage::messageWithExtra(std::nullopt), "carol");
      case LocationShareEvent_QUIT_RECEIVED:
        return received(KVRealTimeLocationQuitMessage::messageWithExtra(std::nullopt), "bob");
      case LocationShareEvent_LOCATION_RECEIVED:
        return received(KVRealTimeLocationStatusMessage::messageWithLocation(
                            kovo::Location({3, 4}, 0, 0, 0, kovo::Clock::nowSeconds())),
                        "carol");
      case LocationShareEvent_OWN_LOCATION:
        return std::make_shared<kovo::Location>(kovo::Location({5, 6}, 0, 5, 5, kovo::Clock::nowSeconds()));
      case LocationShareEvent_START_SEND_FAILED:
        return std::make_shared<int64_t>(77);
      case LocationShareEvent_OWN_LOCATION_FAILED:
        return std::make_shared<std::string>("no fix");
      default:
        return nullptr;
    }
  }
};

TEST_F(LocationShareTransitionTest, EveryStateAnswersEveryEventAsTheTableSays) {
  const Lines none;
  const Lines me{"me"}, bob{"bob"}, meBob{"me", "bob"};
  const Lines ownLocation{"KV:RL 1,2 status"};
  const char* idle = "idleState";
  const char* out = "onGoingState";
  const char* con = "connectedState";
  const char* inc = "incommingState";
  const char* end = "endState";
  const Lines endNotice{"KV:RLEnd 0"};
  const TransitionCase cases[] = {
      // idle
      {From::kIdle, 0, out, {kStartSend}, {"join me", "status 2"}, me, {"KV:RLStart 30"}, nullptr},
      {From::kIdle, 1, out, {kStartSend}, {"join me", "status 2"}, me, {"KV:RLStart 30"}, nullptr},
      {From::kIdle, 2, idle, none, none, none, none, "unhandled event 2 in state idleState"},
      {From::kIdle, 3, inc, none, {"join carol", "status 1"}, {"carol"}, {"KV:RLStart 0"}, nullptr},
      {From::kIdle, 4, inc, none, {"join carol", "status 1"}, {"carol"}, none, nullptr},
      {From::kIdle, 5, idle, none, none, none, none, "unhandled event 5 in state idleState"},
      {From::kIdle, 6, inc, none, {"join carol", "status 1"}, {"carol"}, none, nullptr},
      {From::kIdle, 7, idle, none, none, none, none, nullptr},
      {From::kIdle, 8, idle, none, {"startFailed 77"}, none, none, nullptr},
      {From::kIdle, 9, idle, none, none, none, none, "unhandled event 9 in state idleState"},
      {From::kIdle, 10, idle, none, none, none, none, nullptr},
      {From::kIdle, 11, idle, none, none, none, none, "unhandled event 11 in state idleState"},
      {From::kIdle, 12, idle, none, none, none, none, "unhandled event 12 in state idleState"},
      // outgoing
      {From::kOutgoing, 0, out, none, none, me, none, "already started"},
      {From::kOutgoing, 1, out, none, none, me, none, "already started"},
      {From::kOutgoing, 2, end, {"KV:RLQuit"}, {"quit me", "status 0"}, none, endNotice, nullptr},
      {From::kOutgoing, 3, con, ownLocation, {"join carol", "status 3"}, {"me", "carol"}, none, nullptr},
      {From::kOutgoing, 4, con, ownLocation, {"join carol", "status 3"}, {"me", "carol"}, none, nullptr},
      {From::kOutgoing, 5, out, none, none, me, none, "unhandled event 5 for state onGoingState state"},
      {From::kOutgoing, 6, con, ownLocation, {"join carol", "location carol 3,4", "status 3"},
       {"me", "carol"}, none, nullptr},
      {From::kOutgoing, 7, out, none, {"location me 5,6"}, me, none, nullptr},
      {From::kOutgoing, 8, end, none, {"startFailed 77", "status 0"}, me, endNotice, nullptr},
      {From::kOutgoing, 9, end, none, {"status 0"}, me, endNotice, nullptr},
      {From::kOutgoing, 10, out, ownLocation, none, me, none, nullptr},
      {From::kOutgoing, 11, out, none, {"failed no fix"}, me, none, nullptr},
      {From::kOutgoing, 12, out, none, none, me, none, "unhandled event 12 for state onGoingState state"},
      // connected
      {From::kConnected, 0, con, none, none, meBob, none, "already started"},
      {From::kConnected, 1, con, none, none, meBob, none,
       "unhandled event 1 for state connectedState state"},
      {From::kConnected, 2, inc, {"KV:RLQuit"}, {"quit me", "status 1"}, bob, none, nullptr},
      {From::kConnected, 3, con, ownLocation, {"join carol"}, {"me", "bob", "carol"}, none, nullptr},
      {From::kConnected, 4, con, ownLocation, {"join carol"}, {"me", "bob", "carol"}, none, nullptr},
      {From::kConnected, 5, out, none, {"quit bob", "status 2"}, me, none, nullptr},
      {From::kConnected, 6, con, ownLocation, {"join carol", "location carol 3,4"},
       {"me", "bob", "carol"}, none, nullptr},
      {From::kConnected, 7, con, none, {"location me 5,6"}, meBob, none, nullptr},
      {From::kConnected, 8, inc, none, {"quit me", "startFailed 77", "status 1"}, bob, none, nullptr},
      {From::kConnected, 9, inc, none, {"quit me", "status 1"}, bob, none, nullptr},
      {From::kConnected, 10, con, ownLocation, none, meBob, none, nullptr},
      {From::kConnected, 11, con, none, {"failed no fix"}, meBob, none, nullptr},
      {From::kConnected, 12, con, none, none, meBob, none,
       "unhandled event 12 for state connectedState state"},
      // incoming
      {From::kIncoming, 0, con, {"KV:RLJoin status"}, {"join me", "status 3"}, {"bob", "me"}, none,
       nullptr},
      {From::kIncoming, 1, con, {"KV:RLJoin status"}, {"join me", "status 3"}, {"bob", "me"}, none,
       nullptr},
      {From::kIncoming, 2, inc, none, none, bob, none, "unhandled event"},
      {From::kIncoming, 3, inc, none, {"join carol"}, {"bob", "carol"}, none, nullptr},
      {From::kIncoming, 4, inc, none, {"join carol"}, {"bob", "carol"}, none, nullptr},
      {From::kIncoming, 5, end, none, {"quit bob", "status 0"}, none, endNotice, nullptr},
      {From::kIncoming, 6, inc, none, {"join carol"}, {"bob", "carol"}, none, nullptr},
      {From::kIncoming, 7, inc, none, none, bob, none, nullptr},
      {From::kIncoming, 8, inc, none, {"startFailed 77"}, bob, none, nullptr},
      {From::kIncoming, 9, inc, none, none, bob, none, "unhandled event"},
      {From::kIncoming, 10, inc, none, none, bob, none, nullptr},
      {From::kIncoming, 11, inc, none, none, bob, none, "unhandled event"},
      {From::kIncoming, 12, inc, none, none, bob, none, "unhandled event"},
      // end falls back to idle for every event
      {From::kEnd, 0, out, {kStartSend}, {"join me", "status 2"}, me, {"KV:RLStart 30"},
       "leave idleState"},
      {From::kEnd, 2, end, none, none, none, none, "unhandled event 2 in state endState"},
      {From::kEnd, 4, inc, none, {"join carol", "status 1"}, {"carol"}, none, "leave idleState"},
      {From::kEnd, 8, end, none, {"startFailed 77"}, none, none, nullptr},
  };
  for (const TransitionCase& c : cases) {
    auto share = Reach(c.from);
    SCOPED_TRACE(StateName(share) + " event " + std::to_string(c.event));
    share->stateMachine()->onEvent(c.event, ObjectFor(c.event, share->targetId()), nullptr);
    Settle(1);
    EXPECT_EQ(StateName(share), c.to);
    EXPECT_EQ(library_->takeSends(), c.sends);
    EXPECT_EQ(observer_->take(), c.reports);
    EXPECT_EQ(share->getParticipants(), c.participants);
    EXPECT_EQ(TakeDelivered(), c.delivered);
    if (c.log) {
      EXPECT_TRUE(LogHas(c.log)) << c.log;
    }
  }
  // A received start outside idle was deleted by its id each time.
  EXPECT_EQ(library_->takeDeleted(), (std::vector<int64_t>{55, 55, 55}));
}

// --- Own tracking, timer and observers -----------------------------------------------------

TEST_F(LocationShareTest, WithoutARefreshIntervalNoTimerRunsAndOwnFixesAreOnlyReported) {
  Configure(0);
  auto share = Share();
  share->startRealTimeLocation();
  Settle(1);
  EXPECT_EQ(LogCount("error, refresh timer is not initialized!"), 1u);
  for (const auto& line : log_.values()) {
    if (line.find("refresh timer is not initialized") != std::string::npos) {
      EXPECT_EQ(line, "error, refresh timer is not initialized!") << "a plain line";
    }
  }
  library_->takeSends();
  ASSERT_TRUE(Fix(1, 2));
  ReceiveLocation("bob", 3, 4);
  Settle(120);
  EXPECT_EQ(library_->takeSends(), (Lines{"KV:RL 1,2 status"})) << "only on entering connected";
  EXPECT_EQ(share->getParticipants(), (Lines{"me", "bob"})) << "nobody times out";
}

TEST_F(LocationShareTest, TrackingFollowsTheAuthorizationAndReportsErrors) {
  provider_->setAuthorizationStatus(kovo::LocationAuthorizationStatus::kNotDetermined);
  provider_->setAnswerToRequests(kovo::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  Configure(5);
  auto share = Share();
  share->startRealTimeLocation();
  Settle(1);
  // Asked once, granted, and the updates began.
  EXPECT_EQ(provider_->authorizationRequests(), 1);
  EXPECT_TRUE(provider_->isUpdating());
  EXPECT_TRUE(LogHas("Got authorization, start tracking location"));
  EXPECT_EQ(provider_->desiredAccuracy(), kovo::LocationManager::kAccuracyBest);
  observer_->take();

  // An error is reported; tracking goes on.
  ASSERT_TRUE(provider_->deliverError({kovo::LocationError::kLocationUnknown, "no satellites"}));
  Settle();
  EXPECT_EQ(observer_->take(), (Lines{"failed no satellites"}));
  EXPECT_TRUE(LogHas("获取用户位置出错： no satellites"));
  ASSERT_TRUE(Fix(1, 2));
  EXPECT_EQ(observer_->take(), (Lines{"location me 1,2"}));

  // Access withdrawn: nothing more arrives; denied from the start, nothing
  // starts at all.
  provider_->setAuthorizationStatus(kovo::LocationAuthorizationStatus::kDenied);
  Settle();
  Fix(3, 3);
  EXPECT_TRUE(observer_->take().empty());
  share->quitRealTimeLocation();
  Settle(1);
  auto other = Share("other");
  other->startRealTimeLocation();
  Settle(1);
  EXPECT_FALSE(provider_->isUpdating());
}

TEST_F(LocationShareTest, ObserversAreListedOnceAndMayCallBackIntoTheShare) {
  Configure(5);
  auto share = Share();
  Lines order;
  std::mutex orderMutex;
  struct Named : ObserverRecorder {
    Named(std::string name, Lines* order, std::mutex* mutex, KVRealTimeLocation* share)
        : name(std::move(name)), order(order), mutex(mutex), share(share) {}
    void onParticipantsJoin(const std::string& userId) override {
      // Calls back into the share from inside the report.
      const size_t participants = share->getParticipants().size();
      (void)share->getStatus();
      (void)share->getLocation(userId);
      std::lock_guard<std::mutex> lock(*mutex);
      order->push_back(name + " " + userId + " " + std::to_string(participants));
    }
    std::string name;
    Lines* order;
    std::mutex* mutex;
    KVRealTimeLocation* share;
  };
  auto a = std::make_shared<Named>("a", &order, &orderMutex, share.get());
  auto b = std::make_shared<Named>("b", &order, &orderMutex, share.get());
  share->addRealTimeLocationObserver(a);
  share->addRealTimeLocationObserver(b);
  share->addRealTimeLocationObserver(a);  // moves a to the end
  Receive("KV:RLJoin", "bob");
  Settle(1);
  EXPECT_EQ(order, (Lines{"b bob 1", "a bob 1"}));
  share->removeRealTimeLocationObserver(a);
  share->removeRealTimeLocationObserver(observer_);
  Receive("KV:RLJoin", "carol");
  Settle(1);
  EXPECT_EQ(order.back(), "b carol 2");
  EXPECT_EQ(order.size(), 3u);

  share->setDistanceFilter(3);
  EXPECT_EQ(share->distanceFilter(), 10);
  share->setDistanceFilter(50);
  EXPECT_EQ(share->distanceFilter(), 50);
}

// --- Mends --------------------------------------------------------------------------------

TEST_F(LocationShareTest, AStartTheLibraryRefusesFailsAndLeavesTheShareIdle) {
  Configure(5);
  auto share = Share();
  observer_->take();
  library_->setRefuseSends(true);
  share->startRealTimeLocation();
  Settle(1);
  EXPECT_EQ(observer_->takeTimed(), (Lines{"1.2 startFailed 0"}));
  EXPECT_EQ(StateName(share), "idleState");
  EXPECT_TRUE(share->getParticipants().empty());
  EXPECT_TRUE(TakeDelivered().empty()) << "no start to show";
  EXPECT_FALSE(provider_->isUpdating());

  // A refused join leaves the user watching.
  Receive("KV:RLJoin", "bob");
  Settle(1);
  observer_->take();
  share->joinRealTimeLocation();
  Settle(1);
  EXPECT_EQ(StateName(share), "incommingState");
  EXPECT_EQ(share->getParticipants(), (Lines{"bob"}));
  EXPECT_TRUE(observer_->take().empty());

  // Sends work again: a start whose send fails later ends the sharing with
  // the start message's id, the user still listed.
  library_->setRefuseSends(false);
  auto other = Share("other");
  observer_->take();
  other->startRealTimeLocation();
  Settle(1);
  observer_->take();
  library_->fail("KV:RLStart", 30003);
  Settle(1);
  EXPECT_EQ(observer_->take(), (Lines{"startFailed 101", "status 0"}));
  EXPECT_EQ(StateName(other), "endState");
  EXPECT_EQ(other->getParticipants(), (Lines{"me"}));
}

TEST_F(LocationShareTest, WithoutASignedInUserTheUsersOwnEventsAreIgnored) {
  Configure(5);
  library_->setMe(std::nullopt);
  auto share = Share();
  observer_->take();
  share->startRealTimeLocation();
  Settle(1);
  EXPECT_TRUE(library_->takeSends().empty());
  EXPECT_EQ(StateName(share), "idleState");
  EXPECT_TRUE(LogHas("no current user, event 0 ignored in idleState"));

  // Members' traffic still works; the user's steps stay ignored.
  Receive("KV:RLJoin", "bob");
  Settle(1);
  EXPECT_EQ(observer_->take(), (Lines{"join bob", "status 1"}));
  share->joinRealTimeLocation();
  share->stateMachine()->onEvent(LocationShareEvent_OWN_LOCATION,
                                 std::make_shared<kovo::Location>(1, 1), nullptr);
  Settle(10);
  EXPECT_TRUE(library_->takeSends().empty());
  EXPECT_EQ(share->getParticipants(), (Lines{"bob"}));
  EXPECT_TRUE(LogHas("no current user, event 1 ignored in incommingState"));
  EXPECT_TRUE(LogHas("no current user, event 7 ignored in incommingState"));

  // Signed in again, the user joins.
  library_->setMe("me");
  share->joinRealTimeLocation();
  Settle(1);
  EXPECT_EQ(StateName(share), "connectedState");
}

// A share is the user's it was made for. One left over from a user whose
// end was under way when it was made (started on another thread, or by a
// start that came on the old connection) never acts for the user signed
// in next, and that user gets a share of their own.
TEST_F(LocationShareTest, AShareMadeForOneUserNeverActsForTheNext) {
  Configure(5);
  auto mine = Share();
  mine->startRealTimeLocation();
  Settle(1);
  EXPECT_EQ(library_->takeSends(), (Lines{kStartSend}));
  library_->setMe("bob");
  Fix(1, 2);
  Settle(10);
  EXPECT_TRUE(library_->takeSends().empty()) << "the next user's position went out on the old share";
  EXPECT_EQ(mine->getParticipants(), (Lines{"me"}));
  EXPECT_TRUE(LogHas("share of another user, event"));
  auto bobs = service().getRealTimeLocation(ConversationType_PRIVATE, "peer");
  EXPECT_NE(bobs, mine);
  EXPECT_EQ(StateName(bobs), "idleState");
  bobs->startRealTimeLocation();
  Settle(1);
  EXPECT_EQ(library_->takeSends(), (Lines{kStartSend}));
}

TEST_F(LocationShareTest, GettersAnswerWholeStatesWhileTheShareChanges) {
  Configure(1);
  auto share = Share();
  share->startRealTimeLocation();
  Settle();
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!stop) {
      const Lines participants = share->getParticipants();
      if (std::set<std::string>(participants.begin(), participants.end()).size() !=
          participants.size()) {
        ++broken;
      }
      for (const auto& id : participants) (void)share->getLocation(id);
      const auto status = share->getStatus();
      if (status < 0 || status > 3) ++broken;
    }
  });
  for (int round = 0; round < 50; ++round) {
    const std::string member = "m" + std::to_string(round % 7);
    ReceiveLocation(member, round, round);
    Fix(round, 1);
    if (round % 3 == 0) Receive("KV:RLQuit", member);
    Settle(0.5);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
}  // namespace imlib_test
