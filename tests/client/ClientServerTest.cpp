// The client core end to end: the real transport against the loopback Kmtp
// server, a real store in a temporary home, the worker thread running.
// Sleeping is shortened through the core's sleep seam and time-outs are
// reached by moving the core's clock, so nothing waits for real seconds.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "core/client/CCommand.h"
#include "core/client/ClientCodes.h"
#include "core/client/KovoCloudApi.h"
#include "core/transport/CWork.h"
#include "core/transport/KmtpProtocol.h"
#include "core/transport/TransportCodes.h"
#include "tests/client/LoopbackFixture.h"

namespace KovoCloud {
namespace {

using KovoTest::KmtpTestServer;
using testing::BodyBuilder;
using testing::DropUntilChannelEnds;
using testing::Eventually;

std::vector<uint8_t> Vec(const std::string& s) { return {s.begin(), s.end()}; }

class ClientServerTest : public testing::LoopbackClientTest {
 protected:
  void SetUp() override {
    StartLoopback("e2e");
    token_ = "token-" + me_;
  }

  void TearDown() override {
    Disconnect();
    StopLoopback();
  }

  // Signs out (or disconnects for `reason`) and waits until the channel has
  // ended and every request it held has been answered; the server closes
  // the connection as a real one does after DISCONNECT.
  void Disconnect(int32_t reason = 4) {
    client_->Disconnect(reason);
    EXPECT_TRUE(DropUntilChannelEnds(server_));
    EXPECT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
  }
  // Queries of one method the server received.
  size_t Queries(const std::string& method) {
    size_t n = 0;
    for (const auto& p : server_.PacketsOfType(KMTP_QUERY)) n += p.topic == method;
    return n;
  }
  // Connects and waits until the worker's first pull has been answered.
  void ConnectAndSettle() {
    client_->Connect(token_.c_str(), &heard_);
    ASSERT_TRUE(heard_.WaitFor([this] { return !heard_.connectAcks.empty(); }));
    ASSERT_EQ(heard_.connectAcks[0], std::make_pair(0, me_));
    ASSERT_TRUE(Eventually([this] { return Queries("pullMsg") >= 1 && !client_->IsPulling(); }));
    ASSERT_TRUE(Eventually([this] { return client_->AccountsLoaded(); }));
  }
  // A pull answer of `count` messages from "peer", oldest first.
  std::string ManyMessages(int count, int64_t syncTime) {
    std::vector<std::pair<std::string, int64_t>> messages;
    for (int i = 0; i < count; ++i) messages.emplace_back("m" + std::to_string(i), 1690000000000 + i);
    return bodies_.Pull(syncTime, messages, 1, "", "peer");
  }
  // Starts a pull of `count` messages and holds its deliveries in the pause
  // after the first one.
  void StartHeldPull(int count) {
    Script("pullMsg", ManyMessages(count, 1690000099999));
    gate_->Close();
    ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(1, 1690000050000))));
    ASSERT_TRUE(gate_->WaitHeld());
    ASSERT_EQ(heard_.messages.size(), 1u);
  }
  // What the message listener heard: each message's content and count left.
  std::vector<std::pair<std::string, int32_t>> Heard() {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    std::vector<std::pair<std::string, int32_t>> heard;
    for (const auto& m : heard_.messages) heard.emplace_back(m.content, m.left);
    return heard;
  }
  // What a pull answer of `names`, delivered whole, is heard as.
  static std::vector<std::pair<std::string, int32_t>> Whole(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, int32_t>> heard;
    for (size_t i = 0; i < names.size(); ++i) {
      heard.emplace_back(names[i], static_cast<int32_t>(names.size() - 1 - i));
    }
    return heard;
  }
  // The server closes the connection, as a network that fails does; the
  // client counts itself offline.
  void DropConnection() {
    server_.Drop();
    ASSERT_TRUE(Eventually([this] { return !client_->IsConnected(); }));
  }
  // Sends a message and waits for its acknowledgement: the `n`th one.
  void SendAndWaitAck(size_t n) {
    client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{}", nullptr, nullptr, 0, &heard_);
    ASSERT_TRUE(heard_.WaitFor([&] { return heard_.acks.size() >= n; }));
    EXPECT_EQ(heard_.acks[n - 1], 0);
  }
  size_t StoredCount(const char* targetId) {
    CMessageRecord* records = nullptr;
    int32_t count = 0;
    CMessageDatabase::GetInstance()->GetHistoricalMessage(targetId, 1, "", -1, 100000, &records,
                                                         &count);
    delete[] records;
    return static_cast<size_t>(count);
  }
  int64_t SyncTime() {
    int64_t t = -1;
    CMessageDatabase::GetInstance()->GetSyncTime(&t);
    return t;
  }
  int32_t StoredStatus(int64_t messageId, int64_t* sentTime) {
    CMessageRecord* records = nullptr;
    int32_t count = 0;
    int32_t status = -1;
    CMessageDatabase::GetInstance()->GetHistoricalMessage("peer", 1, "", -1, 50, &records, &count);
    for (int32_t i = 0; i < count; ++i) {
      if (records[i].messageId == messageId) {
        status = records[i].sentStatus;
        *sentTime = records[i].sentTime;
      }
    }
    delete[] records;
    return status;
  }

  // Saves `count` messages to "peer" to be sent (sending), each content
  // unique: their rows.
  std::vector<int64_t> SavedToSend(int count) {
    static int serial = 0;
    std::vector<int64_t> rows;
    for (int i = 0; i < count; ++i) {
      bool created = false;
      const std::string content = "{\"n\":" + std::to_string(++serial) + "}";
      rows.push_back(CMessageDatabase::GetInstance()->SaveMessage(
          "peer", 1, "KV:TxtMsg", me_.c_str(), content.c_str(), "", "", false, 1, 10, 0, 0, 0,
          &created));
      EXPECT_GT(rows.back(), 0);
    }
    return rows;
  }
  std::vector<int32_t> StatusesOf(const std::vector<int64_t>& rows) {
    std::vector<int32_t> read;
    int64_t sentTime = 0;
    for (int64_t row : rows) read.push_back(StoredStatus(row, &sentTime));
    return read;
  }

  std::string token_;
};

