// The receive path, start and status steps without a server: records are
// handed to the receive adapter as the core would. The core is never
// started (no app key), so it answers what reaches it with 33001 at once
// and nothing leaves the machine.
#include <gtest/gtest.h>

#include <typeinfo>

#include "KovoIMLib/KVConnectAckListener.h"
#include "KovoIMLib/KVConnectionStatusChangeListener.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationJoinMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVRealTimeLocationReceiveMessageDelegate.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "core/store/Records.h"
#include "tests/imlib/ImlibFixture.h"

// A subclass that is not exactly a discussion notification.
class SubDiscussionNotification : public KVDiscussionNotificationMessage {
 public:
  // The object name a record must carry to be decoded as this subclass. The discussion test sends
  // a record with it and expects delivery but no discussion refresh, so that follow-up depends on
  // the exact content type, not on inheritance.
  static std::string getObjectName() { return "T:SubDiz"; }
  static unsigned long persistentFlag() { return 1; }
  KV_CONTENT_CLASS_OF(SubDiscussionNotification)
};

namespace imlib_test {
namespace {

// Defaults describe a received text record "hi" in category 1, which is what Receive({}) delivers.
// A null pointer leaves that record field unset rather than setting it to empty text.
struct RecordSpec {
  const char* objectName = "KV:TxtMsg";
  const char* content = "{\"content\":\"hi\"}";
  const char* extra = nullptr;
  bool received = true;
  int32_t category = 1;
};

// Builds a record the receive adapter decodes. The fixed fields (peer, bob, id 41, read status 1,
// sent status 30, both times) are checked one by one in RecordFieldsBecomeTheMessage. The caller
// owns the record.
std::unique_ptr<KovoCloud::CMessageRecord> MakeRecord(const RecordSpec& spec) {
  auto record = std::make_unique<KovoCloud::CMessageRecord>();
  record->targetId.SetText("peer");
  record->senderUserId.SetText("bob");
  // With content unset, the record still decodes as a text message by its object name, as the
  // noContent case expects.
  if (spec.objectName) record->objectName.SetText(spec.objectName);
  if (spec.content) record->content.SetText(spec.content);
  if (spec.extra) record->extra.SetText(spec.extra);
  record->categoryId = spec.category;
  record->messageId = 41;
  // True reads back as MessageDirection_RECEIVE and false as MessageDirection_SEND.
  record->direction = spec.received;
  record->readStatus = 1;
  record->sentStatus = 30;
  record->sentTime = 1690000000001;
  record->receivedTime = 1690000000002;
  return record;
}

// Keeps each object name the watch hook is shown, with an absent name kept as "", and each status
// number it is told, in arrival order.
class WatchRecorder : public KVWatchKitStatusDelegate {
 public:
  void notifyWatchKitReceivedMessage(const std::shared_ptr<KVMessage>& message) override {
    received.add(message->objectName.value_or(""));
  }
  void notifyWatchKitConnectionStatusChanged(int64_t status) override { statuses.add(status); }
  Heard<std::string> received;
  Heard<int64_t> statuses;
};

// Logs every message it is offered and returns true only for a join content of exactly that type.
// A true result keeps the message from the receive delegate.
class TakesJoins : public KVRealTimeLocationReceiveMessageDelegate {
 public:
  bool onReceived(const std::shared_ptr<KVMessage>& message) override {
    offered.add(message->objectName.value_or(""));
    // A message without content is never taken, and typeid compares the dynamic type exactly, so a
    // subclass of the join content would not be taken either.
    return message->content && typeid(*message->content) == typeid(KVRealTimeLocationJoinMessage);
  }
  Heard<std::string> offered;
};

class ReceivePathTest : public ImlibTest {
 protected:
  // Starts the client without an app key, so the core stays unstarted. It then registers every
  // content type the tests decode, including the discussion subclass next to its base.
  void SetUp() override {
    ImlibTest::SetUp();
    client_ = &StartClient(std::nullopt);
    client_->registerMessageType<KVTextMessage>();
    client_->registerMessageType<KVDiscussionNotificationMessage>();
    client_->registerMessageType<KVHasReadNotificationMessage>();
    client_->registerMessageType<KVRealTimeLocationJoinMessage>();
    client_->registerMessageType<SubDiscussionNotification>();
  }
  // The record lives only for the OnReceived call. `left` is passed through and comes back as the
  // delivered message's left count, for example 3 in the first test.
  void Receive(const RecordSpec& spec, int32_t left = 0) {
    auto record = MakeRecord(spec);
    client_->kvListener().OnReceived(record.get(), left);
  }
  KVIMClient* client_ = nullptr;
};

TEST_F(ReceivePathTest, RecordFieldsBecomeTheMessage) {
  // The same shared pointer must come back with each delivery, so the delegate's object is passed
  // along as given.
  auto object = std::make_shared<int>(7);
  client_->setReceiveMessageDelegate(receiver_, object);
  Receive({}, 3);
  RecordSpec own;
  own.received = false;
  own.extra = "x";
  own.category = 3;
  Receive(own);
  RecordSpec unknown;
  unknown.objectName = "Other:Msg";
  Receive(unknown);
  RecordSpec noContent;
  noContent.content = nullptr;
  Receive(noContent);
  RecordSpec badName;
  // The test expects this name to come out below as no object name, with content that is the plain
  // base KVMessageContent.
  badName.objectName = "\xFF\xFE";
  Receive(badName);

  const auto heard = receiver_->heard.values();
  ASSERT_EQ(heard.size(), 5u);
  const KVMessage& m = *heard[0].message;
  EXPECT_EQ(heard[0].left, 3);
  EXPECT_EQ(heard[0].object, object);
  EXPECT_EQ(m.conversationType, 1u);
  EXPECT_EQ(m.targetId, "peer");
  EXPECT_EQ(m.messageId, 41);
  EXPECT_EQ(m.messageDirection, MessageDirection_RECEIVE);
  EXPECT_EQ(m.senderUserId, "bob");
  EXPECT_EQ(m.receivedStatus, 1u);
  EXPECT_EQ(m.sentStatus, 30u);
  EXPECT_EQ(m.sentTime, 1690000000001);
  EXPECT_EQ(m.receivedTime, 1690000000002);
  EXPECT_EQ(m.extra, "") << "no extra text reads as the empty text";
  ASSERT_NE(std::dynamic_pointer_cast<KVTextMessage>(m.content), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<KVTextMessage>(m.content)->content, "hi");

  EXPECT_EQ(heard[1].message->messageDirection, MessageDirection_SEND);
  EXPECT_EQ(heard[1].message->extra, "x");
  EXPECT_EQ(heard[1].message->conversationType, 3u);
  EXPECT_EQ(heard[2].message->content, nullptr) << "unregistered: delivered without content";
  ASSERT_NE(std::dynamic_pointer_cast<KVTextMessage>(heard[3].message->content), nullptr);
  EXPECT_EQ(heard[4].message->objectName, std::nullopt);
  ASSERT_NE(heard[4].message->content, nullptr);
  EXPECT_EQ(typeid(*heard[4].message->content), typeid(KVMessageContent));
  EXPECT_FALSE(LogHas("\"hi\"")) << "contents stay out of the log";
}

// Each record goes to the watch hook first, then to the interceptor. Only what the interceptor
// declines reaches the receive delegate, and with an empty delegate it is dropped.
TEST_F(ReceivePathTest, TheInterceptorTakesWhatItWantsAfterTheWatchKitSawIt) {
  auto watch = std::make_shared<WatchRecorder>();
  auto interceptor = std::make_shared<TakesJoins>();
  client_->setWatchKitStatusDelegate(watch);
  client_->kvListener().setMessageInterceptor(interceptor);
  client_->setReceiveMessageDelegate({}, {});
  RecordSpec join;
  join.objectName = "KV:RLJoin";
  join.content = "{}";
  Receive(join);
  Receive({});
  EXPECT_EQ(watch->received.values(), (std::vector<std::string>{"KV:RLJoin", "KV:TxtMsg"}));
  EXPECT_EQ(interceptor->offered.values(), (std::vector<std::string>{"KV:RLJoin", "KV:TxtMsg"}));
  EXPECT_EQ(receiver_->heard.size(), 0u) << "no delegate yet: dropped after the hooks";
  client_->setReceiveMessageDelegate(receiver_, {});
  // The second round shows the order at work: the interceptor keeps the join, so only the text
  // reaches the recorder.
  Receive(join);
  Receive({});
  ASSERT_EQ(receiver_->heard.size(), 1u);
  EXPECT_EQ(receiver_->heard.values()[0].message->objectName, "KV:TxtMsg");
}

// A discussion notification goes to the delegate right away. A title refresh is queued beside it
// and runs when the main run loop is drained.
TEST_F(ReceivePathTest, DiscussionNotificationsAreDeliveredAtOnceAndRefreshedBeside) {
  client_->setReceiveMessageDelegate(receiver_, {});
  RecordSpec renamed;
  renamed.objectName = "KV:DizNtf";
  renamed.content = R"({"type":3,"operator":"u1","extension":"New name"})";
  renamed.category = 2;
  Receive(renamed);
  EXPECT_EQ(receiver_->heard.size(), 1u);
  RecordSpec sub = renamed;
  sub.objectName = "T:SubDiz";
  Receive(sub);
  kovo::RunLoop::main().runUntilIdle();  // the discussion queue runs dry
  // Without a core the refresh is refused at once; only its log line shows,
  // and the local rename is tried all the same.
  EXPECT_EQ(LogCount("update discusion  peer info fail code = 33001"), 1u)
      << "a subclass starts no follow-up";
  // The subclass record is delivered like any message, but it adds no second refresh line.
  EXPECT_EQ(receiver_->heard.size(), 2u);
  EXPECT_EQ(LogCount("CC-Biz:Call UpdateConversationTitle(): discussionId:peer discussionName:New name"),
            1u);
}

// With read receipts off for conversation type 1, a read notification posts no has-read
// notification. It is handed to the delegate like any other message.
TEST_F(ReceivePathTest, ReadReceiptsWithReceiptsOffAreDeliveredLikeAnyMessage) {
  client_->setReceiveMessageDelegate(receiver_, {});
  int posted = 0;
  kovo::NotificationCenter::defaultCenter().addObserver(
      kKVSetMessageHasReadNotification, nullptr, [&](const kovo::Notification&) { ++posted; });
  RecordSpec receipt;
  receipt.objectName = "KV:ReadNtf";
  receipt.content = R"({"lastMessageSendTime":1690000000000})";
  Receive(receipt);
  EXPECT_EQ(posted, 0);
  ASSERT_EQ(receiver_->heard.size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<KVHasReadNotificationMessage>(
                receiver_->heard.values()[0].message->content),
            nullptr);
  EXPECT_FALSE(client_->getConversationMessageReceiptStatus(1));
}

// DeliverReceivedMessage with false hands over the same object with left 0. With true it stores
// the message first and delivers the stored copy. The watch hook sees neither.
TEST_F(ReceivePathTest, HandedBackMessagesSkipTheHooksAndAreStoredFirstWhenAsked) {
  auto watch = std::make_shared<WatchRecorder>();
  client_->setWatchKitStatusDelegate(watch);
  client_->setReceiveMessageDelegate(receiver_, {});
  auto message = std::make_shared<KVMessage>(1, std::string("peer"), MessageDirection_RECEIVE, 0,
                                             KVTextMessage::messageWithContent("x"));
  DeliverReceivedMessage(client_->kvListener(), message, false);
  DeliverReceivedMessage(client_->kvListener(), message, true);
  const auto heard = receiver_->heard.values();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].message, message);
  EXPECT_EQ(heard[0].left, 0);
  EXPECT_NE(heard[1].message, message) << "the stored copy";
  // The core is not running, so the store refuses the copy and its id reads -1.
  EXPECT_EQ(heard[1].message->messageId, -1) << "the store is closed without a core";
  EXPECT_EQ(heard[1].message->objectName, "KV:TxtMsg");
  EXPECT_EQ(watch->received.size(), 0u);
}

