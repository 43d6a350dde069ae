// The client object against a real store in a temporary home, with the
// transport replaced by a recorder that each test answers by hand.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/client/CCommand.h"
#include "core/client/ClientCodes.h"
#include "core/transport/CoreTime.h"
#include "core/transport/TransportState.h"
#include "tests/client/ApiListeners.h"
#include "tests/client/ClientFixture.h"

namespace KovoCloud {
namespace {

using testing::BodyBuilder;
using testing::FakeTransport;
using testing::RecordingListeners;
using testing::SentRequest;
using testing::StartClient;
using testing::TempHome;

constexpr int64_t kNow = 1700000000000;

class ClientCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store keeps one user open across tests: every test signs in anew.
    static int serial = 0;
    me_ = "alice" + std::to_string(++serial);
    bob_ = "bob" + std::to_string(serial);
    now_ = kNow;
    // One test time for stored times and time-outs alike.
    SetClockForTesting([this] { return now_.load(); });
    SetMonotonicClockForTesting([this] { return now_.load(); });
    KCloudClient::SetWorkerEnabledForTesting(false);
    KCloudClient::SetDeliveryThreadEnabledForTesting(false);
    SetClientTransportForTesting(&transport_);
    client_ = StartClient(home_, heard_);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    transport_.TimeOutAll();
    EXPECT_EQ(CCommand::LiveCount(), 0);  // every command ended exactly once
    client_.reset();
    SetClientTransportForTesting(nullptr);
    KCloudClient::SetWorkerEnabledForTesting(true);
    KCloudClient::SetDeliveryThreadEnabledForTesting(true);
    SetClockForTesting(nullptr);
    SetMonotonicClockForTesting(nullptr);
  }

  // Connects and lets the server accept `user`; answers the account list.
  void ConnectAs(const std::string& user, const char* token = "token-1") {
    client_->Connect(token, &heard_);
    Login(transport_.connectCallback, user);
    CProtoMessage accounts = bodies_.New("PullMpOutput");
    accounts.SetInt("status", 0);
    FakeTransport::Answer(transport_.Take("pullMp"), 0, "1700000000", BodyBuilder::Bytes(accounts));
  }
  // The login's pull, made by the worker's pass and answered with nothing
  // new: pushes carry the position from then on.
  void LoginPull(int64_t position = 0) {
    client_->WorkerTick();
    FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000", bodies_.Pull(position, {}));
  }
  // A position-carrying text from "bob", pushed on `channel`.
  void PushOn(CWork* channel, const char* text, int64_t time) {
    const std::string body = bodies_.Down("bob", 1, "", "KV:TxtMsg", text, time, 1);
    client_->OnNotify(channel, "s_msg", "", 1, false,
                      reinterpret_cast<const unsigned char*>(body.data()), body.size());
  }
  // The texts the message listener heard, in order.
  std::vector<std::string> Heard() {
    std::vector<std::string> texts;
    for (const auto& message : heard_.messages) texts.push_back(message.content);
    return texts;
  }
  // Answers the next pull, which must ask from `from`, with `messages`.
  void AnswerPull(int64_t from, int64_t position,
                  const std::vector<std::pair<std::string, int64_t>>& messages) {
    client_->WorkerTick();
    SentRequest pull = transport_.Take("pullMsg");
    EXPECT_EQ(bodies_.Parse("SyncRequestMsg", pull.body).GetInt("syncTime"), from);
    FakeTransport::Answer(pull, 0, "1700000000", bodies_.Pull(position, messages));
  }
  // Accepts `user`'s login through the connect callback, as the channel
  // does.
  static void Login(ICallback* callback, const std::string& user) {
    callback->OnData(reinterpret_cast<const unsigned char*>(user.data()), user.size());
    callback->Error(0, "0");
  }
  // The same from `channel`'s own thread, as the transport does.
  void AnswerLoginFrom(CWork* channel, const std::string& user) {
    std::thread([&] {
      FakeTransport::answeringChannel = channel;
      Login(transport_.connectCallback, user);
    }).join();
  }
  void Push(const std::string& topic, const std::string& body, int32_t qos = 1,
            const char* targetId = "") {
    client_->OnNotify(transport_.channel, topic.c_str(), targetId, qos, false,
                      reinterpret_cast<const unsigned char*>(body.data()), body.size());
  }
  int64_t SyncTime() {
    int64_t t = -1;
    CMessageDatabase::GetInstance()->GetSyncTime(&t);
    return t;
  }
  std::string UserFolder(const std::string& user) {
    return home_.documents() + "/appkey/" + user;
  }
  // Stored messages of one conversation, newest first.
  std::vector<testing::Received> Stored(const char* targetId, int32_t category) {
    CMessageRecord* records = nullptr;
    int32_t count = 0;
    std::vector<testing::Received> out;
    if (!CMessageDatabase::GetInstance()->GetHistoricalMessage(targetId, category, "", -1, 100,
                                                               &records, &count)) {
      return out;
    }
    for (int32_t i = 0; i < count; ++i) {
      testing::Received r;
      r.content = testing::TextOf(records[i].content);
      r.senderUserId = testing::TextOf(records[i].senderUserId);
      r.sentStatus = records[i].sentStatus;
      r.sentTime = records[i].sentTime;
      r.messageId = records[i].messageId;
      r.direction = records[i].direction;
      out.push_back(r);
    }
    delete[] records;
    return out;
  }

  std::string me_;
  std::string bob_;
  std::atomic<int64_t> now_{kNow};
  TempHome home_;
  FakeTransport transport_;
  RecordingListeners heard_;
  BodyBuilder bodies_;
  std::unique_ptr<KCloudClient> client_;
};

// --- Connect ---------------------------------------------------------------

TEST_F(ClientCoreTest, FreshConnectOpensTheStoreAtConnAck) {
  client_->Connect("token-1", &heard_);
  EXPECT_EQ(transport_.channelArgs,
            (std::vector<std::string>{"app", home_.caches(), "device1", "appkey", "token-1"}));
  EXPECT_EQ(client_->GetUserId(), "");
  EXPECT_FALSE(std::filesystem::exists(UserFolder(me_)));

  transport_.connectCallback->OnData(reinterpret_cast<const unsigned char*>(me_.data()),
                                     me_.size());
  transport_.connectCallback->Error(0, "0");
  ASSERT_EQ(heard_.connectAcks.size(), 1u);
  EXPECT_EQ(heard_.connectAcks[0], std::make_pair(0, me_));
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(client_->GetUserId(), me_);
  EXPECT_TRUE(std::filesystem::exists(UserFolder(me_) + "/storage"));
  EXPECT_TRUE(std::filesystem::is_directory(home_.caches() + "/" + me_ + "/Cache"));
  EXPECT_EQ(client_->GetChannel(), transport_.channel);
  // The account list download follows at once.
  SentRequest accounts = transport_.Take("pullMp");
  EXPECT_EQ(accounts.qos, 1);
  EXPECT_EQ(accounts.targetId, "");
  FakeTransport::Answer(accounts, 30003, "response timeout");
  EXPECT_FALSE(client_->AccountsLoaded());
}

TEST_F(ClientCoreTest, StoredLoginOpensBeforeConnAck) {
  ConnectAs(me_, "token-1");
  client_->Disconnect(4);
  EXPECT_EQ(transport_.destroyedWith, std::vector<int32_t>{4});
  EXPECT_FALSE(client_->IsConnected());

  client_->Connect("token-1", &heard_);  // the session of this token is stored
  EXPECT_EQ(client_->GetUserId(), me_);
  client_->Connect("token-2", &heard_);  // unknown token: nobody until CONNACK
  EXPECT_EQ(client_->GetUserId(), "");
}

TEST_F(ClientCoreTest, ConnAckForAnotherUserSwitchesTheStore) {
  ConnectAs(me_, "token-1");
  client_->Connect("token-1", &heard_);
  transport_.connectCallback->OnData(reinterpret_cast<const unsigned char*>(bob_.data()),
                                     bob_.size());
  transport_.connectCallback->Error(0, "0");
  EXPECT_EQ(heard_.connectAcks.back(), std::make_pair(0, bob_));
  EXPECT_EQ(client_->GetUserId(), bob_);
  EXPECT_TRUE(std::filesystem::exists(UserFolder(bob_) + "/storage"));
  transport_.TimeOutAll();
}