TEST_F(ClientServerTest, FreshConnectLogsInPullsAndLoadsAccounts) {
  client_->Connect(token_.c_str(), &heard_);
  EXPECT_EQ(client_->GetUserId(), "");  // nothing stored for this token yet
  ASSERT_TRUE(heard_.WaitFor([this] { return !heard_.connectAcks.empty(); }));
  EXPECT_EQ(heard_.connectAcks[0], std::make_pair(0, me_));
  // The listener hears the answer just before the client counts itself
  // connected, on the channel's thread.
  EXPECT_TRUE(Eventually([this] { return client_->IsConnected(); }));
  EXPECT_EQ(client_->GetUserId(), me_);
  // The worker pulls missed messages right after the connect, and the
  // account list is downloaded.
  EXPECT_TRUE(server_.WaitFor([](const std::vector<KmtpTestServer::Packet>& packets) {
    bool pull = false, accounts = false;
    for (const auto& p : packets) {
      pull |= p.type == KMTP_QUERY && p.topic == "pullMsg";
      accounts |= p.type == KMTP_QUERY && p.topic == "pullMp";
    }
    return pull && accounts;
  }));
  EXPECT_TRUE(Eventually([this] { return client_->AccountsLoaded(); }));
  const auto connects = server_.PacketsOfType(KMTP_CONNECT);
  ASSERT_EQ(connects.size(), 1u);
  const auto& strings = connects[0].connectStrings;
  EXPECT_NE(std::find(strings.begin(), strings.end(), "appkey"), strings.end());
  EXPECT_NE(std::find(strings.begin(), strings.end(), "device1"), strings.end());
}

TEST_F(ClientServerTest, StoredLoginOpensTheStoreBeforeTheServerAnswers) {
  ConnectAndSettle();
  Disconnect();
  server_.SetConnAckSilent(true);
  client_->Connect(token_.c_str(), &heard_);
  EXPECT_EQ(client_->GetUserId(), me_);
  EXPECT_TRUE(CMessageDatabase::GetInstance()->IsOpen());
  EXPECT_EQ(heard_.connectAcks.size(), 1u);  // the second connect is not answered yet
}

// A login's listener hears its success once the client counts itself
// connected: a message it saves to send from the call reads sending, and
// its send goes out and reads sent once answered; for a fresh login, a
// stored one and the same user's again with the connection kept.
TEST_F(ClientServerTest, ALoginsListenerFindsTheClientConnectedAndWhatItSendsGoesOut) {
  struct OnSuccess : ConnectAckListener {
    void OnConnectAck(int32_t status, const char*) override { on(status); }
    std::function<void(int32_t)> on;
  };
  const struct {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"a fresh login", [] {}},
      {"a stored login", [this] { Disconnect(); }},
      {"the same login again", [] {}},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const std::string content = "{\"content\":\"first " + std::to_string(++serial) + "\"}";
    std::mutex mutex;
    std::optional<int32_t> status;
    bool connected = false;
    int64_t row = 0;
    int32_t saved = -1;
    OnSuccess listener;
    listener.on = [&](int32_t answer) {
      std::lock_guard<std::mutex> lock(mutex);
      connected = client_->IsConnected();
      row = SaveMessage("peer", 1, "KV:TxtMsg", me_.c_str(), content.c_str(), nullptr, nullptr);
      int64_t sentTime = 0;
      saved = StoredStatus(row, &sentTime);
      SendMessage("peer", 1, 3, "KV:TxtMsg", content.c_str(), nullptr, nullptr, row, &heard_);
      status = answer;
    };
    const size_t acks = heard_.acks.size();
    client_->Connect(token_.c_str(), &listener);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return status.has_value();
    }));
    ASSERT_TRUE(heard_.WaitFor([&] { return heard_.acks.size() == acks + 1; }));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(connected);
    ASSERT_GT(row, 0);
    EXPECT_EQ(saved, 10);
    EXPECT_EQ(heard_.acks[acks], 0);
    int64_t sentTime = 0;
    EXPECT_EQ(StoredStatus(row, &sentTime), 30);
  }
}

