// The kit's receive routing under virtual time: the delegate and the
// voice-call package, the dispatch notification, the new-message sound with
// its gap, and local notifications by conversation type.
#include <gtest/gtest.h>

#include <barrier>

#include "KovoIMKit/CustomObjects/KVOldMessageNotificationMessage.h"
#include "KovoIMKit/VoIP/KVVoIPCallMessages.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "tests/kit/KitFixture.h"

namespace kit_test {
namespace {

using kovo::Json;

// RoutingTest adds nothing to KitTest; it gives the parameterized suite and UserEndTest one named
// fixture to derive from. Through it they share Background, Foreground, Deliver, Text, Plays,
// Bodies, the dispatch record and the recording notifier, queries, users and groups.
class RoutingTest : public KitTest {};

// --- Local notifications by conversation type (background) -----------------------

struct NotificationCase {
  // Becomes the generated test's name through the name generator at the end of the instantiation,
  // so each case needs a distinct name that is a valid identifier.
  const char* name;
  // The raw conversation-type number handed to Text; the cases write numbers rather than the
  // ConversationType_ names used in the other tests.
  uint64_t type;
  // Runs on the fixture before Background(), so the case's data sources and statuses are in place
  // when the message is routed; nullptr keeps whatever the fixture starts with.
  std::function<void(RoutingTest&)> setUp;
  // When set, the exact alertBody expected of the single presented notification.
  std::optional<std::string> body;  // none: nothing presented
  // When null, the presented notification's userInfo must be JSON null; otherwise the whole "kv"
  // payload is compared with this value as its cType.
  const char* code = nullptr;       // "cType" of the payload
};

// Mixing in WithParamInterface runs every NotificationCase against a fresh fixture, so no data
// source or status set by one case leaks into the next.
class NotificationByTypeTest : public RoutingTest,
                               public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(NotificationByTypeTest, PresentsTheSenderNameAndDigest) {
  const NotificationCase& c = GetParam();
  // The arrangement comes first, then the move to the background, then one text in conversation
  // "t1"; the bodies expected below show that Text's default text is "hello".
  if (c.setUp) c.setUp(*this);
  Background();
  Deliver(Text(c.type, "t1"));

  // Every routed message is dispatched, with what is left of its batch.
  ASSERT_EQ(dispatched.size(), 1u);
  // A lone message is the last of its batch, so it is dispatched with left 0; the batch test below
  // shows the count falling from 19 to 0.
  EXPECT_EQ(dispatched.values()[0].userInfo, (Json{{"left", 0}}));
  // Whatever the case, the background never plays the new-message sound, even when a notification
  // is shown.
  EXPECT_EQ(Plays(), 0u) << "no sound in the background";
  auto presented = notifier_->presented();
  // The streamed alertBody is evaluated only when EXPECT_TRUE fails, and that happens only when at
  // least one notification was presented.
  if (!c.body) {
    EXPECT_TRUE(presented.empty()) << presented[0].notification.alertBody;
    return;
  }
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].notification.alertBody, *c.body);
  // The recording notifier notes whether present ran on the main thread; the kit must present
  // there whatever thread delivered the message.
  EXPECT_TRUE(presented[0].onMainThread);
  if (c.code) {
    // The payload holds the conversation kind's code, the sender id "sender-1", the text message's
    // object name "KV:TxtMsg" and the conversation id "t1".
    EXPECT_EQ(presented[0].notification.userInfo,
              (Json{{"kv", {{"cType", c.code}, {"fId", "sender-1"}, {"oName", "KV:TxtMsg"}, {"tId", "t1"}}}}));
  } else {
    // Only the unknown-type case has no code, and it must carry no payload at all, not an empty
    // object.
    EXPECT_TRUE(presented[0].notification.userInfo.is_null());
  }
}