TEST_F(ClientCoreTest, RefusedConnectsReachTheListenerThenTheExceptionPath) {
  const std::pair<int32_t, const char*> refusals[] = {
      {31004, "token incorrect."}, {30002, "net unavailable."}, {31000, "connect ack timeout"}};
  for (const auto& [code, text] : refusals) {
    heard_.connectAcks.clear();
    heard_.exceptions.clear();
    client_->Connect("token-1", &heard_);
    transport_.connectCallback->Error(code, text);
    ASSERT_EQ(heard_.connectAcks.size(), 1u);
    EXPECT_EQ(heard_.connectAcks[0], std::make_pair(code, std::string(text)));
    EXPECT_FALSE(client_->IsConnected());
    // A later result of the same channel finds no listener.
    transport_.connectCallback->Error(code, text);
    EXPECT_EQ(heard_.connectAcks.size(), 1u);
    ASSERT_EQ(heard_.exceptions.size(), 1u);
    EXPECT_EQ(heard_.exceptions[0], std::make_pair(code, std::string("connect exception")));
  }
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

TEST_F(ClientCoreTest, UnsafeUserIdFromTheServerGives33002) {
  for (const std::string user : {"..", ".", "../evil", "a/b"}) {
    heard_.connectAcks.clear();
    client_->Connect("token-1", &heard_);
    transport_.connectCallback->OnData(reinterpret_cast<const unsigned char*>(user.data()),
                                       user.size());
    transport_.connectCallback->Error(0, "0");
    ASSERT_EQ(heard_.connectAcks.size(), 1u) << user;
    EXPECT_EQ(heard_.connectAcks[0].first, ClientCode::kStoreUnavailable) << user;
    EXPECT_TRUE(client_->IsConnected());
    transport_.TimeOutAll();
  }
  EXPECT_FALSE(std::filesystem::exists(home_.documents() + "/evil"));
  EXPECT_FALSE(std::filesystem::exists(home_.documents() + "/appkey/a"));
}

TEST_F(ClientCoreTest, OverLongTextsAreRefused) {
  const std::string token(512, 't');
  client_->Connect(token.c_str(), &heard_);
  ASSERT_EQ(heard_.connectAcks.size(), 1u);
  EXPECT_EQ(heard_.connectAcks[0].first, ClientCode::kParameterInvalid);
  EXPECT_EQ(transport_.channelsMade, 0);
  client_->Connect(std::string(511, 't').c_str(), &heard_);
  EXPECT_EQ(transport_.channelsMade, 1);
  EXPECT_EQ(transport_.channelArgs[4].size(), 511u);

  KCloudClient other;
  const std::string longPath(255, 'p');
  EXPECT_FALSE(other.Init("k", "a", "d", longPath.c_str(), home_.documents().c_str()));
  EXPECT_FALSE(other.SetDeviceId(longPath.c_str()));
  EXPECT_FALSE(other.Init("k", "a", "d", nullptr, home_.documents().c_str()));
}

TEST_F(ClientCoreTest, ExceptionCodesAndOfflineMarks) {
  ConnectAs(me_);
  client_->OnException(0, "nothing");
  EXPECT_TRUE(heard_.exceptions.empty());
  client_->OnException(30014, "publish or query send fail");
  EXPECT_TRUE(client_->IsConnected());
  for (int32_t code : {30002, 30011, 30013, 31010, 31011}) {
    ConnectAs(me_);
    client_->OnException(code, "x");
    EXPECT_FALSE(client_->IsConnected()) << code;
  }
  EXPECT_EQ(heard_.exceptions.size(), 6u);
}

// A status belongs to the connection it is told about. One that a replaced
// channel tells after the next login neither marks that login offline nor
// reaches the listener; and a connection's drop marks the client offline
// before the listener hears it, so a login the listener makes as it hears
// it stays connected.
TEST_F(ClientCoreTest, ADropMarksOnlyItsOwnConnectionOffline) {
  static char first = 0, second = 0;
  CWork* const firstChannel = reinterpret_cast<CWork*>(&first);
  CWork* const secondChannel = reinterpret_cast<CWork*>(&second);
  struct RedialingListener : ExceptionListener {
    std::function<void()> redial;
    std::vector<int32_t> heard;
    void OnConnectException(int32_t code, const char*) override {
      heard.push_back(code);
      if (redial) std::exchange(redial, nullptr)();
    }
  };
  const auto tellFrom = [](CWork* channel) {
    std::thread([channel] {
      FakeTransport::answeringChannel = channel;
      GetExceptionCallback()(30011, "socket disconnect.");
    }).join();
  };
  transport_.channelOf = {{"token-1", firstChannel}, {"token-2", secondChannel}};
  struct Case {
    const char* name;
    bool redialAsHeard;  // else the next login comes first and the drop later
    std::vector<int32_t> heard;
  };
  const Case cases[] = {{"told late by the replaced channel", false, {}},
                        {"a login made as the drop is heard", true, {30011}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAs(me_, "token-1");
    ASSERT_EQ(client_->GetChannel(), firstChannel);
    RedialingListener listener;
    client_->SetExceptionListener(&listener);
    const auto nextLogin = [&] {
      transport_.answerInside = [this](ICallback* callback) { Login(callback, bob_); };
      client_->Connect("token-2", &heard_);
    };
    if (c.redialAsHeard) {
      listener.redial = nextLogin;
    } else {
      nextLogin();
    }
    tellFrom(firstChannel);
    EXPECT_EQ(client_->GetChannel(), secondChannel);
    EXPECT_EQ(client_->GetUserId(), bob_);
    EXPECT_TRUE(client_->IsConnected());
    EXPECT_EQ(listener.heard, c.heard);
    client_->SetExceptionListener(&heard_);
    transport_.TimeOutAll();
  }
}

// A reconnect (the token in force) given the connection again at once,
// which drops before the connect's turn ends and so before its success is
// told: whoever heard the drop while the login was under way hears it again
// after the success, and the client stays offline. A kick the same way.
TEST_F(ClientCoreTest, AConnectionGivenAgainThatEndsBeforeItsSuccessIsToldHasItsEndToldAfter) {
  struct Story : ConnectAckListener, ExceptionListener {
    void OnConnectAck(int32_t status, const char*) override { told.push_back("ack " + std::to_string(status)); }
    void OnConnectException(int32_t code, const char*) override {
      told.push_back("end " + std::to_string(code));
    }
    std::vector<std::string> told;
  };
  for (const int32_t end : {30011, 31010}) {
    SCOPED_TRACE(end);
    ConnectAs(me_, "token-1");
    Story story;
    client_->SetExceptionListener(&story);
    transport_.answerInside = [](ICallback* callback) { callback->Error(0, "0"); };
    transport_.whileCreating = [this, end](const std::string&) {
      std::thread([this, end] {
        FakeTransport::answeringChannel = transport_.channel;
        GetExceptionCallback()(end, "socket disconnect.");
      }).join();
    };
    client_->Connect("token-1", &story);
    transport_.whileCreating = nullptr;
    const std::string ended = "end " + std::to_string(end);
    EXPECT_EQ(story.told, (std::vector<std::string>{ended, "ack 0", ended}));
    EXPECT_FALSE(client_->IsConnected());
    client_->SetExceptionListener(&heard_);
    transport_.TimeOutAll();
  }
}

TEST_F(ClientCoreTest, EnvironmentChangesReportToTheFirstListener) {
  RecordingListeners second;
  client_->EnvironmentChangeNotify(102, nullptr, 0, &heard_);
  client_->EnvironmentChangeNotify(103, nullptr, 0, &second);
  EXPECT_EQ(transport_.environmentCodes, (std::vector<int32_t>{102, 103}));
  ASSERT_EQ(transport_.environmentCallbacks.size(), 2u);
  EXPECT_EQ(transport_.environmentCallbacks[0], transport_.environmentCallbacks[1]);
  transport_.environmentCallbacks[1]->Error(30001, "channel was freed!");
  EXPECT_EQ(heard_.completions, (std::vector<std::pair<int32_t, bool>>{{0, true}}));
  EXPECT_TRUE(second.completions.empty());
}

TEST_F(ClientCoreTest, CacheFolderThatCannotBeMadeGives33002WhileConnected) {
  // A file where the user's cache folder must go.
  std::ofstream(home_.caches() + "/" + me_).put('x');
  client_->Connect("token-1", &heard_);
  transport_.connectCallback->OnData(reinterpret_cast<const unsigned char*>(me_.data()),
                                     me_.size());
  transport_.connectCallback->Error(0, "0");
  ASSERT_EQ(heard_.connectAcks.size(), 1u);
  EXPECT_EQ(heard_.connectAcks[0], std::make_pair(ClientCode::kStoreUnavailable, me_));
  EXPECT_TRUE(client_->IsConnected());
  transport_.TimeOutAll();
}

TEST_F(ClientCoreTest, AFailedSwitchToAnotherUserClosesThePreviousUsersStore) {
  // "A" is signed in; the server then names "B" (whose cache folder cannot
  // be made) or an id that is no folder name. Either way B's messages must
  // not land in A's store.
  for (const char* other : {"B", ".."}) {
    SCOPED_TRACE(other);
    ConnectAs(me_);
    ASSERT_TRUE(CMessageDatabase::GetInstance()->IsOpen());
    std::ofstream(home_.caches() + "/B").put('x');
    heard_.connectAcks.clear();
    client_->Connect("token-2", &heard_);
    transport_.connectCallback->OnData(reinterpret_cast<const unsigned char*>(other),
                                       std::strlen(other));
    transport_.connectCallback->Error(0, "0");
    ASSERT_EQ(heard_.connectAcks.size(), 1u);
    EXPECT_EQ(heard_.connectAcks[0].first, ClientCode::kStoreUnavailable);
    EXPECT_FALSE(CMessageDatabase::GetInstance()->IsOpen());
    Push("s_msg", bodies_.Down("carol", 1, "", "KV:TxtMsg", "{}", 1690000000000));
    transport_.TimeOutAll();
    ConnectAs(me_);  // back to A: nothing of B's arrived there
    EXPECT_EQ(Stored("carol", 1).size(), 0u);
    transport_.TimeOutAll();
  }
}

TEST_F(ClientCoreTest, DisconnectWithoutChannelStillGoesOffline) {
  ConnectAs(me_);
  Push("s_ntf", bodies_.Notify(1, 100));
  Push("s_ntf", bodies_.Notify(1, 200));
  EXPECT_EQ(client_->GetPendingCount(), 1u);
  client_->Disconnect(2);
  client_->Disconnect(2);  // no channel any more: only the state changes
  EXPECT_EQ(transport_.destroyedWith, std::vector<int32_t>{2});
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_FALSE(client_->AccountsLoaded());
  EXPECT_EQ(client_->GetPendingCount(), 0u);
  EXPECT_EQ(client_->GetChannel(), nullptr);
  EXPECT_EQ(client_->GetUserId(), me_);  // the user and token stay
}

struct NaviRecorder : NaviDataListener {
  void OnNaviData(const char* xml) override { seen.push_back(xml); }
  std::vector<std::string> seen;
};

TEST_F(ClientCoreTest, NavigationDataReachesOnlyASetListener) {
  client_->OnNaviData("<dropped/>");
  NaviRecorder navi;
  client_->SetNaviDataListener(&navi);
  client_->OnNaviData("<navi/>");
  client_->SetNaviDataListener(nullptr);
  client_->OnNaviData("<dropped/>");
  EXPECT_EQ(navi.seen, std::vector<std::string>{"<navi/>"});
}

TEST_F(ClientCoreTest, TransportCallbacksReachOnlyALiveClient) {
  ConnectAs(me_);
  NaviRecorder navi;
  client_->SetNaviDataListener(&navi);
  // The process-wide callbacks that Init installed in the transport.
  GetNaviDataCallback()("<navi/>");
  GetExceptionCallback()(30011, "socket disconnect.");
  const std::string body = bodies_.Down("bob", 1, "", "KV:TxtMsg", "live", 1690000000000);
  GetPublishCallback()(nullptr, "s_msg", "", 1,
                       false, reinterpret_cast<const unsigned char*>(body.data()), body.size(), {});
  EXPECT_EQ(navi.seen, std::vector<std::string>{"<navi/>"});
  EXPECT_EQ(heard_.exceptions.back(), std::make_pair(30011, std::string("socket disconnect.")));
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_EQ(Stored("bob", 1).size(), 1u);
  transport_.TimeOutAll();
  // Without a client they are dropped.
  client_.reset();
  GetNaviDataCallback()("<navi/>");
  GetExceptionCallback()(30011, "socket disconnect.");
  GetPublishCallback()(nullptr, "s_msg", "", 1,
                       false, reinterpret_cast<const unsigned char*>(body.data()), body.size(), {});
  EXPECT_EQ(navi.seen.size(), 1u);
  client_ = StartClient(home_, heard_);
}

// --- Worker ----------------------------------------------------------------

TEST_F(ClientCoreTest, WorkerPullsOnlyWhenConnectedAndDue) {
  client_->WorkerTick();
  EXPECT_FALSE(transport_.Has("pullMsg"));
  ConnectAs(me_);
  client_->WorkerTick();  // the connect zeroed the last-pull time
  SentRequest pull = transport_.Take("pullMsg");
  EXPECT_EQ(pull.qos, 0);
  CProtoMessage body = bodies_.Parse("SyncRequestMsg", pull.body);
  EXPECT_EQ(body.GetInt("syncTime"), 0);
  EXPECT_EQ(body.Count("ispolling"), 1);
  now_ += 180 * 1000;
  client_->WorkerTick();
  EXPECT_FALSE(transport_.Has("pullMsg"));
  now_ += 1000 + 1;
  client_->WorkerTick();  // forced although the first pull never ended
  EXPECT_TRUE(transport_.Has("pullMsg"));
  FakeTransport::Answer(pull, 30003, "response timeout");
}

// --- Outgoing --------------------------------------------------------------

int64_t StoreOutgoing(const char* target, int32_t category, const char* content) {
  bool created = false;
  return CMessageDatabase::GetInstance()->SaveMessage(target, category, "KV:TxtMsg", "me",
                                                      content, "", "", false, 1, 10, 0, 0, 0,
                                                      &created);
}

TEST_F(ClientCoreTest, SentMessageIsStoredAsSentWithTheServerTime) {
  ConnectAs(me_);
  const int64_t id = StoreOutgoing("bob", 1, "{\"content\":\"hi\"}");
  ASSERT_GT(id, 0);
  client_->SendMessage("bob", 1, 3, "KV:TxtMsg", "{\"content\":\"hi\"}", "", nullptr, id, &heard_);
  SentRequest publish = transport_.Take("ppMsgP");
  EXPECT_TRUE(publish.publish);
  EXPECT_EQ(publish.qos, 1);
  EXPECT_EQ(publish.targetId, "bob");
  CProtoMessage body = bodies_.Parse("UpStreamMessage", publish.body);
  EXPECT_EQ(body.GetInt("sessionId"), 3);
  EXPECT_EQ(body.GetText("classname"), "KV:TxtMsg");
  EXPECT_EQ(body.GetText("content"), "{\"content\":\"hi\"}");
  EXPECT_EQ(body.Count("pushText"), 0);
  EXPECT_EQ(body.Count("appData"), 0);

  FakeTransport::Answer(publish, 0, "1699999999123");
  EXPECT_EQ(heard_.acks, std::vector<int32_t>{0});
  auto stored = Stored("bob", 1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sentStatus, 30);
  EXPECT_EQ(stored[0].sentTime, 1699999999123);
  EXPECT_EQ(client_->GetTimeDelta(), kNow - 1699999999123);
}

TEST_F(ClientCoreTest, FailedSendsMarkTheRowFailed) {
  ConnectAs(me_);
  // Time-out on the work thread.
  const int64_t late = StoreOutgoing("bob", 1, "late");
  client_->SendMessage("bob", 1, 2, "KV:TxtMsg", "late", "push", "data", late, &heard_);
  SentRequest publish = transport_.Take("ppMsgN");
  CProtoMessage body = bodies_.Parse("UpStreamMessage", publish.body);
  EXPECT_EQ(body.GetText("pushText"), "push");
  EXPECT_EQ(body.GetText("appData"), "data");
  FakeTransport::Answer(publish, 30003, "response timeout");
  // Refused at once inside the send, on this thread.
  transport_.refuseWith = 30002;
  const int64_t offline = StoreOutgoing("bob", 1, "offline");
  client_->SendMessage("bob", 1, 1, "KV:TxtMsg", "offline", nullptr, nullptr, offline, &heard_);
  EXPECT_EQ(heard_.acks, (std::vector<int32_t>{30003, 30002}));
  for (const auto& row : Stored("bob", 1)) EXPECT_EQ(row.sentStatus, 20) << row.content;
}

// A connect replaced by the next before its login was answered: the late
// answer comes from the replaced channel's thread and names its own user.
// Taken, it would put that user beside the next channel, and a message made
// for that user would go out on the next user's connection.
TEST_F(ClientCoreTest, ALoginAnsweredAfterTheNextConnectBeganIsNotTaken) {
  static char first = 0, second = 0;
  CWork* const firstChannel = reinterpret_cast<CWork*>(&first);
  CWork* const secondChannel = reinterpret_cast<CWork*>(&second);
  transport_.channel = firstChannel;
  client_->Connect("token-1", &heard_);
  transport_.channel = secondChannel;
  client_->Connect("token-2", &heard_);

  AnswerLoginFrom(firstChannel, me_);
  EXPECT_TRUE(heard_.connectAcks.empty());
  EXPECT_EQ(client_->GetUserId(), "");
  // Decided by the login still under way, which names another user.
  client_->SendMessage("bob", 1, 3, "KV:TxtMsg", "mine", nullptr, nullptr, 0, &heard_,
                       me_.c_str());
  EXPECT_TRUE(heard_.acks.empty());
  EXPECT_EQ(transport_.PendingCount(), 0u);

  AnswerLoginFrom(secondChannel, bob_);
  EXPECT_EQ(heard_.connectAcks, (std::vector<std::pair<int32_t, std::string>>{{0, bob_}}));
  EXPECT_EQ(client_->GetUserId(), bob_);
  EXPECT_EQ(heard_.acks, std::vector<int32_t>{30001});
  EXPECT_FALSE(transport_.Has("ppMsgP"));
  client_->SendMessage("carol", 1, 3, "KV:TxtMsg", "theirs", nullptr, nullptr, 0, &heard_,
                       bob_.c_str());
  const SentRequest publish = transport_.Take("ppMsgP");
  EXPECT_EQ(publish.channel, secondChannel);
  FakeTransport::Answer(publish, 0, "0");
  EXPECT_EQ(heard_.acks, (std::vector<int32_t>{30001, 0}));
}

// A send made while a connect's login is unanswered (a refreshed token of
// the same user names nobody until then) waits for that login, whether it
// names its user or is made for whoever is signed in (its row in that
// user's store): it goes out on the new channel when the login names its
// sender, and is refused, its row failed, when nobody signs in or another
// user does: nothing of it goes out as that user, nor lands in their store.
TEST_F(ClientCoreTest, ASendMadeWhileALoginIsUnansweredIsDecidedByItsAnswer) {
  static char refreshed = 0;
  CWork* const refreshedChannel = reinterpret_cast<CWork*>(&refreshed);
  struct Case {
    const char* what;
    std::function<void()> decide;
    int32_t ack;
    int32_t row;  // sent status afterwards, in the sender's store
    bool switches = false;  // the login signs in another user
  };
  const Case cases[] = {
      {"the login names the sender",
       [&] {
         Login(transport_.connectCallback, me_);
         const SentRequest publish = transport_.Take("ppMsgP");
         EXPECT_EQ(publish.channel, refreshedChannel);
         FakeTransport::Answer(publish, 0, "1700000001");
       },
       0, 30},
      {"the login fails", [&] { transport_.connectCallback->Error(31004, "token incorrect"); },
       30001, 20},
      {"a disconnect ends it", [&] { client_->Disconnect(4); }, 30001, 20},
      {"the login names another user", [&] { Login(transport_.connectCallback, bob_); }, 30001,
       20, true},
  };
  int serial = 0;
  for (const bool named : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", named" : ", for whoever is signed in"));
      transport_.channel = reinterpret_cast<CWork*>(&serial);
      ConnectAs(me_);
      transport_.TimeOutAll();
      heard_.acks.clear();
      const std::string target = "peer" + std::to_string(++serial);
      const int64_t id = StoreOutgoing(target.c_str(), 1, "x");
      transport_.channel = refreshedChannel;
      client_->Connect(("token-refreshed-" + target).c_str(), &heard_);
      client_->SendMessage(target.c_str(), 1, 3, "KV:TxtMsg", "x", nullptr, nullptr, id, &heard_,
                           named ? me_.c_str() : nullptr);
      EXPECT_TRUE(heard_.acks.empty());
      EXPECT_FALSE(transport_.Has("ppMsgP"));

      c.decide();
      EXPECT_EQ(heard_.acks, std::vector<int32_t>{c.ack});
      EXPECT_FALSE(transport_.Has("ppMsgP"));
      if (c.switches) {
        EXPECT_EQ(client_->GetUserId(), bob_);
        EXPECT_TRUE(Stored(target.c_str(), 1).empty());
        transport_.TimeOutAll();
        ConnectAs(me_);  // the sender's store again
      }
      const std::vector<testing::Received> rows = Stored(target.c_str(), 1);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].sentStatus, c.row);
    }
  }
}