TEST_F(ClientServerTest, RefusedLoginsReportTheServerCode) {
  const std::pair<uint16_t, int32_t> refusals[] = {{4, 31004}, {2, 31002}, {9, 31009}};
  for (const auto& [status, code] : refusals) {
    heard_.connectAcks.clear();
    server_.SetConnAck(status, "");
    client_->Connect(token_.c_str(), &heard_);
    ASSERT_TRUE(heard_.WaitFor([this] { return !heard_.connectAcks.empty(); }));
    EXPECT_EQ(heard_.connectAcks[0].first, code) << status;
    EXPECT_FALSE(client_->IsConnected());
    Disconnect();
  }
}

// A signed-in user's token is refreshed, and the new login is ended without
// a CONNACK of the table, or not at all: its listener hears one failure,
// and the messages the user sent meanwhile, which waited for that login
// reading "sending", are refused and read failed, at the latest once the
// login's own time-out has passed.
TEST_F(ClientServerTest, ALoginEndedWithoutAnAnswerEndsTheSendsWaitingForIt) {
  using Mode = KmtpTestServer::NaviMode;
  struct Case {
    const char* what;
    std::function<void()> end;  // ends the login, its CONNECT sent (unless silent navigation)
    int32_t heard;              // by the connect listener
    bool lookupHangs = false;
  };
  const auto timeOut = [this] { offset_ += 10 * 1000; };
  const Case cases[] = {
      {"the server never answers", timeOut, 31000},
      {"a DISCONNECT of reason 1 before the CONNACK", [this] { server_.SendDisconnect(1); }, 31010},
      {"a DISCONNECT of reason 2 before the CONNACK", [this] { server_.SendDisconnect(2); }, 31011},
      {"a DISCONNECT of another reason, then the close",
       [this] {
         server_.SendDisconnect(3);
         server_.Drop();
       },
       30011},
      {"a CONNACK status outside the table",
       [&] {
         server_.SendConnAck(12, "");
         timeOut();
       },
       31000},
      {"a dropped connection", [this] { server_.Drop(); }, 30011},
      {"a navigation lookup that never answers", timeOut, 0, true},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(heard_.mutex);
      heard_.connectAcks.clear();
    }
    server_.SetConnAckSilent(false);
    ConnectAndSettle();
    const std::vector<int64_t> rows = SavedToSend(2);
    const auto statuses = [&] { return StatusesOf(rows); };
    server_.SetConnAckSilent(true);
    if (c.lookupHangs) server_.SetNaviMode(Mode::kSilent);
    const size_t connects = server_.PacketsOfType(KMTP_CONNECT).size();
    const size_t lookups = server_.NaviRequests().size();
    testing::RecordingListeners login, sends;
    const auto heardLogin = [&] {
      std::lock_guard<std::mutex> lock(login.mutex);
      return login.connectAcks;
    };
    const auto acks = [&] {
      std::lock_guard<std::mutex> lock(sends.mutex);
      return sends.acks;
    };
    client_->Connect((token_ + "-refreshed-" + std::to_string(++serial)).c_str(), &login);
    if (c.lookupHangs) {
      ASSERT_TRUE(server_.WaitForNaviRequests(lookups + 1));
    } else {
      ASSERT_TRUE(server_.WaitForPackets(KMTP_CONNECT, connects + 1));
    }
    for (int64_t row : rows) {
      client_->SendMessage("peer", 1, 3, "KV:TxtMsg", "{}", nullptr, nullptr, row, &sends,
                           me_.c_str());
    }
    EXPECT_EQ(statuses(), std::vector<int32_t>(rows.size(), 10));
    EXPECT_TRUE(acks().empty());

    c.end();
    ASSERT_TRUE(sends.WaitFor([&] { return sends.acks.size() >= rows.size(); }));
    EXPECT_TRUE(Eventually([&] { return client_->StoringIdle(); }));
    EXPECT_EQ(statuses(), std::vector<int32_t>(rows.size(), 20));
    if (c.lookupHangs) {
      // The login itself goes on once the lookup is answered.
      EXPECT_TRUE(heardLogin().empty());
      server_.SetNaviMode(Mode::kReply);
      server_.SetConnAckSilent(false);
      server_.AnswerHeldNavi();
    }
    ASSERT_TRUE(login.WaitFor([&] { return !login.connectAcks.empty(); }));
    Disconnect();
    // Once each, nothing more after the channel has ended.
    ASSERT_EQ(heardLogin().size(), 1u);
    EXPECT_EQ(heardLogin()[0].first, c.heard);
    EXPECT_TRUE(Eventually([&] { return client_->StoringIdle(); }));
    EXPECT_EQ(acks(), std::vector<int32_t>(rows.size(), 30001));
  }
}