// Each case varies where the display name comes from: the user data source for the private, system
// and push cases, the group data source for groups, the discussion and profile queries, and a
// fixed label for customer service. A missing source, unknown id, missing name, zero status or
// failing status query yields no notification, except that system messages fall back to the digest
// alone.
INSTANTIATE_TEST_SUITE_P(
    EveryType, NotificationByTypeTest,
    ::testing::Values(
        NotificationCase{"PrivateNamed", 1,
                         [](RoutingTest& t) {
                           // The private name is looked up by the conversation id "t1", not by the
                           // sender id "sender-1" that appears in the payload.
                           t.users_->add("t1", "Alice");
                           // Without this call the added name is never reached;
                           // PrivateWithoutDataSource shows that nothing is then presented.
                           KVIM::sharedKVIM().setUserInfoDataSource(t.users_);
                         },
                         "Alice:hello", "PR"},
        NotificationCase{"PrivateWithoutDataSource", 1, nullptr, std::nullopt},
        NotificationCase{"PrivateUnknownUser", 1,
                         [](RoutingTest& t) { KVIM::sharedKVIM().setUserInfoDataSource(t.users_); },
                         std::nullopt},
        NotificationCase{"PrivateMuted", 1,
                         [](RoutingTest& t) {
                           t.users_->add("t1", "Alice");
                           KVIM::sharedKVIM().setUserInfoDataSource(t.users_);
                           // A status of 0 for "t1" suppresses the notification although the name
                           // is known, so the status is asked about before anything is shown.
                           t.queries_->setStatus("t1", 0);
                         },
                         std::nullopt},
        NotificationCase{"PrivateStatusFails", 1,
                         [](RoutingTest& t) {
                           t.users_->add("t1", "Alice");
                           KVIM::sharedKVIM().setUserInfoDataSource(t.users_);
                           // A failing status query also ends in no notification; failure is
                           // treated like the silencing status, not as consent.
                           t.queries_->failStatus();
                         },
                         std::nullopt},
        NotificationCase{"GroupNamed", 3,
                         [](RoutingTest& t) {
                           // Only the group's name reaches the body; the third constructor
                           // argument is left empty.
                           t.groups_->groups["t1"] = KVGroupInfo("t1", "三年二班", std::nullopt);
                           KVIM::sharedKVIM().setGroupInfoDataSource(t.groups_);
                         },
                         "三年二班:hello", "GRP"},
        NotificationCase{"GroupUnknown", 3,
                         [](RoutingTest& t) { KVIM::sharedKVIM().setGroupInfoDataSource(t.groups_); },
                         std::nullopt},
        NotificationCase{"GroupWithoutName", 3,
                         [](RoutingTest& t) {
                           // The group is found but has no name, and a group without a name
                           // presents nothing rather than the digest alone.
                           t.groups_->groups["t1"] = KVGroupInfo("t1", std::nullopt, std::nullopt);
                           KVIM::sharedKVIM().setGroupInfoDataSource(t.groups_);
                         },
                         std::nullopt},
        NotificationCase{"GroupWithoutDataSource", 3, nullptr, std::nullopt},
        NotificationCase{"DiscussionNamed", 2,
                         [](RoutingTest& t) { t.queries_->addDiscussion("t1", "春游"); },
                         "春游:hello", "DS"},
        NotificationCase{"DiscussionNotFound", 2, nullptr, std::nullopt},
        NotificationCase{"DiscussionWithoutName", 2,
                         [](RoutingTest& t) { t.queries_->addDiscussion("t1", std::nullopt); },
                         std::nullopt},
        NotificationCase{"CustomerService", 5, nullptr, "客服:hello", "CS"},
        NotificationCase{"AppPublicService", 7,
                         [](RoutingTest& t) { t.queries_->addProfile("t1", "校园通知"); },
                         "校园通知:hello", "MC"},
        NotificationCase{"PublicServiceNamed", 8,
                         [](RoutingTest& t) { t.queries_->addProfile("t1", "School News"); },
                         "School News:hello", "MP"},
        NotificationCase{"PublicServiceUnknown", 8, nullptr, std::nullopt},
        NotificationCase{"SystemNamed", 6,
                         [](RoutingTest& t) {
                           // System messages also take the sender name from the user data source.
                           // Unlike private ones, the next two cases still notify with "hello"
                           // alone when the sender is unknown or no source is set.
                           t.users_->add("t1", "Admin");
                           KVIM::sharedKVIM().setUserInfoDataSource(t.users_);
                         },
                         "Admin:hello", "SYS"},
        NotificationCase{"SystemUnknownSender", 6,
                         [](RoutingTest& t) { KVIM::sharedKVIM().setUserInfoDataSource(t.users_); },
                         "hello", "SYS"},
        NotificationCase{"SystemWithoutDataSource", 6, nullptr, "hello", "SYS"},
        NotificationCase{"PushService", 9,
                         [](RoutingTest& t) {
                           // Push messages name through the user data source as well, and they
                           // carry their own code in the payload.
                           t.users_->add("t1", "Push");
                           KVIM::sharedKVIM().setUserInfoDataSource(t.users_);
                         },
                         "Push:hello", "PH"},
        NotificationCase{"UnknownTypeHasNoPayload", 12,
                         [](RoutingTest& t) {
                           // Type 12 still gets a body built from the user name, but it has no
                           // code, so userInfo must be null.
                           t.users_->add("t1", "Someone");
                           KVIM::sharedKVIM().setUserInfoDataSource(t.users_);
                         },
                         "Someone:hello"},
        NotificationCase{"ChatRoomNeverNotifies", 4,
                         [](RoutingTest& t) {
                           // Even with a known name under "t1", this type presents nothing in the
                           // background.
                           t.users_->add("t1", "Room");
                           KVIM::sharedKVIM().setUserInfoDataSource(t.users_);
                         },
                         std::nullopt}),
    [](const ::testing::TestParamInfo<NotificationCase>& info) { return info.param.name; });

// Chat-room messages are dispatched in the background without any status query or notification. In
// the foreground they ask for the status once and then sound.
TEST_F(RoutingTest, ChatRoomsAskNoStatusInTheBackgroundButSoundInTheForeground) {
  Background();
  Deliver(Text(ConversationType_CHATROOM, "room"));
  EXPECT_EQ(queries_->statusQueries.size(), 0u);
  EXPECT_EQ(dispatched.size(), 1u);

  // This switches the application state to the foreground directly, with no clock or fixture
  // change in between.
  kovo::Application::shared().willEnterForeground();
  Deliver(Text(ConversationType_CHATROOM, "room"));
  EXPECT_EQ(queries_->statusQueries.size(), 1u);
  EXPECT_EQ(Plays(), 1u);
}