// Replacing the delegate logs a warning only while the static kit flag is set. The flag is cleared
// again straight after so that later tests start with it off.
TEST_F(ReceivePathTest, ReplacingADelegateWarnsOnlyWhileTheKitExists) {
  auto other = std::make_shared<ReceiveRecorder>();
  const std::string warning = "error:请不要直接设置KVIMClient的setReceiveMessageDelegate函数";
  client_->setReceiveMessageDelegate(other, {});  // replaces the recorder silently
  EXPECT_FALSE(LogHas(warning));
  KVIMClient::setKVIMKitExist(true);
  client_->setReceiveMessageDelegate(receiver_, {});
  KVIMClient::setKVIMKitExist(false);
  EXPECT_EQ(LogCount(warning), 1u);
  EXPECT_EQ(LogCount("error:如果您只使用IMLib库"), 1u);
  for (const auto& line : log_.values()) {
    if (line.find(warning) != std::string::npos) {
      EXPECT_EQ(line.rfind("error:", 0), 0u) << "written without the file and line";
    }
  }
  // The delegate set last gets the record, and the one it replaced gets nothing.
  Receive({});
  EXPECT_EQ(receiver_->heard.size(), 1u);
  EXPECT_EQ(other->heard.size(), 0u);
}

// --- Status steps without a server -------------------------------------------------