// Sends waiting for a login are refused 10 s after they were made, on the
// core's own clock, however the device's clock is set meanwhile: set back,
// they are not kept waiting for the login's own end; set forward, they are
// not refused at once. The navigation lookup of the login hangs, so only
// their own time limit ends them.
TEST_F(ClientServerTest, SendsWaitingForALoginEndTenSecondsAfterTheyWereMadeWhateverTheWallClockDoes) {
  using Mode = KmtpTestServer::NaviMode;
  struct Case {
    const char* what;
    int64_t stepMs;  // of the wall clock, once the sends wait
  };
  const Case cases[] = {{"the clock set back a minute", -60 * 1000},
                        {"the clock set forward a minute", 60 * 1000}};
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(heard_.mutex);
      heard_.connectAcks.clear();
    }
    ConnectAndSettle();
    const std::vector<int64_t> rows = SavedToSend(4);
    const auto statuses = [&] { return StatusesOf(rows); };
    testing::RecordingListeners login, sends;
    const auto acks = [&] {
      std::lock_guard<std::mutex> lock(sends.mutex);
      return sends.acks;
    };
    // Each send made lets the waiting ones go that may go, on this thread.
    const auto send = [&](size_t i) {
      client_->SendMessage("peer", 1, 3, "KV:TxtMsg", "{}", nullptr, nullptr, rows[i], &sends,
                           me_.c_str());
    };
    server_.SetNaviMode(Mode::kSilent);
    const size_t lookups = server_.NaviRequests().size();
    client_->Connect((token_ + "-stepped-" + std::to_string(++serial)).c_str(), &login);
    ASSERT_TRUE(server_.WaitForNaviRequests(lookups + 1));
    send(0);
    send(1);
    wallStep_ += c.stepMs;

    offset_ += 9 * 1000;
    send(2);
    EXPECT_TRUE(Eventually([&] { return client_->StoringIdle(); }));
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(statuses(), std::vector<int32_t>(4, 10));

    offset_ += 1000;
    send(3);
    ASSERT_TRUE(sends.WaitFor([&] { return sends.acks.size() >= 2; }));
    EXPECT_TRUE(Eventually([&] { return client_->StoringIdle(); }));
    EXPECT_EQ(acks(), std::vector<int32_t>(2, 30001));
    EXPECT_EQ(statuses(), (std::vector<int32_t>{20, 20, 10, 10}));
    {
      // Refused by their own time limit, not by the end of the login.
      std::lock_guard<std::mutex> lock(login.mutex);
      EXPECT_TRUE(login.connectAcks.empty());
    }

    // The login goes on once the lookup is answered, and the two sends made
    // since go out.
    server_.SetNaviMode(Mode::kReply);
    server_.AnswerHeldNavi();
    ASSERT_TRUE(login.WaitFor([&] { return !login.connectAcks.empty(); }));
    ASSERT_TRUE(sends.WaitFor([&] { return sends.acks.size() >= 4; }));
    EXPECT_TRUE(Eventually([&] { return client_->StoringIdle(); }));
    EXPECT_EQ(acks(), (std::vector<int32_t>{30001, 30001, 0, 0}));
    EXPECT_EQ(statuses(), (std::vector<int32_t>{20, 20, 30, 30}));
    Disconnect();
    wallStep_ = 0;
  }
}

TEST_F(ClientServerTest, SendIsAcknowledgedOrTimesOut) {
  ConnectAndSettle();
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  bool created = false;
  const int64_t acked = db->SaveMessage("peer", 1, "KV:TxtMsg", me_.c_str(), "{\"a\":1}", "", "",
                                        false, 1, 10, 0, 0, 0, &created);
  client_->SendMessage("peer", 1, 3, "KV:TxtMsg", "{\"a\":1}", nullptr, nullptr, acked, &heard_);
  ASSERT_TRUE(heard_.WaitFor([this] { return heard_.acks.size() == 1; }));
  EXPECT_EQ(heard_.acks[0], 0);
  int64_t sentTime = 0;
  EXPECT_EQ(StoredStatus(acked, &sentTime), 30);
  EXPECT_EQ(sentTime, 1700000000007);  // the server's seconds and milliseconds

  KmtpTestServer::Answer silent;
  silent.silent = true;
  server_.AnswerPublish("ppMsgN", silent);
  const int64_t lost = db->SaveMessage("peer", 1, "KV:TxtMsg", me_.c_str(), "{\"a\":2}", "", "",
                                       false, 1, 10, 0, 0, 0, &created);
  client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"a\":2}", nullptr, nullptr, lost, &heard_);
  ASSERT_TRUE(server_.WaitFor([](const std::vector<KmtpTestServer::Packet>& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.topic == "ppMsgN"; });
  }));
  offset_ += 31 * 1000;  // past the acknowledgement time limit
  ASSERT_TRUE(heard_.WaitFor([this] { return heard_.acks.size() == 2; }));
  EXPECT_EQ(heard_.acks[1], 30003);
  EXPECT_EQ(StoredStatus(lost, &sentTime), 20);
}