// Messages that wait for a login, and those made on another thread while
// its answer arrives, reach the wire in the order made; those made as the
// login is answered neither wait for nothing nor overtake.
TEST_F(ClientCoreTest, SendsMadeWhileALoginIsAnsweredGoOutInTheOrderMade) {
  ConnectAs(me_);
  transport_.TimeOutAll();
  int made = 0;
  const auto send = [this](int n) {
    const std::string target = "p" + std::to_string(n);
    // Named and not: each waits behind those made before it.
    client_->SendMessage(target.c_str(), 1, 3, "KV:TxtMsg", "x", nullptr, nullptr, 0, &heard_,
                         n % 3 == 2 ? nullptr : me_.c_str());
  };
  client_->Connect("token-refreshed", &heard_);
  for (; made < 10; ++made) send(made);
  EXPECT_EQ(transport_.PendingCount(), 0u);

  // Another thread sends while the login is answered.
  constexpr int kOther = 200;
  std::atomic<int> other{0};
  std::thread sender([&] {
    for (int n = 0; n < kOther; ++n) {
      send(1000 + n);
      ++other;
    }
  });
  while (other < 5) std::this_thread::yield();
  Login(transport_.connectCallback, me_);
  sender.join();
  send(made++);

  std::vector<std::string> wire;
  for (const SentRequest& request : transport_.Pending()) {
    if (request.publish) wire.push_back(request.targetId);
  }
  std::vector<std::string> expected;
  for (int n = 0; n < 10; ++n) expected.push_back("p" + std::to_string(n));
  for (int n = 0; n < kOther; ++n) expected.push_back("p" + std::to_string(1000 + n));
  expected.push_back("p10");
  EXPECT_EQ(wire, expected);
}