TEST_F(ReceivePathTest, ConnectionExceptionsMapRetryOrStop) {
  // Drives the status listener by hand. The expected numbers show how each exception code is
  // mapped for the status listener and for the watch hook.
  auto watch = std::make_shared<WatchRecorder>();
  client_->setWatchKitStatusDelegate(watch);
  // A token in force: the core (not started) fails the connect with 33001,
  // which starts no retry.
  client_->connectWithToken("t1", nullptr, nullptr, nullptr);
  ASSERT_TRUE(Pump([&] { return client_->getConnectionStatus() == ConnectionStatus_Unconnected; }));
  EXPECT_EQ(watch->statuses.values(), std::vector<int64_t>{11});
  // Cleared so that the expectations below see only what the hand-fed exceptions report.
  status_->heard.clear();
  KVConnectionStatusChangeListener& exceptions = client_->connectionStatusListener();

  // 30002 schedules a retry with interval 1 and reports -1.
  exceptions.OnConnectException(30002, "net");
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_TRUE(LogHas("schedule new timer with internal 1"));
  EXPECT_EQ(status_->heard.values(), std::vector<int64_t>{-1});

  // 33005 sets the status to connected (reported as 0) and cancels the pending retry. Advancing
  // the clock 2 past the 1-second interval proves no timer fires.
  exceptions.OnConnectException(33005, "");
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(client_->getConnectionStatus(), ConnectionStatus_Connected);
  clock_.advance(2);
  EXPECT_FALSE(LogHas("timer fired")) << "33005 stopped the retry";

  // 31010 reports 6 and leaves the client kicked offline. The following 30011 adds nothing for the
  // status listener; only the watch hook hears a second 6.
  exceptions.OnConnectException(31010, "kick");
  exceptions.OnConnectException(30011, "after the kick");
  kovo::RunLoop::main().runUntilIdle();
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{-1, 0, 6}));
  EXPECT_EQ(client_->getConnectionStatus(), ConnectionStatus_KickedOffline);
  EXPECT_EQ(watch->statuses.values(), (std::vector<int64_t>{11, -1, 0, 6, 6}));
}