TEST_F(ClientServerTest, TopicAndQosFollowCategoryAndTransferType) {
  ConnectAndSettle();
  struct Case { int32_t category; int32_t transfer; const char* topic; int qos; };
  const Case cases[] = {{1, 1, "ppMsgS", 0}, {1, 2, "ppMsgN", 1}, {3, 3, "pgMsgP", 1},
                        {4, 1, "chatMsg", 1}, {7, 1, "pmcMsgN", 1}, {8, 3, "pmpMsgN", 1},
                        {9, 1, "ppMsgS", 0}};
  size_t expectedAcks = 0;
  for (const Case& c : cases) {
    client_->SendMessage("peer", c.category, c.transfer, "KV:TxtMsg", "{}", nullptr, nullptr, 0,
                         &heard_);
    ++expectedAcks;
    ASSERT_TRUE(heard_.WaitFor([&] { return heard_.acks.size() == expectedAcks; })) << c.topic;
  }
  const auto publishes = server_.PacketsOfType(KMTP_PUBLISH);
  ASSERT_EQ(publishes.size(), std::size(cases));
  for (size_t i = 0; i < publishes.size(); ++i) {
    EXPECT_EQ(publishes[i].topic, cases[i].topic);
    EXPECT_EQ(publishes[i].qos, cases[i].qos) << cases[i].topic;
    EXPECT_EQ(publishes[i].targetId, "peer");
    CProtoMessage body = bodies_.Parse("UpStreamMessage", std::string(publishes[i].payload.begin(),
                                                                      publishes[i].payload.end()));
    EXPECT_EQ(body.GetText("classname"), "KV:TxtMsg");
    EXPECT_EQ(body.GetInt("sessionId"), 3);
  }
}

TEST_F(ClientServerTest, PushedMessageIsStoredAndReportedOnce) {
  ConnectAndSettle();
  const std::string message = bodies_.Down("peer", 1, "", "KV:TxtMsg", "{\"n\":1}", 1690000000001);
  ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Vec(message)));
  ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Vec(message), 2));  // a duplicate
  ASSERT_TRUE(server_.PushPublish(
      1, "s_msg", "", Vec(bodies_.Down("peer", 1, "", "KV:TxtMsg", "{\"n\":2}", 1690000000002)), 3));
  ASSERT_TRUE(heard_.WaitFor([this] {
    return !heard_.messages.empty() && heard_.messages.back().content == "{\"n\":2}";
  }));
  ASSERT_EQ(heard_.messages.size(), 2u);
  EXPECT_EQ(heard_.messages[0].content, "{\"n\":1}");
  EXPECT_EQ(heard_.messages[0].left, 0);
  EXPECT_TRUE(heard_.messages[0].direction);
  CMessageRecord* records = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(CMessageDatabase::GetInstance()->GetHistoricalMessage("peer", 1, "", -1, 10,
                                                                   &records, &count));
  EXPECT_EQ(count, 2);
  delete[] records;
}

// What the message listener throws is its own fault: the next message is
// delivered all the same.
TEST_F(ClientServerTest, AMessageListenerThatThrowsHearsTheNextMessageAllTheSame) {
  struct Throwing : testing::RecordingListeners {
    void OnReceived(const CMessageRecord* m, int32_t left) override {
      RecordingListeners::OnReceived(m, left);
      throw std::runtime_error("a listener's fault");
    }
  } throwing;
  ConnectAndSettle();
  client_->SetMessageListener(&throwing);
  for (int n = 1; n <= 2; ++n) {
    const std::string content = "{\"n\":" + std::to_string(n) + "}";
    ASSERT_TRUE(server_.PushPublish(
        1, "s_msg", "", Vec(bodies_.Down("peer", 1, "", "KV:TxtMsg", content, 1690000000000 + n)),
        static_cast<uint16_t>(n)));
  }
  EXPECT_TRUE(throwing.WaitFor([&] { return throwing.messages.size() == 2; }));
  EXPECT_TRUE(Eventually([this] { return client_->DeliveriesIdle(); }));
  client_->SetMessageListener(&heard_);
}