// A message made while another thread lets waiting messages go waits until
// that thread is done, then goes out on its own thread: however fast they
// come, later messages never keep the thread letting them go (the
// channel's, once a login is answered) from its connection.
TEST_F(ClientCoreTest, AMessageMadeWhileOthersAreLetGoWaitsAndGoesOutOnItsOwnThread) {
  ConnectAs(me_);
  transport_.TimeOutAll();
  const auto send = [this](const char* target) {
    client_->SendMessage(target, 1, 3, "KV:TxtMsg", "x", nullptr, nullptr, 0, &heard_,
                         me_.c_str());
  };
  client_->Connect("token-refreshed", &heard_);
  for (const char* target : {"p0", "p1", "p2"}) send(target);
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  transport_.whileSending = [&](const SentRequest& request) {
    if (request.targetId != "p0") return;
    inside.set_value();
    released.wait();
  };
  std::thread answering([this] { Login(transport_.connectCallback, me_); });
  inside.get_future().wait();
  std::thread later([&] { send("later"); });
  // Long enough for the later message to be made, were it taken in line.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release.set_value();
  answering.join();
  const std::thread::id laterThread = later.get_id();
  later.join();
  transport_.whileSending = nullptr;

  std::vector<std::pair<std::string, bool>> wire;  // target, sent by the later thread
  for (const SentRequest& request : transport_.Pending()) {
    if (request.publish) wire.emplace_back(request.targetId, request.thread == laterThread);
  }
  EXPECT_EQ(wire, (std::vector<std::pair<std::string, bool>>{
                      {"p0", false}, {"p1", false}, {"p2", false}, {"later", true}}));
}

// A reset of the rows still sending (the replaced channel's loss marks the
// client offline) leaves the row of a message that waits for a login: it
// reads sending, then sent once it has gone out.
TEST_F(ClientCoreTest, AWaitingSendsRowReadsSendingThroughAResetOfSendingRows) {
  ConnectAs(me_);
  transport_.TimeOutAll();
  const int64_t waiting = StoreOutgoing("peer", 1, "waits");
  const int64_t unsent = StoreOutgoing("peer", 1, "never sent");
  client_->Connect("token-refreshed", &heard_);
  client_->SendMessage("peer", 1, 3, "KV:TxtMsg", "waits", nullptr, nullptr, waiting, &heard_,
                       me_.c_str());
  client_->OnException(30011, "socket disconnect.");
  const auto status = [this](int64_t id) {
    for (const auto& row : Stored("peer", 1)) {
      if (row.messageId == id) return row.sentStatus;
    }
    return -1;
  };
  EXPECT_EQ(status(unsent), 20);
  EXPECT_EQ(status(waiting), 10);

  Login(transport_.connectCallback, me_);
  FakeTransport::Answer(transport_.Take("ppMsgP"), 0, "1700000001");
  EXPECT_EQ(heard_.acks, std::vector<int32_t>{0});
  EXPECT_EQ(status(waiting), 30);
}

// Connects from two threads at once, the first held inside the transport
// as while it replaces a signed-in channel: the client ends on the channel
// the transport keeps, hears that login only, and sends go out on it.
TEST_F(ClientCoreTest, ConnectsThatOverlapEndOnTheChannelTheTransportKeeps) {
  ConnectAs(me_);
  static char first = 0, second = 0;
  CWork* const firstChannel = reinterpret_cast<CWork*>(&first);
  CWork* const secondChannel = reinterpret_cast<CWork*>(&second);
  transport_.channelOf = {{"token-a", firstChannel}, {"token-b", secondChannel}};
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  transport_.whileCreating = [&](const std::string& token) {
    if (token != "token-a") return;
    inside.set_value();
    released.wait();
  };
  std::thread a([&] { client_->Connect("token-a", &heard_); });
  inside.get_future().wait();
  std::thread b([&] { client_->Connect("token-b", &heard_); });
  // Long enough for the second connect to reach the transport, were it let.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release.set_value();
  a.join();
  b.join();

  AnswerLoginFrom(firstChannel, me_);
  AnswerLoginFrom(secondChannel, bob_);
  ASSERT_TRUE(transport_.kept == firstChannel || transport_.kept == secondChannel);
  const std::string& user = transport_.kept == firstChannel ? me_ : bob_;
  EXPECT_EQ(client_->GetChannel(), transport_.kept);
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(client_->GetUserId(), user);
  EXPECT_EQ(heard_.connectAcks,
            (std::vector<std::pair<int32_t, std::string>>{{0, me_}, {0, user}}));
  client_->SendMessage("carol", 1, 3, "KV:TxtMsg", "x", nullptr, nullptr, 0, &heard_,
                       user.c_str());
  client_->SendMessage("carol", 1, 3, "KV:TxtMsg", "y", nullptr, nullptr, 0, &heard_);
  for (int i = 0; i < 2; ++i) {
    const SentRequest publish = transport_.Take("ppMsgP");
    EXPECT_EQ(publish.channel, transport_.kept);
    FakeTransport::Answer(publish, 0, "0");
  }
  EXPECT_EQ(heard_.acks, (std::vector<int32_t>{0, 0}));
}

// What the transport or a listener throws while a login is decided: the
// connect's listener is still told, every held send is answered once, and
// no later send or connect is kept waiting.
TEST_F(ClientCoreTest, WhatIsThrownWhileALoginIsDecidedLeavesNothingWaiting) {
  struct ThrowingUpload : ImageListener {
    int completions = 0;
    void OnProgress(int32_t) override {}
    void OnComplete(int32_t, const char*) override {
      ++completions;
      throw std::runtime_error("upload listener");
    }
  };
  auto clear = [this] {
    transport_.TimeOutAll();
    heard_.acks.clear();
    heard_.connectAcks.clear();
  };
  ConnectAs(me_);
  clear();

  // An upload's listener throws while the held sends are decided (the
  // transport refuses the first request at once).
  client_->Connect("token-refreshed", &heard_);
  ThrowingUpload upload;
  const char bytes[] = "jpeg";
  client_->SendFileWithUrl("peer", 1, 1, bytes, 4, &upload, me_.c_str(), 0);
  client_->SendMessage("peer", 1, 3, "KV:TxtMsg", "x", nullptr, nullptr, 0, &heard_,
                       me_.c_str());
  transport_.refuseWith = 30002;
  Login(transport_.connectCallback, me_);
  transport_.refuseWith = 0;
  EXPECT_EQ(upload.completions, 1);
  EXPECT_EQ(heard_.acks, std::vector<int32_t>{30002});
  EXPECT_EQ(heard_.connectAcks, (std::vector<std::pair<int32_t, std::string>>{{0, me_}}));
  clear();

  // The transport gives a result inside its call, then throws.
  auto throwing = [](const std::string&) { throw std::runtime_error("transport"); };
  client_->Connect("token-pending", &heard_);
  client_->SendMessage("peer", 1, 3, "KV:TxtMsg", "y", nullptr, nullptr, 0, &heard_,
                       me_.c_str());
  transport_.answerInside = [&](ICallback* callback) { Login(callback, me_); };
  transport_.whileCreating = throwing;
  EXPECT_THROW(client_->Connect("token-answered-then-throws", &heard_), std::runtime_error);
  transport_.TimeOutAll();
  EXPECT_EQ(heard_.connectAcks, (std::vector<std::pair<int32_t, std::string>>{{0, me_}}));
  EXPECT_EQ(heard_.acks.size(), 1u);
  clear();

  // The transport throws without an answer: nothing waits for one.
  EXPECT_THROW(client_->Connect("token-throws", &heard_), std::runtime_error);
  transport_.whileCreating = nullptr;
  client_->SendMessage("peer", 1, 3, "KV:TxtMsg", "z", nullptr, nullptr, 0, &heard_,
                       me_.c_str());
  EXPECT_EQ(heard_.acks, std::vector<int32_t>{30001});
  auto next = std::async(std::launch::async, [this] { client_->Connect("token-next", &heard_); });
  ASSERT_EQ(next.wait_for(std::chrono::seconds(15)), std::future_status::ready);
}