// These are the fixed fields the kit fills on every notification it builds itself.
TEST_F(RoutingTest, TheNotificationCarriesTheKitsActionSoundZoneAndRepeat) {
  users_->add("t1", "Alice");
  kit().setUserInfoDataSource(users_);
  Background();
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  auto presented = notifier_->presented();
  ASSERT_EQ(presented.size(), 1u);
  const kovo::LocalNotification& n = presented[0].notification;
  EXPECT_EQ(n.alertAction, "查看");
  EXPECT_EQ(n.soundName, kovo::LocalNotifier::kDefaultSoundName);
  EXPECT_EQ(n.timeZone, "Asia/Shanghai");
  EXPECT_EQ(n.repeatInterval, 16);
  ASSERT_TRUE(n.fireDate.has_value());
  // The fire date comes from the test's virtual clock, so the notification is due at once, at
  // kNow.
  EXPECT_DOUBLE_EQ(*n.fireDate, kNow);
  // The badge is left unset rather than set to zero, so the application's own badge count is not
  // overwritten.
  EXPECT_EQ(n.applicationIconBadgeNumber, std::nullopt);
}

// Once notifications are switched off, the status is never queried, so the switch is checked
// before the query; the message is still dispatched.
TEST_F(RoutingTest, QuietHoursAndMutedConversationsSilenceTheBackground) {
  users_->add("t1", "Alice");
  kit().setUserInfoDataSource(users_);
  Background();
  kit().setDisableMessageNotificaiton(true);
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  EXPECT_EQ(queries_->statusQueries.size(), 0u);
  EXPECT_TRUE(notifier_->presented().empty());
  EXPECT_EQ(dispatched.size(), 1u);

  kit().setDisableMessageNotificaiton(false);
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  // Bodies lists the presented alert bodies in order, and only the message sent after the switch
  // is turned back on appears.
  EXPECT_EQ(Bodies(), std::vector<std::string>{"Alice:hello"});
}

TEST_F(RoutingTest, TheApplicationMayPresentItsOwnNotification) {
  // The delegate is offered each notification first, with the name the kit looked up; when it
  // answers that it presents its own, the kit presents nothing.
  kit().setReceiveMessageDelegate(delegate_);
  delegate_->presentsOwnNotification = true;
  users_->add("t1", "Alice");
  kit().setUserInfoDataSource(users_);
  Background();
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  EXPECT_TRUE(notifier_->presented().empty());
  auto custom = delegate_->customNotifications.values();
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].senderName, "Alice");

  // Declining: the kit presents. A system message without a known sender is
  // offered with no name and shows the digest alone.
  delegate_->presentsOwnNotification = false;
  // An empty shared_ptr clears the user data source, so the system sender below has no name to
  // look up.
  kit().setUserInfoDataSource({});
  Deliver(Text(ConversationType_SYSTEM, "sys"));
  custom = delegate_->customNotifications.values();
  ASSERT_EQ(custom.size(), 2u);
  // The delegate is still asked, with no name, before the kit falls back to the digest alone.
  EXPECT_EQ(custom[1].senderName, std::nullopt);
  // Only the system message's body appears, because the first notification was left to the
  // application.
  EXPECT_EQ(Bodies(), std::vector<std::string>{"hello"});
}

// A notifier that signs the user out from inside its presentation (the
// person opened the notification and chose to sign out, say): the
// presentation ends, and so does the user, on the same thread.
TEST_F(RoutingTest, ANotifierMaySignTheUserOutAsItPresents) {
  // present records the notification and then calls logout on the same thread, so the kit is
  // re-entered while it is still presenting.
  struct SigningOut : kovo::RecordingLocalNotifier {
    void present(const kovo::LocalNotification& notification) override {
      RecordingLocalNotifier::present(notification);
      KVIM::sharedKVIM().logout();
    }
  };
  auto notifier = std::make_shared<SigningOut>();
  // Replacing the shared notifier means the fixture's notifier_ no longer records anything, so the
  // assertions below read the local one.
  kovo::LocalNotifier::setShared(notifier);
  users_->add("t1", "Alice");
  kit().setUserInfoDataSource(users_);
  Background();
  // A current user is set so logout has a user to end, and the ended notification can be counted.
  kit().setCurrentUserInfo(std::make_shared<KVUserInfo>("me", std::nullopt, std::nullopt));
  Heard<std::string> ended;
  kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
  // The observer captures the local ended by reference, so it must be removed before the test
  // returns, as it is right after delivery.
  const kovo::NotificationCenter::Token observation = center.addObserver(
      KVIMClient::kCurrentUserEndedNotification, nullptr, [&](const kovo::Notification&) { ended.add("me"); });
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  center.removeObserver(observation);
  ASSERT_EQ(notifier->presented().size(), 1u);
  EXPECT_EQ(notifier->presented()[0].notification.alertBody, "Alice:hello");
  // The end is heard exactly once and before the observer's removal, so it was posted during
  // Deliver itself.
  EXPECT_EQ(ended.values(), std::vector<std::string>{"me"});
  // After the nested logout the client holds no current user.
  EXPECT_EQ(KVIMClient::sharedKVIMClient().currentUserInfo(), nullptr);
}