TEST_F(ClientServerTest, NotificationPullsSeveralMessagesWithCountsLeft) {
  ConnectAndSettle();
  ASSERT_TRUE(server_.PushPublish(
      1, "s_msg", "", Vec(bodies_.Down("peer", 1, "", "KV:TxtMsg", "old", 1690000000000))));
  ASSERT_TRUE(heard_.WaitFor([this] { return heard_.messages.size() == 1; }));

  Script("pullMsg", bodies_.Pull(1690000000900,
                                 {{"m1", 1690000000101}, {"old", 1690000000000},
                                  {"m2", 1690000000102}, {"m3", 1690000000103}},
                                 1, "", "peer"));
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(1, 1690000000500))));
  ASSERT_TRUE(heard_.WaitFor([this] { return heard_.messages.size() == 4; }));
  EXPECT_EQ(heard_.messages[1].content, "m1");
  EXPECT_EQ(heard_.messages[1].left, 2);
  EXPECT_EQ(heard_.messages[2].left, 1);
  EXPECT_EQ(heard_.messages[3].content, "m3");
  EXPECT_EQ(heard_.messages[3].left, 0);
  EXPECT_TRUE(Eventually([this] { return SyncTime() == 1690000000900 && !client_->IsPulling(); }));
}

TEST_F(ClientServerTest, ChatRoomNotificationPullsTheRoom) {
  ConnectAndSettle();
  client_->SetChatRoomId("room7");
  Script("chrmPull",
         bodies_.Pull(5, {{"r1", 1690000000001}, {"r2", 1690000000002}}, 4, "room7", "peer"));
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(2, 1690000000000, "room7"))));
  ASSERT_TRUE(heard_.WaitFor([this] { return heard_.messages.size() == 2; }));
  EXPECT_EQ(heard_.messages[0].targetId, "room7");
  EXPECT_EQ(heard_.messages[0].categoryId, 4);
  EXPECT_EQ(heard_.messages[0].left, 1);
  EXPECT_EQ(heard_.messages[1].left, 0);
  bool sentToRoom = false;
  for (const auto& p : server_.PacketsOfType(KMTP_QUERY)) {
    if (p.topic == "chrmPull") sentToRoom = p.targetId == "room7";
  }
  EXPECT_TRUE(sentToRoom);
  EXPECT_TRUE(Eventually([this] { return client_->GetChatCommandCount() == 0; }));
}

// A large pull is delivered 10 ms apart off the channel's thread: while its
// deliveries are held after the first one, the connection goes on serving
// acknowledgements, query answers, pings and received publishes.
TEST_F(ClientServerTest, LargePullKeepsTheConnectionServing) {
  ConnectAndSettle();
  constexpr int kCount = 2000;
  StartHeldPull(kCount);

  SendAndWaitAck(1);
  // A query answer: the account list, downloaded anew.
  client_->SetAccountsLoaded(false);
  client_->DownloadAccounts();
  ASSERT_TRUE(Eventually([this] { return client_->AccountsLoaded(); }));
  // A ping answer: it is read before the acknowledgement that follows it on
  // the stream, so 25 silent seconds later the ping has not timed out.
  client_->EnvironmentChangeNotify(105, nullptr, 0, &heard_);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_PINGREQ, 1));
  SendAndWaitAck(2);
  offset_ += 25 * 1000;
  SendAndWaitAck(3);
  SendAndWaitAck(4);  // the pass that read the third one checked the ping
  // A received publish is acknowledged and stored at once; its delivery
  // follows the pull's.
  ASSERT_TRUE(server_.PushPublish(
      1, "s_msg", "", Vec(bodies_.Down("peer", 1, "", "KV:TxtMsg", "pushed", 1690000100000)), 99));
  ASSERT_TRUE(server_.WaitFor([](const std::vector<KmtpTestServer::Packet>& packets) {
    return std::any_of(packets.begin(), packets.end(),
                       [](const auto& p) { return p.type == KMTP_PUBACK && p.messageId == 99; });
  }));
  EXPECT_TRUE(Eventually([this] { return StoredCount("peer") == kCount + 1u; }));
  EXPECT_EQ(heard_.messages.size(), 1u);  // all of it while the pull was held
  EXPECT_TRUE(client_->IsPulling());
  EXPECT_TRUE(client_->IsConnected());
  for (const auto& [code, text] : heard_.exceptions) EXPECT_NE(code, 30013) << text;

  gate_->Open();
  ASSERT_TRUE(heard_.WaitFor([&] { return heard_.messages.size() == kCount + 1u; },
                             std::chrono::seconds(60)));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(heard_.messages[i].content, "m" + std::to_string(i));
    ASSERT_EQ(heard_.messages[i].left, kCount - 1 - i);
  }
  EXPECT_EQ(heard_.messages[kCount].content, "pushed");
  EXPECT_EQ(heard_.messages[kCount].left, 0);
  EXPECT_EQ(gate_->Pauses(), kCount);  // one pause after each pulled message
  EXPECT_TRUE(Eventually([this] { return !client_->IsPulling() && client_->DeliveriesIdle(); }));
  EXPECT_EQ(SyncTime(), 1690000099999);
  EXPECT_EQ(heard_.messages.size(), kCount + 1u);
}