// The connect listener is the application's code: what it does from inside
// its callback stands, and whatever it throws, the connect is finished.
TEST_F(ClientCoreTest, WhatAConnectListenerDoesFromInsideItsCallbackStands) {
  static char mine = 0, theirs = 0;
  CWork* const myChannel = reinterpret_cast<CWork*>(&mine);
  CWork* const theirChannel = reinterpret_cast<CWork*>(&theirs);
  struct ActingListener : ConnectAckListener {
    std::function<void()> act;
    void OnConnectAck(int32_t, const char*) override {
      if (act) std::exchange(act, nullptr)();
    }
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    // After the connect: connected, the user, and the channel a send of
    // that user goes out on (null: not tried).
    bool connected;
    std::string* user;
    CWork* sentOn;
  };
  std::thread other;  // a connect of another thread, joined after each case
  const Case cases[] = {
      {"throws", [] { throw std::runtime_error("listener"); }, true, &me_, myChannel},
      {"throws what is not an exception", [] { throw 42; }, true, &me_, myChannel},
      {"disconnects", [this] { client_->Disconnect(4); }, false, &me_, nullptr},
      // A channel given again whose connection drops meanwhile: the drop
      // told during the call stands over the answer given before it.
      {"hears the connection dropped",
       [] { GetExceptionCallback()(30011, "socket disconnect."); }, false, &me_, nullptr},
      // Given inside CreateAChannel, as for a fresh channel given again; the
      // next connect's channel is the one kept.
      {"connects as another user",
       [&, this] {
         transport_.channel = theirChannel;
         client_->Connect("token-theirs", &heard_);
         AnswerLoginFrom(theirChannel, bob_);
       },
       true, &bob_, theirChannel},
      // Given inside CreateAChannel: no connect of another thread may wait
      // for the listener (bounded here, so that a wait ends the case).
      {"waits for a connect made on another thread",
       [&, this] {
         transport_.channel = theirChannel;
         auto made = std::make_shared<std::promise<void>>();
         std::future<void> connected = made->get_future();
         other = std::thread([this, made] {
           client_->Connect("token-theirs", &heard_);
           made->set_value();
         });
         ASSERT_EQ(connected.wait_for(std::chrono::seconds(15)), std::future_status::ready);
         AnswerLoginFrom(theirChannel, bob_);
       },
       true, &bob_, theirChannel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_->Disconnect(4);
    transport_.TimeOutAll();
    ActingListener listener;
    listener.act = c.act;
    transport_.channel = myChannel;
    transport_.answerInside = [&](ICallback* callback) { Login(callback, me_); };
    client_->Connect("token-mine", &listener);
    if (other.joinable()) other.join();
    EXPECT_EQ(client_->IsConnected(), c.connected);
    EXPECT_EQ(client_->GetUserId(), *c.user);
    EXPECT_EQ(transport_.Has("pullMp"), c.connected);
    if (c.sentOn == nullptr) continue;
    heard_.acks.clear();
    client_->SendMessage("carol", 1, 3, "KV:TxtMsg", "x", nullptr, nullptr, 0, &heard_,
                         c.user->c_str());
    const SentRequest publish = transport_.Take("ppMsgP");
    EXPECT_EQ(publish.channel, c.sentOn);
    FakeTransport::Answer(publish, 0, "0");
    EXPECT_EQ(heard_.acks, std::vector<int32_t>{0});
  }
}

// A failed login leaves the client offline before its listener hears it:
// a login the listener makes from the call counts connected after.
TEST_F(ClientCoreTest, ALoginMadeAsAFailedLoginIsHeardStaysConnected) {
  struct SigningInAgain : ConnectAckListener {
    std::function<void()> act;
    void OnConnectAck(int32_t, const char*) override {
      if (act) std::exchange(act, nullptr)();
    }
  } listener;
  listener.act = [this] {
    transport_.answerInside = [this](ICallback* callback) { Login(callback, me_); };
    client_->Connect("token-1", &heard_);
  };
  client_->Connect("token-1", &listener);
  transport_.connectCallback->Error(31000, "connect ack timeout");
  EXPECT_EQ(heard_.connectAcks, (std::vector<std::pair<int32_t, std::string>>{{0, me_}}));
  EXPECT_TRUE(client_->IsConnected());
  transport_.TimeOutAll();
}

TEST_F(ClientCoreTest, SendWithoutStoredRowStillAnswers) {
  ConnectAs(me_);
  client_->SendMessage("room", 4, 1, "KV:TypSts", "{}", nullptr, nullptr, 0, &heard_);
  SentRequest publish = transport_.Take("chatMsg");
  EXPECT_EQ(publish.qos, 1);
  EXPECT_EQ(bodies_.Parse("UpStreamMessage", publish.body).GetInt("sessionId"), 0);
  FakeTransport::Answer(publish, 0, "0");  // server time 0: the local time is used
  EXPECT_EQ(heard_.acks, std::vector<int32_t>{0});
  EXPECT_TRUE(Stored("room", 4).empty());
}

TEST_F(ClientCoreTest, ServerRefusalIsRecordedOnTheConversation) {
  ConnectAs(me_);
  const int64_t id = StoreOutgoing("grp", 3, "x");
  client_->SendMessage("grp", 3, 3, "KV:TxtMsg", "x", nullptr, nullptr, id, &heard_);
  FakeTransport::Answer(transport_.Take("pgMsgP"), 20406, "");
  EXPECT_EQ(heard_.acks, std::vector<int32_t>{20406});
  CConversationRecord conversation;
  ASSERT_TRUE(CMessageDatabase::GetInstance()->GetConversation("grp", 3, &conversation));
  EXPECT_EQ(conversation.refusalStatus, 20406);
}

// --- Incoming --------------------------------------------------------------

TEST_F(ClientCoreTest, PushedMessageIsStoredAndReportedOnce) {
  ConnectAs(me_);
  const std::string body = bodies_.Down("bob", 1, "", "KV:TxtMsg", "{\"content\":\"yo\"}",
                                        1690000000000);
  Push("s_msg", body);
  Push("s_msg", body);  // the same message again: a duplicate
  ASSERT_EQ(heard_.messages.size(), 1u);
  const auto& m = heard_.messages[0];
  EXPECT_EQ(m.targetId, "bob");
  EXPECT_EQ(m.senderUserId, "bob");
  EXPECT_EQ(m.content, "{\"content\":\"yo\"}");
  EXPECT_EQ(m.categoryId, 1);
  EXPECT_TRUE(m.direction);
  EXPECT_GT(m.messageId, 0);
  EXPECT_EQ(m.sentTime, 1690000000000);
  EXPECT_EQ(m.sentStatus, 30);
  EXPECT_EQ(m.left, 0);
  EXPECT_EQ(Stored("bob", 1).size(), 1u);
  // The new conversation is announced to the server.
  SentRequest relation = transport_.Take("addRelation");
  EXPECT_EQ(relation.targetId, "bob");
  EXPECT_EQ(bodies_.Parse("RelationsInput", relation.body).GetInt("type"), 1);
  FakeTransport::Answer(relation, 0, "1700000000");
}

TEST_F(ClientCoreTest, PushedMessageMovesThePullPositionOnlyWithQos1AndStatusBit) {
  ConnectAs(me_);
  LoginPull();
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "a", 1690000000000, 1), 0);
  EXPECT_EQ(SyncTime(), 0);
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "b", 1690000000001, 0), 1);
  EXPECT_EQ(SyncTime(), 0);
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "c", 1690000000002, 1), 1);
  EXPECT_EQ(SyncTime(), 1690000000002);
  EXPECT_EQ(client_->GetLastPullTime(), kNow / 1000);
  transport_.TimeOutAll();
}

// What is stored for the signed-in user is heard, connected or not.
TEST_F(ClientCoreTest, MessagesStoredOutsideAConnectionAreHeard) {
  ConnectAs(me_);
  client_->SetConnected(false);
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "offline", 1690000000000));
  ASSERT_EQ(heard_.messages.size(), 1u);
  EXPECT_EQ(heard_.messages[0].content, "offline");
  EXPECT_EQ(Stored("bob", 1).size(), 1u);
  transport_.TimeOutAll();
}

// What the channel of a replaced login still brings is that login's user's:
// it reaches neither the next user's store nor the listener, and is left
// for the server to send again; the next user's own channel is heard.
TEST_F(ClientCoreTest, APublishOnAReplacedLoginsChannelIsNeitherStoredNorHeard) {
  ConnectAs(me_, "token-1");
  static char next = 0;
  CWork* const bobChannel = reinterpret_cast<CWork*>(&next);
  transport_.channelOf = {{"token-b", bobChannel}};
  client_->Connect("token-b", &heard_);
  Login(transport_.connectCallback, bob_);
  ASSERT_EQ(client_->GetUserId(), bob_);
  ASSERT_EQ(client_->GetChannel(), bobChannel);
  Push("s_msg", bodies_.Down("carol", 1, "", "KV:TxtMsg", "late", 1690000000000));
  EXPECT_TRUE(heard_.messages.empty());
  EXPECT_TRUE(Stored("carol", 1).empty());
  const std::string own = bodies_.Down("carol", 1, "", "KV:TxtMsg", "own", 1690000000001);
  client_->OnNotify(bobChannel, "s_msg", "", 1, false,
                    reinterpret_cast<const unsigned char*>(own.data()), own.size());
  ASSERT_EQ(heard_.messages.size(), 1u);
  EXPECT_EQ(heard_.messages[0].content, "own");
  EXPECT_EQ(Stored("carol", 1).size(), 1u);
  transport_.TimeOutAll();
}

// A message declined as it comes (a late publish on the channel of a
// login another replaced) stays on the server, unacknowledged: the pushes
// after it are stored but leave the pull position before it, and the
// worker's next pass pulls from there. A second one declined once that pull
// has gone out waits for the pull after it. Each is heard once, and then
// pushes carry the position again.
TEST_F(ClientCoreTest, ADeclinedMessageHoldsThePullPositionUntilAPullBringsIt) {
  constexpr int64_t kBefore = 1690000000000;
  ConnectAs(me_);
  LoginPull(kBefore);
  static char replaced = 0;
  CWork* const aside = reinterpret_cast<CWork*>(&replaced);

  PushOn(aside, "d1", kBefore + 1);
  EXPECT_TRUE(Stored("bob", 1).empty());
  PushOn(transport_.channel, "after", kBefore + 2);
  EXPECT_EQ(SyncTime(), kBefore);
  EXPECT_EQ(client_->GetLastPullTime(), 0);
  client_->WorkerTick();
  SentRequest pull = transport_.Take("pullMsg");
  EXPECT_EQ(bodies_.Parse("SyncRequestMsg", pull.body).GetInt("syncTime"), kBefore);
  PushOn(aside, "d2", kBefore + 3);
  // Answered as the server had it before d2 came.
  FakeTransport::Answer(pull, 0, "1700000000",
                        bodies_.Pull(kBefore + 2, {{"d1", kBefore + 1}, {"after", kBefore + 2}}));
  EXPECT_EQ(SyncTime(), kBefore + 2);
  PushOn(transport_.channel, "later", kBefore + 4);
  EXPECT_EQ(SyncTime(), kBefore + 2);
  AnswerPull(kBefore + 2, kBefore + 4, {{"d2", kBefore + 3}, {"later", kBefore + 4}});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"after", "d1", "later", "d2"}));
  EXPECT_EQ(SyncTime(), kBefore + 4);

  PushOn(transport_.channel, "last", kBefore + 5);
  EXPECT_EQ(SyncTime(), kBefore + 5);
  EXPECT_EQ(client_->GetLastPullTime(), kNow / 1000);
  transport_.TimeOutAll();
}