TEST_F(RoutingTest, APeersTextGoesIntoTheNotificationAsItStands) {
  // Names and texts full of format directives are text, never a format.
  users_->add("t1", "%@%n%s%d%%");
  kit().setUserInfoDataSource(users_);
  Background();
  Deliver(Text(ConversationType_PRIVATE, "t1", "50%@ off %s %n"));
  EXPECT_EQ(Bodies(), std::vector<std::string>{"%@%n%s%d%%:50%@ off %s %n"});
}

TEST_F(RoutingTest, NotificationsFromManyThreadsArriveWholeOnTheMainLoop) {
  // Each message builds its own notification; none is reconfigured by
  // another thread before it is shown.
  kit().setUserInfoDataSource(users_);
  // There are eight peers named "name0" to "name7", looked up by their conversation ids "peer0" to
  // "peer7".
  for (int i = 0; i < 8; ++i) users_->add("peer" + std::to_string(i), "name" + std::to_string(i));
  Background();
  // The barrier releases all eight threads together, so their calls into the kit overlap as much
  // as possible.
  std::barrier start(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string peer = "peer" + std::to_string(i);
      start.arrive_and_wait();
      for (int k = 0; k < 5; ++k) {
        // Each call passes left 0, making every message the last of its batch, so all 8 × 5 = 40
        // messages should notify.
        kit().onReceived(Text(ConversationType_PRIVATE, peer, "text" + std::to_string(i)), 0, nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Presentations are queued for the main loop; draining it here runs all 40 of them on the test's
  // thread.
  kovo::RunLoop::main().runUntilIdle();
  auto presented = notifier_->presented();
  ASSERT_EQ(presented.size(), 40u);
  for (const auto& record : presented) {
    EXPECT_TRUE(record.onMainThread);
    // The conversation id recovers the thread: "peer" is four characters, so "peer3" gives "3" and
    // the body must be "name3:text3". Any mix marks a notification whose name or text came from
    // another thread.
    const std::string peer = record.notification.userInfo["kv"]["tId"].get<std::string>();
    const std::string i = peer.substr(4);
    EXPECT_EQ(record.notification.alertBody, "name" + i + ":text" + i);
  }
}

// --- What every message goes through ----------------------------------------------

TEST_F(RoutingTest, SentAndUnstoredMessagesAreDispatchedOnly) {
  // Three kinds of message are only dispatched and handed to the delegate: one the user sent, an
  // old-message notification content, and a message with no content. Each is tried once in the
  // foreground and once in the background.
  kit().setReceiveMessageDelegate(delegate_);
  users_->add("t1", "Alice");
  kit().setUserInfoDataSource(users_);
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    if (background) Background(); else Foreground();
    auto sent = Text(ConversationType_PRIVATE, "t1");
    sent->messageDirection = MessageDirection_SEND;
    Deliver(sent);
    Deliver(Message(ConversationType_PRIVATE, "t1", std::make_shared<KVOldMessageNotificationMessage>()));
    // A null content is still routed through dispatch and the delegate without failing.
    Deliver(Message(ConversationType_PRIVATE, "t1", nullptr));
  }
  // Three messages in each of two states give 6 dispatches and 6 delegate calls, and none of them
  // reaches a status query, a sound or a notification.
  EXPECT_EQ(dispatched.size(), 6u);
  EXPECT_EQ(delegate_->received.size(), 6u);
  EXPECT_EQ(queries_->statusQueries.size(), 0u);
  EXPECT_EQ(Plays(), 0u);
  EXPECT_TRUE(notifier_->presented().empty());
}

TEST_F(RoutingTest, ABatchSoundsOrNotifiesOnceForItsLastMessage) {
  // Deliver with a vector passes one batch whose per-message left count tells the kit which
  // message comes last.
  kit().setReceiveMessageDelegate(delegate_);
  Foreground();
  std::vector<std::shared_ptr<KVMessage>> batch;
  for (int i = 0; i < 20; ++i) batch.push_back(Text(ConversationType_PRIVATE, "t1", "m" + std::to_string(i)));
  Deliver(batch);
  ASSERT_EQ(dispatched.size(), 20u);
  const auto heard = dispatched.values();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(heard[i].message, batch[i]);
    // The count falls as the batch goes on: message 0 is dispatched with left 19 and message 19
    // with left 0.
    EXPECT_EQ(heard[i].userInfo, (Json{{"left", 19 - i}}));
  }
  EXPECT_EQ(delegate_->received.size(), 20u);
  // Only the last message, the one with left 0, queries the status and sounds, so 20 messages give
  // one query and one play.
  EXPECT_EQ(queries_->statusQueries.size(), 1u);
  EXPECT_EQ(Plays(), 1u);
}

// --- The new-message sound (foreground) ----------------------------------------------

TEST_F(RoutingTest, SoundKeepsItsGapAndLoadsTheFileOnce) {
  // The deliveries come at 0, 0.5, 1.0 and 1.8 s. The sound plays at 0 and again at 1.0, so a full
  // second after a sound is enough, while 0.5 and 1.8 fall inside the gap.
  Foreground();
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  clock_.advance(0.5);
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  clock_.advance(0.5);  // 1.0 s after the first sound
  Deliver(Text(ConversationType_PRIVATE, "t2"));
  clock_.advance(0.8);  // within the gap of the second sound
  Deliver(Text(ConversationType_PRIVATE, "t2"));
  EXPECT_EQ(Plays(), 2u);
  const std::string file = kovo::Paths::bundleResources() + "/KovoCloud.bundle/sms-received.caf";
  // Every delivery opens the audio session (PlayAndRecord, speaker on, active) and ends it
  // notifying others, even when the gap stops the play. Only the first loads the file.
  const std::vector<std::string> expected = {
      "category PlayAndRecord", "speaker on", "active", "load " + file, "play " + file,
      "inactive notify-others",
      "category PlayAndRecord", "speaker on", "active", "inactive notify-others",
      "category PlayAndRecord", "speaker on", "active", "play " + file, "inactive notify-others",
      "category PlayAndRecord", "speaker on", "active", "inactive notify-others"};
  EXPECT_EQ(sounds_->calls(), expected);
  KVSystemSoundPlayer& player = KVSystemSoundPlayer::defaultPlayer();
  EXPECT_EQ(player.soundFilePath(), file);
  // A loaded sound has a nonzero id.
  EXPECT_NE(player.soundId(), 0u);
  // startTime holds the last sound actually played, at kNow+1.0, while stopTime holds kNow+1.8,
  // the last delivery, which played nothing.
  EXPECT_NEAR(player.startTime(), kNow + 1.0, 1e-3);
  EXPECT_NEAR(player.stopTime(), kNow + 1.8, 1e-3);
}

// Eight simultaneous messages with no clock advance all fall inside one gap, so exactly one may
// play and the file may load only once; the gap check and the load must hold across threads.
TEST_F(RoutingTest, MessagesArrivingTogetherOnManyThreadsPlayOneSound) {
  Foreground();
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      kit().onReceived(Text(ConversationType_PRIVATE, "t1"), 0, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Plays(), 1u);
  size_t loads = 0;
  // rfind with position 0 only matches at the start, so this counts lines that begin with "load ".
  for (const std::string& line : sounds_->calls()) loads += line.rfind("load ", 0) == 0;
  EXPECT_EQ(loads, 1u);
}

TEST_F(RoutingTest, NoSoundWhereTheUserIsLookingOrWhenSwitchedOff) {
  kit().setReceiveMessageDelegate(delegate_);
  Foreground();
  KVSystemSoundPlayer& player = KVSystemSoundPlayer::defaultPlayer();
  // The ignore setting names a type and an id together; a match skips the sound before any
  // audio-session call.
  player.setIgnoreConversationType(ConversationType_PRIVATE, "u1");
  Deliver(Text(ConversationType_PRIVATE, "u1"));
  EXPECT_EQ(Plays(), 0u);
  EXPECT_TRUE(sounds_->calls().empty()) << "not even the audio session";
  // The same id in another kind of conversation is not ignored.
  Deliver(Text(ConversationType_GROUP, "u1"));
  EXPECT_EQ(Plays(), 1u);

  // Each one-second advance leaves the gap of the previous sound, so the next delivery is free to
  // play.
  clock_.advance(1);
  player.resetIgnoreConversation();
  // The reset clears only the id; the type is kept, yet the same private conversation sounds
  // again.
  EXPECT_EQ(player.conversationType(), ConversationType_PRIVATE) << "the type stays";
  Deliver(Text(ConversationType_PRIVATE, "u1"));
  EXPECT_EQ(Plays(), 2u);

  // The application's own sound, the switch, a muted conversation, and
  // discussion notices play nothing.
  clock_.advance(1);
  delegate_->playsOwnSound = true;
  Deliver(Text(ConversationType_PRIVATE, "u1"));
  // Four deliveries so far, the ignored one included, so the delegate is asked even for a
  // conversation the player ignores.
  EXPECT_EQ(delegate_->customSounds.size(), 4u) << "asked before every sound";
  delegate_->playsOwnSound = false;
  kit().setDisableMessageAlertSound(true);
  Deliver(Text(ConversationType_PRIVATE, "u1"));
  kit().setDisableMessageAlertSound(false);
  // A status of 0 for "muted" silences that conversation.
  queries_->setStatus("muted", 0);
  Deliver(Text(ConversationType_PRIVATE, "muted"));
  Deliver(Message(ConversationType_DISCUSSION, "d1",
                  KVDiscussionNotificationMessage::notificationWithType(2, "op", "")));
  // None of the last four deliveries plays: the application's own sound, the switched-off sound,
  // the muted conversation and the discussion notice.
  EXPECT_EQ(Plays(), 2u);
  // Seven deliveries gave six queries: all but the switched-off one asked for the status,
  // including the ignored conversation and the discussion notice.
  EXPECT_EQ(queries_->statusQueries.size(), 6u) << "the switched-off sound asks nothing";
}

TEST_F(RoutingTest, ADiscussionNoticeNotifiesInTheBackgroundLikeAnyMessage) {
  // "op" is named Bob both in the data source and in the user cache, so the notice's digest can
  // name him either way; the body joins the discussion name and that digest.
  users_->add("op", "Bob");
  kit().setUserInfoDataSource(users_);
  queries_->addDiscussion("d1", "春游");
  KVUserInfoCache::sharedCache().insertOrUpdateUserInfo(std::make_shared<KVUserInfo>("op", "Bob", std::nullopt), "op");
  Background();
  Deliver(Message(ConversationType_DISCUSSION, "d1",
                  KVDiscussionNotificationMessage::notificationWithType(2, "op", "")));
  EXPECT_EQ(Bodies(), std::vector<std::string>{"春游:Bob 退出了讨论组"});
}

TEST_F(RoutingTest, AudioSessionAndSoundFileFailuresAreLoggedAndPlayNothing) {
  Foreground();
  // takeCalls returns the recorded audio calls and clears them, so each step below is checked on
  // its own.
  sounds_->setRefuseCategory(true);
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  // A refused category ends the attempt at once, with no speaker, activation or deactivation, and
  // logs the session failure.
  EXPECT_EQ(sounds_->takeCalls(), std::vector<std::string>{"category PlayAndRecord refused"});
  EXPECT_EQ(LogCount("[KovoIMKit]: Exception is thrown when setting audio session"), 1u);

  sounds_->setRefuseCategory(false);
  // A refused activation stops after the attempt and is logged the same way; no deactivation
  // follows one that never succeeded.
  sounds_->setRefuseActivation(true);
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  EXPECT_EQ(sounds_->takeCalls(),
            (std::vector<std::string>{"category PlayAndRecord", "speaker on", "active refused"}));
  EXPECT_EQ(LogCount("[KovoIMKit]: Exception is thrown when setting audio session"), 2u);

  // Without the sound file: logged, and the session still ends.
  sounds_->setRefuseActivation(false);
  // With the bundled file removed, no load is attempted at all, and the session is still
  // deactivated.
  std::filesystem::remove(kovo::Paths::bundleResources() + "/KovoCloud.bundle/sms-received.caf");
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  EXPECT_EQ(sounds_->takeCalls(), (std::vector<std::string>{"category PlayAndRecord", "speaker on",
                                                            "active", "inactive notify-others"}));
  EXPECT_TRUE(LogHas("[KovoIMKit]: Not found the related sound resource file in KovoCloud.bundle"));

  // A path set by the application that does not load: the session stays.
  KVSystemSoundPlayer::defaultPlayer().setSystemSoundPath(home_.path() + "/missing.caf");
  Deliver(Text(ConversationType_PRIVATE, "t1"));
  const std::string missing = "load " + home_.path() + "/missing.caf refused";
  EXPECT_EQ(sounds_->takeCalls(),
            (std::vector<std::string>{"category PlayAndRecord", "speaker on", "active", missing}));
  EXPECT_TRUE(LogHas("[KovoIMKit]: Exception is thrown when creating system sound ID"));
  // None of the four deliveries in this test played.
  EXPECT_EQ(Plays(), 0u);
}

// --- The end of a user ------------------------------------------------------------------

// The kit as the client library's receive delegate with "me" signed in;
// messages are handed on through the library's user line, each on a
// thread of its own, as the core's delivery thread does. Every end of the
// user is recorded with the thread it was told on.
class UserEndTest : public RoutingTest {
 protected:
  void SetUp() override {
    // The observer is added after the base SetUp and records the thread each user end is posted
    // on.
    RoutingTest::SetUp();
    users_->add("t1", "Alice");
    kit().setUserInfoDataSource(users_);
    kit().setReceiveMessageDelegate(delegate_);
    // The token is kept for TearDown, because the lambda captures this and must not outlive the
    // fixture.
    ended_ = kovo::NotificationCenter::defaultCenter().addObserver(
        KVIMClient::kCurrentUserEndedNotification, nullptr,
        [this](const kovo::Notification&) { endedOn.add(std::this_thread::get_id()); });
  }
  void TearDown() override {
    // The observer is removed before the base TearDown, while the fixture is still whole.
    kovo::NotificationCenter::defaultCenter().removeObserver(ended_);
    RoutingTest::TearDown();
  }
  // After Background() or Foreground().
  void SignIn() {
    // The client hands received messages to the kit through a weak_ptr made from shared_from_this,
    // so the kit must already be owned by a shared_ptr.
    KVIMClient& client = KVIMClient::sharedKVIMClient();
    client.registerMessageType<KVTextMessage>();  // started without the core, which would
    client.setReceiveMessageDelegate(
        std::weak_ptr<KVIMClientReceiveMessageDelegate>(kit().shared_from_this()), {});
    // Setting the current user "me" completes the sign-in that the tests below end.
    kit().setCurrentUserInfo(std::make_shared<KVUserInfo>("me", std::nullopt, std::nullopt));
  }
  // "me"'s text from "t1", handed on on a thread of its own.
  static std::thread HandOn(const std::string& text) { return imlib_test::HandOnAs("me", "t1", text); }


 public:  // the tests' notifiers use these
  // Signs out through the kit on a thread of its own.
  static void SignOutOn(std::thread& thread, std::atomic<bool>& returned) {
    // The thread captures returned by reference and sets it once logout returns; the caller owns
    // the thread and must join it, and both arguments must outlive it.
    thread = std::thread([&returned] {
      KVIM::sharedKVIM().logout();
      returned = true;
    });
  }
  static bool SignOutBegun() {
    // A SignedOut connection status is taken as the sign that logout has begun, whether or not it
    // has returned.
    return KVIMClient::sharedKVIMClient().getConnectionStatus() == ConnectionStatus_SignedOut;
  }

  Heard<std::thread::id> endedOn;

 private:
  kovo::NotificationCenter::Token ended_;
};

// A notifier that takes long (a notification service answering late): a
// sign-out on another thread meanwhile returns without waiting for it, its
// end told there.
TEST_F(UserEndTest, ASignOutDuringASlowPresentationReturnsAtOnce) {
  // present starts a sign-out on another thread and waits up to ten seconds, still inside the
  // presentation, for it to return. If logout waited for the presentation, the wait would time out
  // and the flag would stay false.
  struct Slow : kovo::RecordingLocalNotifier {
    void present(const kovo::LocalNotification& notification) override {
      RecordingLocalNotifier::present(notification);
      UserEndTest::SignOutOn(signingOut, returned);
      returnedWhilePresenting = Eventually([this] { return returned.load(); }, std::chrono::seconds(10));
    }
    std::thread signingOut;
    std::atomic<bool> returned{false};
    bool returnedWhilePresenting = false;
  };
  auto notifier = std::make_shared<Slow>();
  kovo::LocalNotifier::setShared(notifier);
  Background();
  SignIn();
  // Joining the hand-on thread means the message has been received; its notification then waits on
  // the main loop, and runUntilIdle runs present here.
  HandOn("a").join();
  kovo::RunLoop::main().runUntilIdle();
  // The sign-out thread exists only if present ran.
  ASSERT_TRUE(notifier->signingOut.joinable());
  notifier->signingOut.join();
  EXPECT_TRUE(notifier->returnedWhilePresenting);
  ASSERT_EQ(notifier->presented().size(), 1u);
  // The sign-out is reported as a user end exactly once.
  EXPECT_EQ(endedOn.size(), 1u);
}

// A presentation that signs out, then waits for the end, which is told on
// the delivery thread (busy in the receive delegate with the user's next
// message as the sign-out comes): the end is told, and the presentation
// goes on. Nothing of that next message is shown.
TEST_F(UserEndTest, APresentationThatSignsOutAndWaitsForTheEndToldOnTheDeliveryThreadGoesOn) {
  // The first message passes straight through; the second stays in the delegate until released,
  // keeping the delivery thread busy, while entered reports that it is being held.
  struct Holding : KitDelegate {
    void onKVIMReceiveMessage(const std::shared_ptr<KVMessage>& message, int32_t left) override {
      KitDelegate::onKVIMReceiveMessage(message, left);
      // received already counts this message, so "a" returns at once and "b" is held.
      if (received.size() < 2) return;
      entered = true;
      // The five-second limit keeps a sign-out that never releases it from hanging the test for
      // good.
      Eventually([this] { return release.load(); }, std::chrono::seconds(5));
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
  };
  auto holding = std::make_shared<Holding>();
  kit().setReceiveMessageDelegate(holding);
  struct SigningOut : kovo::RecordingLocalNotifier {
    void present(const kovo::LocalNotification& notification) override {
      RecordingLocalNotifier::present(notification);
      KVIM::sharedKVIM().logout();
      // release is set only after logout has returned, so logout must not wait for the held
      // delivery thread. The end is then expected once that thread is let go, while present still
      // waits.
      delegate->release = true;
      toldWhilePresenting = Eventually([this] { return test->endedOn.size() > 0; }, std::chrono::seconds(10));
    }
    UserEndTest* test = nullptr;
    std::shared_ptr<Holding> delegate;
    bool toldWhilePresenting = false;
  };
  auto notifier = std::make_shared<SigningOut>();
  notifier->test = this;
  notifier->delegate = holding;
  kovo::LocalNotifier::setShared(notifier);
  Background();
  SignIn();
  HandOn("a").join();  // its notification waits for the main queue
  // "b" is not joined yet; its thread will stop in Holding until present releases it.
  std::thread delivery = HandOn("b");
  // The id is taken before join, because a joined std::thread reports a default id.
  const std::thread::id deliveryThread = delivery.get_id();
  // The main loop runs only after "b" is held, so the sign-out comes while the delivery thread is
  // busy.
  Eventually([&] { return holding->entered.load(); });
  ASSERT_TRUE(holding->entered.load());
  // This runs "a"'s present: it signs out, releases "b" and waits for the end.
  kovo::RunLoop::main().runUntilIdle();
  delivery.join();
  // A second drain runs anything "b" posted after release, which must show nothing.
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_TRUE(notifier->toldWhilePresenting);
  ASSERT_EQ(endedOn.size(), 1u);
  EXPECT_EQ(endedOn.values()[0], deliveryThread);
  EXPECT_EQ(Bodies(notifier.get()), std::vector<std::string>{"Alice:a"});
}

// Two notifications due on the main queue as the user signs out on another
// thread while the first is being shown: the second is not shown.
TEST_F(UserEndTest, ASecondNotificationDueAsASignOutBeginsElsewhereIsNotShown) {
  // The first present starts the sign-out and returns only once it has begun; the joinable check
  // keeps a later present from starting a second one.
  struct SignOutAtFirst : kovo::RecordingLocalNotifier {
    void present(const kovo::LocalNotification& notification) override {
      RecordingLocalNotifier::present(notification);
      if (signingOut.joinable()) return;
      UserEndTest::SignOutOn(signingOut, returned);
      Eventually([] { return UserEndTest::SignOutBegun(); }, std::chrono::seconds(10));
    }
    std::thread signingOut;
    std::atomic<bool> returned{false};
  };
  auto notifier = std::make_shared<SignOutAtFirst>();
  kovo::LocalNotifier::setShared(notifier);
  Background();
  SignIn();
  // Both hand-ons are joined before the main loop runs, so both notifications are queued when the
  // first is presented.
  HandOn("a").join();
  HandOn("b").join();
  kovo::RunLoop::main().runUntilIdle();
  ASSERT_TRUE(notifier->signingOut.joinable());
  notifier->signingOut.join();
  kovo::RunLoop::main().runUntilIdle();
  // Only the first notification is shown; the second, due as the sign-out began, is not presented.
  EXPECT_EQ(Bodies(notifier.get()), std::vector<std::string>{"Alice:a"});
}

// The sound (foreground) and the notification (background) wait for the
// conversation's notification status: answered after a sign-out, nothing
// more of the message begins (the delegate's own sound or notification,
// the look-up of the sender's name, the kit's sound or notification).
// Signed in again, the user's message sounds.
TEST_F(UserEndTest, AConversationStatusAnsweredAfterASignOutBeginsNothing) {
  // The same sequence runs once in the background, where the message would notify, and once in the
  // foreground, where it would sound.
  const std::pair<const char*, bool> cases[] = {{"the notification, in the background", true},
                                                {"the sound, in the foreground", false}};
  for (const auto& [name, background] : cases) {
    SCOPED_TRACE(name);
    background ? Background() : Foreground();
    SignIn();
    // Status queries are held unanswered until answerHeldStatuses, so the logout falls between the
    // question and its answer.
    queries_->holdStatuses();
    HandOn("a").join();
    // The message got as far as the status query and waits there.
    ASSERT_EQ(queries_->statusQueries.size(), 1u);
    kit().logout();
    queries_->answerHeldStatuses();
    kovo::RunLoop::main().runUntilIdle();
    // After the late answer nothing follows: no name look-up, no delegate sound or notification,
    // no kit sound or notification.
    EXPECT_EQ(users_->requests.size(), 0u);
    EXPECT_EQ(delegate_->customSounds.size(), 0u);
    EXPECT_EQ(delegate_->customNotifications.size(), 0u);
    EXPECT_EQ(Plays(), 0u);
    EXPECT_TRUE(Bodies().empty());
    // The cleared queries let the next pass expect exactly one again.
    queries_->statusQueries.clear();
  }

  // The loop left the client registered and the app in the foreground, so setting the user again
  // is enough for "b" to be asked about and to sound.
  kit().setCurrentUserInfo(std::make_shared<KVUserInfo>("me", std::nullopt, std::nullopt));
  HandOn("b").join();
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(delegate_->customSounds.size(), 1u);
  EXPECT_EQ(Plays(), 1u);
}

// --- Call messages -------------------------------------------------------------------

TEST_F(RoutingTest, CallMessagesGoToTheVoiceCallPackage) {
  // Call messages leave the normal path: the voice-call package takes each one, recorded with its
  // object name.
  kit().setReceiveMessageDelegate(delegate_);
  users_->add("caller", "Alice");
  kit().setUserInfoDataSource(users_);
  kit().setDisableMessageNotificaiton(true);  // not looked at for calls

  // In the background: no dispatch, no status query, and a notification
  // with the caller's name.
  Background();
  Deliver(Message(ConversationType_PRIVATE, "caller", std::make_shared<KVVoIPCallMessage>()));
  // In the background, the call goes to the package instead of being dispatched, and no status is
  // queried, even with notifications switched off.
  EXPECT_EQ(voip_->calls(), std::vector<std::string>{"take KV:VoipCallMsg"});
  EXPECT_EQ(dispatched.size(), 0u);
  EXPECT_EQ(queries_->statusQueries.size(), 0u);
  EXPECT_EQ(Bodies(), std::vector<std::string>{"Alice:[语音通话]"});
  // The delegate is still told of the call although it is not dispatched.
  EXPECT_EQ(delegate_->received.size(), 1u);

  // Without a name nothing is shown.
  Deliver(Message(ConversationType_PRIVATE, "stranger", std::make_shared<KVVoIPFinishMessage>()));
  // The count stays at one: "stranger" has no name in the data source, so no notification is
  // added.
  EXPECT_EQ(notifier_->presented().size(), 1u);

  // In the foreground a call message is dispatched but never sounds.
  kovo::Application::shared().willEnterForeground();
  Deliver(Message(ConversationType_PRIVATE, "caller", std::make_shared<KVVoIPAcceptMessage>()));
  // In the foreground the call is dispatched, unlike in the background, and still plays no sound.
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(Plays(), 0u);
  EXPECT_EQ(voip_->calls(), (std::vector<std::string>{"take KV:VoipCallMsg", "take KV:VoipFinishMsg",
                                                      "take KV:VoipAcceptMsg"}));
  // Other messages are not the package's.
  Deliver(Text(ConversationType_PRIVATE, "caller"));
  // The text message is not taken by the package, so its record stays at three.
  EXPECT_EQ(voip_->calls().size(), 3u);
}

}  // namespace
}  // namespace kit_test