// Signing out in the middle of a pull's deliveries ends them; a disconnect
// that keeps push leaves the user signed in, and the rest is heard, and so
// does the sign-out of this device for the same user's re-login (a new push
// device token), through the login that follows. The server hears the
// code all the same; the channel is freed meanwhile and nothing of it is
// touched afterwards.
struct DisconnectDuringDeliveries {
  const char* name;
  int32_t reason;
  bool relogin;  // DisconnectForRelogin, then the same user's login
  size_t heard;  // of the 50 messages
};

class DisconnectDuringDeliveriesTest
    : public ClientServerTest,
      public ::testing::WithParamInterface<DisconnectDuringDeliveries> {};

TEST_P(DisconnectDuringDeliveriesTest, OnlySigningOutEndsThem) {
  const DisconnectDuringDeliveries& c = GetParam();
  constexpr int kCount = 50;
  ConnectAndSettle();
  StartHeldPull(kCount);
  if (c.relogin) {
    client_->DisconnectForRelogin(c.reason);
  } else {
    client_->Disconnect(c.reason);
  }
  // Heard by the server before it closes the connection.
  ASSERT_TRUE(server_.WaitForPackets(KMTP_DISCONNECT, 1));
  EXPECT_EQ(server_.PacketsOfType(KMTP_DISCONNECT)[0].messageId, c.reason);
  EXPECT_TRUE(DropUntilChannelEnds(server_));
  EXPECT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
  if (c.relogin) {
    client_->Connect(token_.c_str(), &heard_);
    ASSERT_TRUE(heard_.WaitFor([this] { return heard_.connectAcks.size() == 2; }));
    EXPECT_EQ(heard_.connectAcks[1], std::make_pair(0, me_));
  }
  gate_->Open();
  EXPECT_TRUE(Eventually([this] { return client_->DeliveriesIdle(); }));
  std::vector<std::pair<std::string, int32_t>> expected;
  for (size_t i = 0; i < c.heard; ++i) {
    expected.emplace_back("m" + std::to_string(i), kCount - 1 - static_cast<int32_t>(i));
  }
  EXPECT_EQ(Heard(), expected);
  EXPECT_EQ(StoredCount("peer"), 50u);  // stored all the same
}

INSTANTIATE_TEST_SUITE_P(
    SigningOutOrKeepingPush, DisconnectDuringDeliveriesTest,
    ::testing::Values(DisconnectDuringDeliveries{"SigningOut", 4, false, 1},
                      DisconnectDuringDeliveries{"KeepingPush", 2, false, 50},
                      DisconnectDuringDeliveries{"SigningOutForARelogin", 4, true, 50}),
    [](const ::testing::TestParamInfo<DisconnectDuringDeliveries>& info) {
      return std::string(info.param.name);
    });

// A drop leaves a stored pull answer's deliveries going, but another user
// signing in ends them: none of the first user's messages is heard after
// the switch, and the second user's own pull comes through.
TEST_F(ClientServerTest, AnotherUsersLoginEndsTheFirstUsersDeliveriesAndBringsTheirOwn) {
  ConnectAndSettle();
  const int pauses = gate_->Pauses();
  StartHeldPull(50);  // "m0" heard, held in the pause after it
  DropConnection();
  gate_->OpenUntil(pauses + 5);
  ASSERT_TRUE(gate_->WaitHeldAt(pauses + 6));  // after "m5"

  const std::string other = me_ + "b";
  server_.SetConnAck(0, other);
  Script("pullMsg", bodies_.Pull(1690000299999, {{"b0", 1690000200000}, {"b1", 1690000200001}},
                                 1, "", "peer2"));
  const std::string otherToken = "token-" + other;
  client_->Connect(otherToken.c_str(), &heard_);
  ASSERT_TRUE(heard_.WaitFor([this] { return heard_.connectAcks.size() == 2; }));
  EXPECT_EQ(heard_.connectAcks[1], std::make_pair(0, other));
  ASSERT_TRUE(Eventually([this] { return Queries("pullMsg") >= 3 && StoredCount("peer2") == 2; }));
  gate_->Open();
  ASSERT_TRUE(heard_.WaitFor([this] { return heard_.messages.size() >= 8; }));
  EXPECT_TRUE(Eventually([this] { return client_->DeliveriesIdle() && !client_->IsPulling(); }));
  std::vector<std::pair<std::string, int32_t>> expected;
  for (int i = 0; i <= 5; ++i) expected.emplace_back("m" + std::to_string(i), 49 - i);
  for (const auto& heard : Whole({"b0", "b1"})) expected.push_back(heard);
  EXPECT_EQ(Heard(), expected);
}