// The same user signs in again (a new push device token): what the server
// sent the connection that ended, unread, comes with the login's pull,
// which no push put off or moved the position past.
TEST_F(ClientCoreTest, ALoginsPullComesBeforeAnyPushMovesThePosition) {
  constexpr int64_t kBefore = 1690000000000;
  ConnectAs(me_, "token-1");
  LoginPull(kBefore);
  client_->DisconnectForRelogin(kSignOutReason);
  ConnectAs(me_, "token-1");
  PushOn(transport_.channel, "after", kBefore + 2);
  EXPECT_EQ(SyncTime(), kBefore);
  AnswerPull(kBefore, kBefore + 2, {{"unread", kBefore + 1}, {"after", kBefore + 2}});
  EXPECT_EQ(Heard(), (std::vector<std::string>{"after", "unread"}));
  EXPECT_EQ(SyncTime(), kBefore + 2);
  PushOn(transport_.channel, "later", kBefore + 3);
  EXPECT_EQ(SyncTime(), kBefore + 3);
  transport_.TimeOutAll();
}

TEST_F(ClientCoreTest, StorageFollowsTypeFlagsOrStatusBits) {
  ConnectAs(me_);
  client_->RegisterMessageType("KV:CmdMsg", 0);  // registered, not stored
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:CmdMsg", "c", 1690000000000, 0x30));
  Push("s_msg", bodies_.Down("bob", 1, "", "X:Unknown", "u", 1690000000001, 0x10));
  Push("s_msg", bodies_.Down("bob", 1, "", "X:Unknown", "v", 1690000000002, 0x00));
  ASSERT_EQ(heard_.messages.size(), 3u);
  EXPECT_EQ(heard_.messages[0].messageId, 0);
  EXPECT_GT(heard_.messages[1].messageId, 0);
  EXPECT_EQ(heard_.messages[2].messageId, 0);
  EXPECT_EQ(Stored("bob", 1).size(), 1u);
  transport_.TimeOutAll();
}

TEST_F(ClientCoreTest, GroupMessageWithoutGroupIdHasAnEmptyTarget) {
  ConnectAs(me_);
  Push("s_msg", bodies_.Down("bob", 3, "", "KV:TxtMsg", "g", 1690000000000));
  ASSERT_EQ(heard_.messages.size(), 1u);
  EXPECT_EQ(heard_.messages[0].targetId, "");
  EXPECT_EQ(heard_.messages[0].categoryId, 3);
  transport_.TimeOutAll();
}

TEST_F(ClientCoreTest, UndecodablePayloadsAreDropped) {
  ConnectAs(me_);
  for (const char* topic : {"s_msg", "s_ntf", "ppMsgP"}) Push(topic, std::string("\x0A\x7F", 2));
  EXPECT_TRUE(heard_.messages.empty());
  EXPECT_FALSE(transport_.Has("pullMsg"));
}

TEST_F(ClientCoreTest, EchoTopicsNameTheCategory) {
  ConnectAs(me_);
  const std::pair<const char*, int32_t> topics[] = {
      {"ppMsgP", 1}, {"ppMsgS", 1}, {"pdMsgN", 2}, {"pgMsgP", 3}, {"chatMsg", 4},
      {"pcMsgP", 5}, {"pmcMsgN", 7}, {"pmpMsgN", 8}, {"xyMsg", 1}};
  for (const auto& [topic, category] : topics) {
    CProtoMessage up = bodies_.New("UpStreamMessage");
    up.SetInt("sessionId", 3);
    up.SetText("classname", "KV:TxtMsg");
    up.SetText("content", std::string("from ") + topic);
    Push(topic, BodyBuilder::Bytes(up), 1, "peer");
    ASSERT_FALSE(heard_.messages.empty()) << topic;
    const auto& m = heard_.messages.back();
    EXPECT_EQ(m.categoryId, category) << topic;
    EXPECT_FALSE(m.direction);
    EXPECT_EQ(m.senderUserId, me_);
    EXPECT_EQ(m.targetId, "peer");
    EXPECT_EQ(m.sentStatus, 30);
    EXPECT_GT(m.messageId, 0) << topic;
  }
  const size_t delivered = heard_.messages.size();
  for (const char* ignored : {"Msg", "pMsg", "nothing"}) Push(ignored, std::string("\x08\x01", 2));
  EXPECT_EQ(heard_.messages.size(), delivered);
  // An echo of a type never registered is delivered unsaved.
  CProtoMessage up = bodies_.New("UpStreamMessage");
  up.SetInt("sessionId", 0);
  up.SetText("classname", "X:Unregistered");
  up.SetText("content", "{}");
  Push("ppMsgP", BodyBuilder::Bytes(up), 1, "peer");
  EXPECT_EQ(heard_.messages.back().messageId, 0);
  transport_.TimeOutAll();
}

TEST_F(ClientCoreTest, OwnChatRoomMessageFromAnotherDeviceIsSent) {
  ConnectAs(me_);
  Push("s_msg", bodies_.Down(me_, 4, "room", "KV:TxtMsg", "mine", 1690000000000));
  ASSERT_EQ(heard_.messages.size(), 1u);
  EXPECT_FALSE(heard_.messages[0].direction);
  EXPECT_EQ(heard_.messages[0].targetId, "room");
  auto stored = Stored("room", 4);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].direction);
  EXPECT_EQ(stored[0].sentStatus, 30);
  transport_.TimeOutAll();
}

// An answer belongs to the user its query was made for. Answered once the
// next user's store is open (during that user's connect, whose stored login
// opens the store before the channel is made, or on the first user's channel
// after the next user's login), it writes nothing into that store and moves
// none of its positions; the caller hears the answer as it came, and the
// first user's next pull asks again from where they were.
TEST_F(ClientCoreTest, AnAnswerForOneUserWritesNothingIntoTheNextUsersStore) {
  constexpr int64_t kBobPosition = 1690000000500;
  constexpr int64_t kMyPosition = 1690000000200;
  static char bobChannelStorage = 0;
  CWork* const bobChannel = reinterpret_cast<CWork*>(&bobChannelStorage);
  testing::AnyListener asker;
  CProtoMessage carol = bodies_.New("GetUserInfoOutput");
  carol.SetText("userId", "carol");
  carol.SetText("userName", "Carol");
  struct Query {
    const char* name;
    std::function<void()> ask;  // as me, on my channel
    const char* request;
    std::string answer;
    std::vector<std::string> heard;  // by the asker
  };
  const Query queries[] = {
      {"a pull", [&] { client_->SyncMessage(true); }, "pullMsg",
       bodies_.Pull(1690000000900, {{"mine, late", 1690000000800}}), {}},
      {"a user's info", [&] { client_->GetUserInfo("carol", &asker); }, "userInf",
       BodyBuilder::Bytes(carol), {"OnSuccess(carol,Carol,)"}},
  };
  enum class When { kDuringTheNextConnect, kAfterTheNextLogin };
  // Signs in with a pull answered, which sets the user's position.
  const auto signInAt = [&](const std::string& user, const char* token, int64_t position) {
    ConnectAs(user, token);
    client_->SyncMessage(true);
    FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000",
                          bodies_.Pull(position, {{user + "'s own", position - 100}}));
    ASSERT_EQ(SyncTime(), position);
  };
  transport_.channelOf = {{"token-b", bobChannel}};
  ASSERT_NO_FATAL_FAILURE(signInAt(bob_, "token-b", kBobPosition));
  for (const Query& query : queries) {
    for (When when : {When::kDuringTheNextConnect, When::kAfterTheNextLogin}) {
      SCOPED_TRACE(std::string(query.name) +
                   (when == When::kDuringTheNextConnect ? ", during the next connect"
                                                        : ", after the next login"));
      ASSERT_NO_FATAL_FAILURE(signInAt(me_, "token-a", kMyPosition));
      asker.Clear();
      heard_.messages.clear();
      query.ask();
      const SentRequest asked = transport_.Take(query.request);
      ASSERT_NE(asked.channel, bobChannel);
      const auto answer = [&] { FakeTransport::Answer(asked, 0, "1700000000", query.answer); };
      if (when == When::kDuringTheNextConnect) {
        transport_.whileCreating = [&](const std::string& token) {
          ASSERT_EQ(token, "token-b");
          ASSERT_TRUE(CMessageDatabase::GetInstance()->IsOpenFor(bob_));
          answer();
        };
      }
      client_->Connect("token-b", &heard_);
      transport_.whileCreating = nullptr;
      Login(transport_.connectCallback, bob_);
      if (when == When::kAfterTheNextLogin) answer();
      ASSERT_TRUE(CMessageDatabase::GetInstance()->IsOpenFor(bob_));

      EXPECT_EQ(asker.Calls(), query.heard);
      EXPECT_TRUE(heard_.messages.empty());
      EXPECT_EQ(SyncTime(), kBobPosition);
      EXPECT_EQ(Stored("bob", 1).size(), 1u) << "only bob's own message";
      EXPECT_FALSE(CMessageDatabase::GetInstance()->IsUserExist("carol", 0, true));
      EXPECT_FALSE(client_->IsPulling());
      transport_.TimeOutAll();

      // Back as me: the next pull asks from my own position again.
      client_->Connect("token-a", &heard_);
      Login(transport_.connectCallback, me_);
      client_->SyncMessage(true);
      const SentRequest next = transport_.Take("pullMsg");
      EXPECT_EQ(bodies_.Parse("SyncRequestMsg", next.body).GetInt("syncTime"), kMyPosition);
      FakeTransport::Answer(next, 30003, "response timeout");
      EXPECT_EQ(Stored("bob", 1).size(), 1u) << "only my own message";
      transport_.TimeOutAll();
    }
  }
}

// A pull answer that comes once its user has signed in again after another
// user is stored for them and heard: the session of their messages is the
// one they are stored in, not the one the pull went out in.
TEST_F(ClientCoreTest, APullAnsweredAfterItsUserCameBackIsHeard) {
  ConnectAs(bob_, "token-b");
  ConnectAs(me_, "token-a");
  client_->SyncMessage(true);
  const SentRequest pull = transport_.Take("pullMsg");
  for (const auto& [user, token] : {std::pair{bob_, "token-b"}, std::pair{me_, "token-a"}}) {
    client_->Connect(token, &heard_);
    Login(transport_.connectCallback, user);
  }
  heard_.messages.clear();
  FakeTransport::Answer(pull, 0, "1700000000",
                        bodies_.Pull(1690000000900, {{"kept while away", 1690000000800}}));
  ASSERT_EQ(heard_.messages.size(), 1u);
  EXPECT_EQ(heard_.messages[0].content, "kept while away");
  EXPECT_EQ(SyncTime(), 1690000000900);
  transport_.TimeOutAll();
}