TEST_F(ReceivePathTest, ANewDeviceTokenIsKeptAndReconnects) {
  client_->connectWithToken("t1", nullptr, nullptr, nullptr);
  ASSERT_TRUE(Pump([&] { return client_->getConnectionStatus() == ConnectionStatus_Unconnected; }));
  status_->heard.clear();
  // The malformed token is logged as wrong but still kept, both as the device id and under the
  // kvDeviceToken user default.
  client_->setDeviceToken("<ab cd>");
  EXPECT_TRUE(LogHas("deviceToken格式错误"));
  EXPECT_EQ(client_->deviceId(), "<ab cd>");
  EXPECT_EQ(kovo::UserDefaults::standard().stringForKey("kvDeviceToken"), "<ab cd>");
  // The reconnect waits 0.3 s. At 0.29 nothing is reported yet; one more 0.01 reports 10.
  clock_.advance(0.29);
  EXPECT_TRUE(status_->heard.values().empty());
  clock_.advance(0.01);
  EXPECT_EQ(status_->heard.values(), std::vector<int64_t>{10});
  // An unchanged token starts no reconnect. After the clock moves on, only the refused connect's
  // 11 follows the earlier 10.
  client_->setDeviceToken("<ab cd>");  // the same again: nothing more
  clock_.advance(1);
  ASSERT_TRUE(Pump([&] { return client_->getConnectionStatus() == ConnectionStatus_Unconnected; }));
  EXPECT_EQ(status_->heard.values(), (std::vector<int64_t>{10, 11}));
}

}  // namespace
}  // namespace imlib_test