// The connection drops while a stored pull answer is being delivered: each
// of its messages is still heard once, in order, with its count left,
// whether the app stays offline or connects again; the new connection's own
// pull comes after them, and the old pull's end does not end it.
class DroppedPullTest : public ClientServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DroppedPullTest, AStoredPullAnswerIsHeardWholeThroughADrop) {
  const bool reconnect = GetParam();
  constexpr int kCount = 50;
  ConnectAndSettle();
  const int pauses = gate_->Pauses();
  StartHeldPull(kCount);
  DropConnection();
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) names.push_back("m" + std::to_string(i));
  std::vector<std::pair<std::string, int32_t>> expected = Whole(names);
  if (reconnect) {
    Script("pullMsg", bodies_.Pull(1690000199999, {{"n0", 1690000100000}, {"n1", 1690000100001}},
                                   1, "", "peer"));
    client_->Connect(token_.c_str(), &heard_);
    ASSERT_TRUE(heard_.WaitFor([this] { return heard_.connectAcks.size() == 2; }));
    EXPECT_EQ(heard_.connectAcks[1], std::make_pair(0, me_));
    ASSERT_TRUE(Eventually([this] { return StoredCount("peer") == kCount + 2u; }));
    // The old pull has delivered its last message and ended; the new one's
    // first is held.
    gate_->OpenUntil(pauses + kCount);
    ASSERT_TRUE(gate_->WaitHeldAt(pauses + kCount + 1));
    EXPECT_TRUE(client_->IsPulling());
    EXPECT_EQ(Queries("pullMsg"), 3u);
    for (const auto& heard : Whole({"n0", "n1"})) expected.push_back(heard);
  }
  gate_->Open();
  ASSERT_TRUE(heard_.WaitFor([&] { return heard_.messages.size() >= expected.size(); }));
  EXPECT_TRUE(Eventually([this] { return client_->DeliveriesIdle() && !client_->IsPulling(); }));
  EXPECT_EQ(Heard(), expected);
  EXPECT_EQ(client_->IsConnected(), reconnect);
}

INSTANTIATE_TEST_SUITE_P(OfflineOrConnectingAgain, DroppedPullTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ConnectingAgain" : "StayingOffline";
                         });

// An app that connects again with the same token the moment it hears the
// connection dropped (from inside the status call, or on a thread it starts
// and waits for) while the channel is still young gets a connection of its
// own: the connect is answered only once a new CONNECT has gone out, the
// new login pulls, and the old channel's drop leaves it connected.
TEST_F(ClientServerTest, AConnectMadeAsTheDropIsHeardGetsANewConnection) {
  class RedialOnDrop : public ExceptionListener {
   public:
    RedialOnDrop(KCloudClient& client, std::string token, bool onAThread)
        : client_(client), token_(std::move(token)), onAThread_(onAThread) {}
    void OnConnectException(int32_t code, const char*) override {
      if (code != TransportCode::kSocketDisconnect || redialed_.exchange(true)) return;
      const auto redial = [this] { client_.Connect(token_.c_str(), &acks); };
      if (onAThread_) {
        std::thread(redial).join();
      } else {
        redial();
      }
    }
    testing::RecordingListeners acks;

   private:
    KCloudClient& client_;
    const std::string token_;
    const bool onAThread_;
    std::atomic<bool> redialed_{false};
  };
  for (const bool onAThread : {false, true}) {
    SCOPED_TRACE(onAThread ? "on a thread it waits for" : "inside the status call");
    heard_.connectAcks.clear();
    ConnectAndSettle();
    const size_t connects = server_.PacketsOfType(KMTP_CONNECT).size();
    const size_t pulls = Queries("pullMsg");
    RedialOnDrop redial(*client_, token_, onAThread);
    client_->SetExceptionListener(&redial);
    server_.Drop();
    ASSERT_TRUE(redial.acks.WaitFor([&] { return !redial.acks.connectAcks.empty(); }));
    EXPECT_EQ(redial.acks.connectAcks[0], std::make_pair(0, me_));
    EXPECT_EQ(server_.PacketsOfType(KMTP_CONNECT).size(), connects + 1);
    EXPECT_TRUE(Eventually([&] { return Queries("pullMsg") > pulls && !client_->IsPulling(); }));
    EXPECT_TRUE(client_->IsConnected());
    client_->SetExceptionListener(&heard_);
    Disconnect();
  }
}

// Joining or leaving a room cancels its pulls: deliveries already queued stop
// at the cancel.
TEST_F(ClientServerTest, ChatRoomCancelStopsQueuedDeliveries) {
  ConnectAndSettle();
  client_->SetChatRoomId("room7");
  Script("chrmPull", bodies_.Pull(5, {{"r1", 1690000000001}, {"r2", 1690000000002},
                                      {"r3", 1690000000003}}, 4, "room7", "peer"));
  gate_->Close();
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(2, 1690000000000, "room7"))));
  ASSERT_TRUE(gate_->WaitHeld());
  client_->CancelChatCommand();
  gate_->Open();
  EXPECT_TRUE(Eventually([this] { return client_->DeliveriesIdle(); }));
  ASSERT_EQ(heard_.messages.size(), 1u);
  EXPECT_EQ(heard_.messages[0].content, "r1");
  EXPECT_EQ(heard_.messages[0].left, 2);
}

}  // namespace
}  // namespace KovoCloud