// --- Pulls -----------------------------------------------------------------

TEST_F(ClientCoreTest, NotificationPullDeliversWithCountsAndDropsDuplicates) {
  ConnectAs(me_);
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "old", 1690000000000));
  heard_.messages.clear();
  transport_.TimeOutAll();

  Push("s_ntf", bodies_.Notify(1, 1690000000100));
  SentRequest pull = transport_.Take("pullMsg");
  EXPECT_TRUE(client_->IsPulling());
  Push("s_ntf", bodies_.Notify(1, 1690000000150));  // queued while the pull runs
  EXPECT_EQ(client_->GetPendingCount(), 1u);
  EXPECT_FALSE(transport_.Has("pullMsg"));

  FakeTransport::Answer(pull, 0, "1700000000",
                        bodies_.Pull(1690000000300,
                                   {{"m1", 1690000000101}, {"old", 1690000000000},
                                    {"m2", 1690000000102}, {"m3", 1690000000103}}));
  ASSERT_EQ(heard_.messages.size(), 3u);
  EXPECT_EQ(heard_.messages[0].content, "m1");
  EXPECT_EQ(heard_.messages[0].left, 2);
  EXPECT_EQ(heard_.messages[1].left, 1);
  EXPECT_EQ(heard_.messages[2].content, "m3");
  EXPECT_EQ(heard_.messages[2].left, 0);
  EXPECT_EQ(SyncTime(), 1690000000300);
  EXPECT_FALSE(client_->IsPulling());
  // The queued time is not later than the new sync time: no second pull.
  EXPECT_EQ(client_->GetPendingCount(), 0u);
  EXPECT_FALSE(transport_.Has("pullMsg"));
  // A notification not later than the sync time starts nothing.
  Push("s_ntf", bodies_.Notify(1, 1690000000300));
  Push("s_ntf", bodies_.Notify(1, 0));
  EXPECT_FALSE(transport_.Has("pullMsg"));
}

TEST_F(ClientCoreTest, QueuedNotificationsChainOnePull) {
  ConnectAs(me_);
  Push("s_ntf", bodies_.Notify(1, 100));
  SentRequest pull = transport_.Take("pullMsg");
  for (int64_t t : {150, 200, 900}) Push("s_ntf", bodies_.Notify(1, t));
  EXPECT_EQ(client_->GetPendingCount(), 3u);
  FakeTransport::Answer(pull, 0, "1700000000", bodies_.Pull(500, {}));
  EXPECT_EQ(SyncTime(), 500);
  EXPECT_EQ(client_->GetPendingCount(), 0u);
  SentRequest next = transport_.Take("pullMsg");
  EXPECT_EQ(bodies_.Parse("SyncRequestMsg", next.body).GetInt("syncTime"), 500);
  FakeTransport::Answer(next, 0, "1700000000", bodies_.Pull(1000, {}));
  EXPECT_FALSE(client_->IsPulling());
  EXPECT_FALSE(transport_.Has("pullMsg"));
}

// A pull that ends in an error ends: the notification queued while it ran
// is pulled at once, and so is the next one. A pull asked for while one
// runs starts nothing and does not put the forced pull off either. Whether
// the pull timed out, or was lost with its connection when the same user
// connected again (the transport answers what waited on the old one).
TEST_F(ClientCoreTest, APullThatFailsEndsAndTheNextNotificationPullsAtOnce) {
  const std::pair<const char*, bool> cases[] = {{"timed out", false},
                                                {"lost at a reconnect", true}};
  ConnectAs(me_);
  int64_t time = 100;
  for (const auto& [name, reconnect] : cases) {
    SCOPED_TRACE(name);
    Push("s_ntf", bodies_.Notify(1, time += 100));
    const SentRequest failing = transport_.Take("pullMsg");
    Push("s_ntf", bodies_.Notify(1, time += 100));
    ASSERT_EQ(client_->GetPendingCount(), 1u);
    const int64_t started = client_->GetLastPullTime();
    now_ += 60 * 1000;
    client_->SyncMessage(false);
    EXPECT_FALSE(transport_.Has("pullMsg"));
    EXPECT_EQ(client_->GetLastPullTime(), started);
    if (reconnect) {
      client_->Connect("token-1", &heard_);
      Login(transport_.connectCallback, me_);
    }

    FakeTransport::Answer(failing, 30003, "response timeout");
    ASSERT_TRUE(transport_.Has("pullMsg")) << "the queued notification is pulled at once";
    FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000", bodies_.Pull(time, {}));
    EXPECT_FALSE(client_->IsPulling());
    Push("s_ntf", bodies_.Notify(1, time += 100));
    ASSERT_TRUE(transport_.Has("pullMsg"));
    FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000", bodies_.Pull(time, {}));
  }
  transport_.TimeOutAll();
}

// A pull that fails offline while notifications wait starts no pull for
// them (each would be refused, and a status told for it): the next login's
// forced pull asks for all of them.
TEST_F(ClientCoreTest, APullThatFailsOfflineLeavesTheWaitingNotificationsToTheNextLogin) {
  ConnectAs(me_);
  Push("s_ntf", bodies_.Notify(1, 100));
  const SentRequest pull = transport_.Take("pullMsg");
  for (int64_t time = 101; time <= 105; ++time) Push("s_ntf", bodies_.Notify(1, time));
  client_->OnException(30011, "socket disconnect.");
  const size_t told = heard_.exceptions.size();
  FakeTransport::Answer(pull, 30003, "response timeout");
  EXPECT_FALSE(client_->IsPulling());
  EXPECT_FALSE(transport_.Has("pullMsg"));
  EXPECT_EQ(client_->GetPendingCount(), 5u);
  EXPECT_EQ(heard_.exceptions.size(), told);
  client_->Connect("token-1", &heard_);
  Login(transport_.connectCallback, me_);
  client_->WorkerTick();
  FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000", bodies_.Pull(200, {}));
  EXPECT_EQ(client_->GetPendingCount(), 0u);
  transport_.TimeOutAll();
}

// Connected, each pull refused as it starts makes way for the next waiting
// notification in turn, not a call deeper, however many wait.
TEST_F(ClientCoreTest, PullsRefusedAsTheyStartGoOnInTurnNotDeeper) {
  ConnectAs(me_);
  Push("s_ntf", bodies_.Notify(1, 300));
  const SentRequest pull = transport_.Take("pullMsg");
  constexpr int64_t kWaiting = 10000;
  for (int64_t time = 301; time <= 300 + kWaiting; ++time) Push("s_ntf", bodies_.Notify(1, time));
  ASSERT_EQ(client_->GetPendingCount(), static_cast<size_t>(kWaiting));
  transport_.refuseWith = 30002;
  FakeTransport::Answer(pull, 30002, "net unavailable.");
  transport_.refuseWith = 0;
  EXPECT_FALSE(client_->IsPulling());
  EXPECT_EQ(client_->GetPendingCount(), 0u);
}

// While pulls fail, the notifications waiting do not get a pull each: a
// pull asks for everything after the position, so the follow-up of the
// failed pull covers all of them, and once it fails too nothing more is
// pulled until the next notification, whether the pulls time out one after
// another or are refused as they start.
TEST_F(ClientCoreTest, WhilePullsFailOnePullCoversTheWaitingNotifications) {
  constexpr int64_t kWaiting = 500;
  ConnectAs(me_);
  int64_t time = 1000;
  for (const int32_t refusal : {0, 30002}) {
    SCOPED_TRACE(refusal == 0 ? "timing out" : "refused as they start");
    Push("s_ntf", bodies_.Notify(1, ++time));
    const SentRequest first = transport_.Take("pullMsg");
    for (int64_t n = 0; n < kWaiting; ++n) Push("s_ntf", bodies_.Notify(1, ++time));
    ASSERT_EQ(client_->GetPendingCount(), static_cast<size_t>(kWaiting));
    std::atomic<int64_t> pulls{0};
    transport_.whileSending = [&pulls](const SentRequest& request) {
      if (request.name == "pullMsg") ++pulls;
    };
    transport_.refuseWith = refusal;
    FakeTransport::Answer(first, 30003, "response timeout");
    // Each pull on the wire fails in turn (bounded, should they chain).
    for (int64_t n = 0; n <= kWaiting && transport_.Has("pullMsg"); ++n) {
      FakeTransport::Answer(transport_.Take("pullMsg"), 30003, "response timeout");
    }
    transport_.refuseWith = 0;
    transport_.whileSending = nullptr;
    EXPECT_EQ(pulls.load(), 1);
    EXPECT_FALSE(client_->IsPulling());
    EXPECT_EQ(client_->GetPendingCount(), 0u);
    // The next notification pulls at once, and its answer ends the pulls.
    Push("s_ntf", bodies_.Notify(1, ++time));
    FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000", bodies_.Pull(time, {}));
    EXPECT_FALSE(client_->IsPulling());
    EXPECT_FALSE(transport_.Has("pullMsg"));
  }
}

// A notification taken just as the running pull ends on another thread
// (it fails on the channel's thread) is pulled then, not left waiting for
// the forced pull three minutes on: either that pull's end finds it
// waiting, or the notification finds no pull running.
TEST_F(ClientCoreTest, ANotificationTakenAsThePullEndsIsPulledThen) {
  ConnectAs(me_);
  Push("s_ntf", bodies_.Notify(1, 100));
  const SentRequest running = transport_.Take("pullMsg");
  client_->SetNotificationStepForTesting([&] {
    std::thread([&] { FakeTransport::Answer(running, 30003, "response timeout"); }).join();
  });
  Push("s_ntf", bodies_.Notify(1, 200));
  client_->SetNotificationStepForTesting(nullptr);
  EXPECT_EQ(client_->GetPendingCount(), 0u);
  ASSERT_TRUE(transport_.Has("pullMsg"));
  const SentRequest next = transport_.Take("pullMsg");
  EXPECT_EQ(bodies_.Parse("SyncRequestMsg", next.body).GetInt("syncTime"), 0);
  FakeTransport::Answer(next, 0, "1700000000", bodies_.Pull(200, {}));
  EXPECT_FALSE(client_->IsPulling());
  EXPECT_FALSE(transport_.Has("pullMsg"));
}

TEST_F(ClientCoreTest, FailedSaveKeepsThePullPosition) {
  ConnectAs(me_);
  LoginPull();
  ASSERT_TRUE(CMessageDatabase::GetInstance()->ExecuteNoneQuery(
      "CREATE TRIGGER fail_boom BEFORE INSERT ON KVT_MESSAGE WHEN NEW.content = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END;",
      true));
  Push("s_ntf", bodies_.Notify(1, 100));
  FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000",
                        bodies_.Pull(700, {{"a", 101}, {"boom", 102}, {"b", 103}}));
  // A pull is stored whole or not at all: nothing of it is kept or
  // delivered, and the position stays, so the next pull asks again.
  EXPECT_TRUE(heard_.messages.empty());
  EXPECT_EQ(SyncTime(), 0);
  EXPECT_FALSE(client_->IsPulling());
  const auto storeFailures = [this] {
    return std::count_if(heard_.exceptions.begin(), heard_.exceptions.end(),
                         [](const auto& e) { return e.first == 33002; });
  };
  EXPECT_EQ(storeFailures(), 1);
  // A pushed message that cannot be saved does not move it either, and is
  // not reported again while storing keeps failing.
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "boom", 800, 1), 1);
  EXPECT_EQ(SyncTime(), 0);
  EXPECT_TRUE(heard_.messages.empty());
  EXPECT_EQ(storeFailures(), 1);
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "fine", 801, 1), 1);
  EXPECT_EQ(SyncTime(), 801);
  ASSERT_EQ(heard_.messages.size(), 1u);
  // The next failure is a new episode.
  Push("s_msg", bodies_.Down("bob", 1, "", "KV:TxtMsg", "boom", 802, 1), 1);
  EXPECT_EQ(storeFailures(), 2);
  transport_.TimeOutAll();
}

// In a forked child: ends the process, as a kill would, at the start of the
// n-th SQL statement once armed.
int g_statementsLeft = 0;
int EndAtStatement(unsigned, void*, void*, void*) {
  if (--g_statementsLeft == 0) _exit(42);
  return 0;
}

// The pulled messages ("k..." texts) and the pull position in the file,
// read over a connection of its own.
std::pair<int64_t, int64_t> PulledAndPosition(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const auto read = [db](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
  };
  const int64_t pulled = read("SELECT COUNT(*) FROM KVT_MESSAGE WHERE content LIKE 'k%'");
  const int64_t position = read("SELECT IFNULL(MAX(sync_time),0) FROM KVT_SYNC");
  sqlite3_close(db);
  return {pulled, position};
}

TEST_F(ClientCoreTest, AnUndatedMessageReceivedAgainIsADuplicateNotAFailure) {
  ConnectAs(me_);
  // Without a time the store dates a message with its arrival; the clock
  // stands still here, so the second copy comes in the same millisecond.
  const std::string undated = bodies_.Down(bob_, 1, "", "KV:TxtMsg", "{\"content\":\"u\"}", 0);
  Push("s_msg", undated);
  Push("s_msg", undated);
  EXPECT_EQ(Stored(bob_.c_str(), 1).size(), 1u);
  EXPECT_EQ(heard_.messages.size(), 1u);
  // A pull answer holding it twice is stored, and its position kept.
  Push("s_ntf", bodies_.Notify(1, 100));
  FakeTransport::Answer(transport_.Take("pullMsg"), 0, "1700000000",
                        bodies_.Pull(5000, {{"twice", 0}, {"twice", 0}}));
  EXPECT_EQ(SyncTime(), 5000);
  EXPECT_EQ(Stored("bob", 1).size(), 1u);
  for (const auto& [code, text] : heard_.exceptions) EXPECT_NE(code, ClientCode::kStoreUnavailable);
}

TEST_F(ClientCoreTest, APullKilledWhileItIsStoredLeavesNothingOrEverything) {
  ConnectAs(me_);
  std::vector<std::pair<std::string, int64_t>> messages;
  for (int i = 0; i < 20; ++i) messages.emplace_back("k" + std::to_string(i), 1000 + i);
  const std::string answer = bodies_.Pull(5000, messages);
  const std::string path = UserFolder(me_) + "/storage";
  int kills = 0;
  for (int n = 1; n < 5000; ++n) {
    Push("s_ntf", bodies_.Notify(1, 100));
    const SentRequest pull = transport_.Take("pullMsg");
    const pid_t child = fork();
    if (child == 0) {
      // A connection of the child's own, traced from the answer on.
      CMessageDatabase::GetInstance()->Close();
      if (!client_->SetUserId(me_)) _exit(1);
      g_statementsLeft = n;
      sqlite3_trace_v2(CMessageDatabase::GetInstance()->GetHandle(), SQLITE_TRACE_STMT,
                       &EndAtStatement, nullptr);
      FakeTransport::Answer(pull, 0, "1700000000", answer);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1);
    const bool killed = WEXITSTATUS(status) == 42;
    kills += killed;
    // Here the request is still open: it ends as a lost answer would.
    FakeTransport::Answer(pull, 30003, "response timeout");
    client_->SetPulling(false);

    const auto [pulled, position] = PulledAndPosition(path);
    if (pulled == 0) {
      EXPECT_EQ(position, 0) << "killed at statement " << n;
    } else {
      EXPECT_EQ(pulled, 20) << "killed at statement " << n;
      EXPECT_EQ(position, 5000) << "killed at statement " << n;
    }
    if (!killed) {
      EXPECT_EQ(pulled, 20);
      break;
    }
    ASSERT_TRUE(CMessageDatabase::GetInstance()->ExecuteNoneQuery(
        "DELETE FROM KVT_MESSAGE;DELETE FROM KVT_SYNC", true));
  }
  EXPECT_GT(kills, 20);
}

TEST_F(ClientCoreTest, ChatRoomNotificationPullsTheRoom) {
  ConnectAs(me_);
  client_->SetChatRoomId("room1");
  Push("s_ntf", bodies_.Notify(2, 0));  // without a room id: nothing
  EXPECT_FALSE(transport_.Has("chrmPull"));
  Push("s_ntf", bodies_.Notify(2, 5500, "room1"));
  SentRequest pull = transport_.Take("chrmPull");
  EXPECT_EQ(pull.targetId, "room1");
  CProtoMessage body = bodies_.Parse("ChrmPullMsg", pull.body);
  EXPECT_EQ(body.GetInt("syncTime"), 5500);
  EXPECT_EQ(body.GetInt("count"), 0);
  EXPECT_EQ(client_->GetChatCommandCount(), 1u);
  FakeTransport::Answer(pull, 0, "1700000000",
                        bodies_.Pull(9999, {{"r1", 5501}, {"r2", 5502}}, 4, "room1"));
  ASSERT_EQ(heard_.messages.size(), 2u);
  EXPECT_EQ(heard_.messages[0].targetId, "room1");
  EXPECT_EQ(heard_.messages[0].left, 1);
  EXPECT_EQ(heard_.messages[1].left, 0);
  EXPECT_EQ(client_->GetChatCommandCount(), 0u);
  EXPECT_EQ(SyncTime(), 0);  // a chat-room answer's sync time is not kept
}

TEST_F(ClientCoreTest, CancelledOrLeftChatRoomPullsDeliverNothing) {
  ConnectAs(me_);
  client_->SetChatRoomId("room1");
  Push("s_ntf", bodies_.Notify(2, 10, "room1"));
  Push("s_ntf", bodies_.Notify(2, 20, "room1"));
  SentRequest first = transport_.Take("chrmPull");
  SentRequest second = transport_.Take("chrmPull");
  client_->CancelChatCommand();
  EXPECT_EQ(client_->GetChatCommandCount(), 0u);
  FakeTransport::Answer(first, 0, "1", bodies_.Pull(1, {{"x", 11}}, 4, "room1"));
  Push("s_ntf", bodies_.Notify(2, 30, "room1"));
  SentRequest third = transport_.Take("chrmPull");
  client_->SetChatRoomId("");  // the room was left
  FakeTransport::Answer(third, 0, "1", bodies_.Pull(1, {{"y", 31}}, 4, "room1"));
  FakeTransport::Answer(second, 30003, "response timeout");
  EXPECT_TRUE(heard_.messages.empty());
  EXPECT_EQ(client_->GetChatCommandCount(), 0u);
}

// --- Accounts --------------------------------------------------------------

TEST_F(ClientCoreTest, AccountListGovernsPublicServiceMessages) {
  client_->Connect("token-1", &heard_);
  transport_.connectCallback->OnData(reinterpret_cast<const unsigned char*>(me_.data()),
                                     me_.size());
  transport_.connectCallback->Error(0, "0");
  // Before the list arrives, public-service messages are stored, not counted.
  Push("s_msg", bodies_.Down("mp1", 8, "", "KV:TxtMsg", "early", 1690000000000));
  EXPECT_GT(heard_.messages.back().messageId, 0);

  SentRequest request = transport_.Take("pullMp");
  CProtoMessage sent = bodies_.Parse("GetQNupTokenOutput", request.body);
  EXPECT_EQ(sent.Count("deadline"), 1);
  EXPECT_EQ(sent.Count("token"), 1);
  CProtoMessage answer = bodies_.New("PullMpOutput");
  answer.SetInt("status", 1);
  CProtoMessage info = answer.AddMessage("info");
  info.SetText("mpid", "mc1");
  info.SetText("name", "News");
  info.SetText("type", "mc");
  info.SetInt("time", 5);
  FakeTransport::Answer(request, 0, "1700000000", BodyBuilder::Bytes(answer));
  EXPECT_TRUE(client_->AccountsLoaded());
  EXPECT_TRUE(CMessageDatabase::GetInstance()->IsUserExist("mc1", 7, true));

  Push("s_msg", bodies_.Down("mc1", 7, "", "KV:TxtMsg", "followed", 1690000000001));
  EXPECT_GT(heard_.messages.back().messageId, 0);
  Push("s_msg", bodies_.Down("mp2", 8, "", "KV:TxtMsg", "stranger", 1690000000002));
  EXPECT_EQ(heard_.messages.back().messageId, 0);
  transport_.TimeOutAll();
}

}  // namespace
}  // namespace KovoCloud
