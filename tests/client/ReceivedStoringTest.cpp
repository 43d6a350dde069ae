// Received messages stored in batches on the storing thread, end to end:
// the real transport against the loopback Kmtp server, a real store whose
// file system a test can make full or read-only, and a hold that keeps the
// storing thread inside its transaction: what is acknowledged when, what a
// store that cannot be written does, and what the connection still serves
// while a large pull is being stored.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/client/CCommand.h"
#include "core/client/ClientCodes.h"
#include "core/client/ClientTransport.h"
#include "core/transport/KmtpProtocol.h"
#include "tests/client/ApiListeners.h"
#include "tests/client/LoopbackFixture.h"
#include "tests/support/FaultySqliteVfs.h"
#include "tests/support/SpawnArguments.h"

namespace KovoCloud {
namespace {

using KovoTest::FaultySqliteVfs;
using KovoTest::ScopedSqliteFault;
using testing::DropUntilChannelEnds;
using testing::Eventually;

std::vector<uint8_t> Vec(const std::string& s) { return {s.begin(), s.end()}; }

// Holds whichever thread runs a statement inside a transaction of the store
// (the storing thread) until opened; armed on the store's connection. The
// handle is touched only under the store's lock: another thread (a sign-in
// of another user) may close it as soon as the hold opens.
class TransactionHold {
 public:
  void Arm() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
      open_ = false;
    }
    Install(&Progress, this);
  }
  // Opens first: the thread held inside the transaction keeps the lock.
  void Disarm() {
    Open();
    Install(nullptr, nullptr);
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  static void Install(int (*progress)(void*), void* self) {
    CMessageDatabase* db = CMessageDatabase::GetInstance();
    HeldLock hold(db->GetMutex());
    if (db->GetHandle() != nullptr) {
      sqlite3_progress_handler(db->GetHandle(), progress != nullptr ? 50 : 0, progress, self);
    }
  }
  static int Progress(void* self) {
    auto* hold = static_cast<TransactionHold*>(self);
    if (sqlite3_get_autocommit(CMessageDatabase::GetInstance()->GetHandle()) != 0) return 0;
    std::unique_lock<std::mutex> lock(hold->mutex_);
    hold->held_ = true;
    hold->changed_.notify_all();
    hold->changed_.wait_for(lock, std::chrono::seconds(60), [hold] { return hold->open_; });
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

class BizRecorder : public BizAckListener {
 public:
  void OnAck(int32_t status, int32_t value) override {
    std::lock_guard<std::mutex> lock(mutex);
    answers.emplace_back(status, value);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size();
  }
  std::mutex mutex;
  std::vector<std::pair<int32_t, int32_t>> answers;
};

class ReceivedStoringTest : public testing::LoopbackClientTest {
 protected:
  void SetUp() override {
    FaultySqliteVfs::Install();
    StartLoopback("full");
  }
  void TearDown() override {
    FaultySqliteVfs::Set(FaultySqliteVfs::Fault::kNone);
    hold_.Disarm();
    client_->Disconnect(4);
    EXPECT_TRUE(DropUntilChannelEnds(server_));
    EXPECT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
    StopLoopback();
  }

  // Connects as `user` (the server's CONNACK names it; default: me_).
  void Connect(const std::string& user = "") {
    const std::string who = user.empty() ? me_ : user;
    server_.SetConnAck(0, who);
    const size_t before = ConnectAcks();
    client_->Connect(("token-" + who).c_str(), &heard_);
    ASSERT_TRUE(heard_.WaitFor([&] { return heard_.connectAcks.size() > before; }));
  }
  // Connects and waits until the account list and the worker's first pull
  // have been answered, and with them everything the connection's thread
  // writes after a login.
  void ConnectAndSettle(const std::string& user = "") {
    const size_t pulled = PullsAsked();
    Connect(user);
    ASSERT_EQ(heard_.connectAcks.back(), std::make_pair(0, user.empty() ? me_ : user));
    ASSERT_TRUE(Eventually([&] {
      return client_->AccountsLoaded() && PullsAsked() > pulled && !client_->IsPulling();
    }));
  }
  size_t PullsAsked() {
    size_t n = 0;
    for (const auto& p : server_.PacketsOfType(KMTP_QUERY)) n += p.topic == "pullMsg";
    return n;
  }
  size_t ConnectAcks() {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    return heard_.connectAcks.size();
  }
  size_t StoreFailures() {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    return std::count_if(heard_.exceptions.begin(), heard_.exceptions.end(),
                         [](const auto& e) { return e.first == ClientCode::kStoreUnavailable; });
  }
  std::vector<std::string> Delivered() {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    std::vector<std::string> contents;
    for (const auto& m : heard_.messages) contents.push_back(m.content);
    return contents;
  }
  std::multiset<uint16_t> PubAcks() {
    std::multiset<uint16_t> ids;
    for (const auto& p : server_.PacketsOfType(KMTP_PUBACK)) ids.insert(p.messageId);
    return ids;
  }
  // Pushes the texts as "s_msg" publishes with ids (and times) from
  // `firstId`, so a text pushed again with its id is the same message; then an
  // "s_ntf" of id 99 that needs no storing: once it is acknowledged, every
  // push before it has been through the store.
  // `status` 1 makes each carry the pull position (its time).
  void PushAndSettle(const std::vector<std::string>& texts, uint16_t firstId, int64_t status = 0) {
    const size_t before = PubAcks().count(99);
    for (size_t i = 0; i < texts.size(); ++i) {
      ASSERT_TRUE(server_.PushPublish(
          1, "s_msg", "",
          Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", texts[i], 1690000000000 + firstId + i,
                           status)),
          static_cast<uint16_t>(firstId + i)));
    }
    ASSERT_TRUE(server_.PushPublish(1, "s_ntf", "", Vec(bodies_.Notify(1, 0)), 99));
    ASSERT_TRUE(Eventually([&] { return PubAcks().count(99) > before; }));
  }

  size_t Acks() {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    return heard_.acks.size();
  }
  // The user's own text as the server echoes it from another login.
  std::vector<uint8_t> Echo(const std::string& text) {
    CProtoMessage up = bodies_.New("UpStreamMessage");
    up.SetInt("sessionId", 3);
    up.SetText("classname", "KV:TxtMsg");
    up.SetText("content", text);
    return Vec(testing::BodyBuilder::Bytes(up));
  }
  // Pushes the echo (QoS 1) and waits for its PUBACK.
  void PushEcho(const std::string& text, uint16_t id, bool redelivery = false) {
    const size_t before = PubAcks().count(id);
    ASSERT_TRUE(server_.PushPublish(1, "ppMsgP", "peer", Echo(text), id, 1700000000, redelivery));
    ASSERT_TRUE(Eventually([&] { return PubAcks().count(id) > before; }));
  }
  // Rows of the conversation with `target` (private) holding `content`.
  int RowsWith(const std::string& content, const std::string& target = "peer") {
    CMessageRecord* records = nullptr;
    int32_t count = 0;
    CMessageDatabase::GetInstance()->GetHistoricalMessage(target.c_str(), 1, "", -1, 1000, &records,
                                                          &count);
    int rows = 0;
    for (int32_t i = 0; i < count; ++i) rows += testing::TextOf(records[i].content) == content;
    delete[] records;
    return rows;
  }
  // Makes the store fail every insert of a message whose content holds
  // `marker`, on its own connection.
  void PoisonInsertsOf(const std::string& marker) {
    const std::string sql = "CREATE TEMP TRIGGER poison BEFORE INSERT ON KVT_MESSAGE WHEN "
                            "NEW.content LIKE '%" + marker + "%' BEGIN SELECT RAISE(FAIL, 'poison'); END";
    ASSERT_TRUE(CMessageDatabase::GetInstance()->ExecuteNoneQuery(sql.c_str(), true));
  }
  void Unpoison() {
    ASSERT_TRUE(CMessageDatabase::GetInstance()->ExecuteNoneQuery("DROP TRIGGER temp.poison", true));
  }

  // A message to "peer" about to be sent, saved first as the library saves
  // it (sending), or one sent earlier: its row.
  int64_t SavedToSend(const std::string& content = "{\"content\":\"out\"}",
                      int32_t status = SentStatus::kSending) {
    bool created = false;
    return CMessageDatabase::GetInstance()->SaveMessage(
        "peer", 1, "KV:TxtMsg", me_.c_str(), content.c_str(), nullptr, nullptr, false, 1, status,
        0, 0, 0, &created);
  }
  // The sent status of a stored message, read through the store.
  int32_t StoredSentStatus(int64_t messageId) {
    CMessageRecord* records = nullptr;
    int32_t count = 0;
    int32_t status = -1;
    CMessageDatabase::GetInstance()->GetHistoricalMessage("peer", 1, "", -1, 1000, &records, &count);
    for (int32_t i = 0; i < count; ++i) {
      if (records[i].messageId == messageId) status = records[i].sentStatus;
    }
    delete[] records;
    return status;
  }

  TransactionHold hold_;
};

TEST_F(ReceivedStoringTest, PushesThatCannotBeStoredAreNotAcknowledgedAndComeBackOnce) {
  ConnectAndSettle();
  const std::vector<std::string> texts = {"one", "two", "three", "four"};
  // The pushes carry the pull position; a while has passed since the pull.
  offset_ += 100 * 1000;
  const int64_t pulledAt = client_->GetLastPullTime();
  const auto position = [] {
    int64_t time = -1;
    CMessageDatabase::GetInstance()->GetSyncTime(&time);
    return time;
  };
  {
    ScopedSqliteFault full(FaultySqliteVfs::Fault::kFull);
    PushAndSettle(texts, 1, 1);
    EXPECT_EQ(PubAcks(), (std::multiset<uint16_t>{99}));
    EXPECT_TRUE(Delivered().empty());
    // One report for the whole episode, not one per message.
    EXPECT_EQ(StoreFailures(), 1u);
    // Neither the position nor the last pull time moved with what was
    // rolled back: the forced pull still comes when due.
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(client_->GetLastPullTime(), pulledAt);
  }
  // Space returns; the server sends what it still holds, and one of them
  // twice: each is stored and delivered once, and all are acknowledged.
  PushAndSettle(texts, 1, 1);
  EXPECT_EQ(position(), 1690000000004);
  // Set after the acknowledgements, once the batch is handed on.
  EXPECT_TRUE(Eventually([&] { return client_->GetLastPullTime() > pulledAt; }));
  PushAndSettle({"two"}, 2);
  ASSERT_TRUE(Eventually([&] { return Delivered().size() >= texts.size(); }));
  EXPECT_TRUE(Eventually([this] { return client_->DeliveriesIdle(); }));
  EXPECT_EQ(Delivered(), texts);
  EXPECT_EQ(PubAcks(), (std::multiset<uint16_t>{1, 2, 2, 3, 4, 99, 99, 99}));
  EXPECT_EQ(StoreFailures(), 1u);
}

TEST_F(ReceivedStoringTest, AStoreThatOpensButCannotBeWrittenAnswers33002AtConnect) {
  ConnectAndSettle();  // makes the user's store
  for (const auto fault : {FaultySqliteVfs::Fault::kReadOnly, FaultySqliteVfs::Fault::kFull}) {
    client_->Disconnect(4);
    server_.Drop();
    ASSERT_TRUE(Eventually([] { return !ChannelExistsForTesting(); }));
    CMessageDatabase::GetInstance()->Close();
    {
      ScopedSqliteFault broken(fault);
      Connect();
      EXPECT_EQ(heard_.connectAcks.back().first, ClientCode::kStoreUnavailable);
    }
    client_->Disconnect(4);
    server_.Drop();
    ASSERT_TRUE(Eventually([] { return !ChannelExistsForTesting(); }));
    // Once the file can be written again, the same login works.
    ConnectAndSettle();
  }
}

TEST_F(ReceivedStoringTest, APullThatCannotBeStoredKeepsItsPositionAndIsAskedAgain) {
  ConnectAndSettle();
  std::vector<std::pair<std::string, int64_t>> messages;
  for (int i = 0; i < 50; ++i) messages.emplace_back("p" + std::to_string(i), 1690000000000 + i);
  Script("pullMsg", bodies_.Pull(1690000099999, messages, 1, "", "peer"));
  const auto pulls = [this] { return PullsAsked(); };
  const size_t before = pulls();
  {
    ScopedSqliteFault full(FaultySqliteVfs::Fault::kFull);
    ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(1, 1690000050000))));
    ASSERT_TRUE(Eventually([&] { return StoreFailures() == 1 && !client_->IsPulling(); }));
    EXPECT_EQ(pulls(), before + 1);
  }
  int64_t position = -1;
  CMessageDatabase::GetInstance()->GetSyncTime(&position);
  EXPECT_EQ(position, 0);
  EXPECT_TRUE(Delivered().empty());

  // The next notice pulls the same answer again, and all of it is kept.
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(1, 1690000050000))));
  ASSERT_TRUE(Eventually([&] { return Delivered().size() == messages.size(); }));
  CMessageDatabase::GetInstance()->GetSyncTime(&position);
  EXPECT_EQ(position, 1690000099999);
}

TEST_F(ReceivedStoringTest, TheConnectionServesWhileAPullIsBeingStored) {
  ConnectAndSettle();
  constexpr int kCount = 500;
  std::vector<std::pair<std::string, int64_t>> messages;
  for (int i = 0; i < kCount; ++i) messages.emplace_back("m" + std::to_string(i), 1690000000000 + i);
  const int64_t sent = SavedToSend();
  ASSERT_GT(sent, 0);
  Script("pullMsg", bodies_.Pull(1690000099999, messages, 1, "", "peer"));
  hold_.Arm();
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(1, 1690000050000))));
  ASSERT_TRUE(hold_.WaitHeld());

  // A send goes out and the server accepts it while the store is held; the
  // listener hears it only once its result is stored, after the pull.
  client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"content\":\"out\"}", nullptr, nullptr,
                       sent, &heard_);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_PUBLISH, 1));
  // A query answer, and a ping answer read in time: 25 silent seconds later
  // the ping has not timed out.
  BizRecorder blacklist;
  client_->GetBlacklistStatus("peer", &blacklist);
  ASSERT_TRUE(Eventually([&] { return blacklist.Count() == 1; }));
  client_->EnvironmentChangeNotify(105, nullptr, 0, &heard_);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_PINGREQ, 1));
  offset_ += 25 * 1000;
  // A send without a stored row waits behind the first: results are heard
  // in order.
  client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{}", nullptr, nullptr, 0, &heard_);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_PUBLISH, 2));
  // Both answers have reached their commands (each ends with its answer).
  ASSERT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
  EXPECT_EQ(Acks(), 0u);
  EXPECT_TRUE(Delivered().empty());
  EXPECT_TRUE(client_->IsConnected());

  hold_.Disarm();
  ASSERT_TRUE(Eventually([this] { return Acks() == 2; }));
  // Heard only once stored: the row reads sent the moment the listener knows.
  EXPECT_EQ(StoredSentStatus(sent), SentStatus::kSent);
  {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    for (const auto& [code, text] : heard_.exceptions) EXPECT_NE(code, 30013) << text;
    EXPECT_EQ(heard_.acks, (std::vector<int32_t>{0, 0}));
  }
  ASSERT_TRUE(Eventually([&] { return Delivered().size() == kCount; }, std::chrono::seconds(60)));
}

TEST_F(ReceivedStoringTest, ASendResultWhoseBatchFailsIsWrittenOnItsOwnBeforeItIsHeard) {
  ConnectAndSettle();
  const int64_t sent = SavedToSend();
  ASSERT_GT(sent, 0);
  PoisonInsertsOf("poison");
  // The storing thread is held inside a first batch; a message that cannot
  // be stored and the send's result queue behind it, into one batch.
  hold_.Arm();
  ASSERT_TRUE(server_.PushPublish(
      1, "s_msg", "", Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", "first", 1690000000001)), 1));
  ASSERT_TRUE(hold_.WaitHeld());
  ASSERT_TRUE(server_.PushPublish(
      1, "s_msg", "", Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", "poison", 1690000000002)), 2));
  client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"content\":\"out\"}", nullptr, nullptr,
                       sent, &heard_);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_PUBLISH, 1));
  ASSERT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
  EXPECT_EQ(Acks(), 0u);
  hold_.Disarm();

  // The poisoned batch is rolled back; the result is written again on its
  // own and heard only then.
  ASSERT_TRUE(Eventually([this] { return Acks() == 1; }));
  EXPECT_EQ(StoredSentStatus(sent), SentStatus::kSent);
  ASSERT_TRUE(Eventually([this] { return client_->StoringIdle(); }));
  // Sent by then; the server may record it a moment later.
  EXPECT_TRUE(Eventually([this] { return PubAcks() == std::multiset<uint16_t>{1}; }));
  EXPECT_EQ(PubAcks(), (std::multiset<uint16_t>{1}));
  EXPECT_EQ(StoreFailures(), 1u);
  // Once it can be stored, the server's second try is kept.
  Unpoison();
  PushAndSettle({"poison"}, 2);
  ASSERT_TRUE(Eventually([this] { return Delivered().size() == 2; }));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"first", "poison"}));
}

TEST_F(ReceivedStoringTest, AnEchoIsStoredOnceWhenItsRedeliveryComesAndTwiceWhenSentTwice) {
  ConnectAndSettle();
  struct Case {
    const char* what;
    std::vector<bool> redeliveries;  // the DUP flag of each push of the same bytes
    int rows;
  };
  const Case cases[] = {
      {"the user sent the same text twice", {false, false}, 2},
      {"a redelivery of a publish never received", {true}, 1},
  };
  uint16_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = std::string("echo: ") + c.what;
    for (bool redelivery : c.redeliveries) {
      // An echo is dated by this device's clock, and one text at one time
      // is one row: each push a millisecond on, so that only the flag
      // decides.
      offset_ += 1;
      PushEcho(text, ++id, redelivery);
    }
    ASSERT_TRUE(Eventually([this] { return client_->StoringIdle(); }));
    EXPECT_EQ(RowsWith(text), c.rows);
  }

  // Stored, but the connection is lost before the PUBACK can go out.
  const std::string text = "echo: acknowledged too late";
  hold_.Arm();
  ASSERT_TRUE(server_.PushPublish(1, "ppMsgP", "peer", Echo(text), 40));
  ASSERT_TRUE(hold_.WaitHeld());
  server_.Drop();
  ASSERT_TRUE(Eventually([this] { return !client_->IsConnected(); }));
  hold_.Disarm();
  ASSERT_TRUE(Eventually([this] { return client_->StoringIdle(); }));
  EXPECT_EQ(PubAcks().count(40), 0u);
  EXPECT_EQ(RowsWith(text), 1);
  ASSERT_TRUE(DropUntilChannelEnds(server_));
  ConnectAndSettle();
  // The server sends it again, flagged: acknowledged, not stored again, not
  // handed on again.
  const size_t delivered = Delivered().size();
  PushEcho(text, 40, true);
  ASSERT_TRUE(Eventually([this] { return client_->StoringIdle() && client_->DeliveriesIdle(); }));
  EXPECT_EQ(RowsWith(text), 1);
  EXPECT_EQ(Delivered().size(), delivered);
  // The same bytes unflagged are a new message.
  offset_ += 1;
  PushEcho(text, 41);
  ASSERT_TRUE(Eventually([this] { return client_->StoringIdle(); }));
  EXPECT_EQ(RowsWith(text), 2);
}

// What the listeners of sends heard, in order: each result as its listener
// began (with what the listener's probe read of the store then) and ended,
// and whether two listeners ever ran at once.
struct HeardResults {
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    changed.notify_all();
  }
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(events.begin(), events.end(), event) != events.end();
    });
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

// Notes its result as it begins to hear it (with what its probe reads
// then), does what it is given (which may block, throw or call the client
// back) and notes when it is done.
class ResultListener : public PublishAckListener {
 public:
  ResultListener(HeardResults& heard, std::string name, std::function<std::string()> probe = {},
                 std::function<void()> then = {})
      : heard_(heard), name_(std::move(name)), probe_(std::move(probe)), then_(std::move(then)) {}
  void OnAck(int32_t status) override {
    if (heard_.inside.fetch_add(1) != 0) heard_.overlapped = true;
    struct Leave {
      std::atomic<int>& inside;
      ~Leave() { inside.fetch_sub(1); }
    } leave{heard_.inside};
    heard_.Note(name_ + " heard " + std::to_string(status) + (probe_ ? ": " + probe_() : ""));
    if (then_) then_();
    heard_.Note(name_ + " done");
  }

 private:
  HeardResults& heard_;
  const std::string name_;
  const std::function<std::string()> probe_;
  const std::function<void()> then_;
};

// Send results are heard one at a time, in the order the server gave them,
// never before a message received earlier on the connection is stored, and
// each is written into the store of the user who sent it, once it can be;
// whatever a listener does, the next result is still heard.
TEST_F(ReceivedStoringTest, SendResultsAreHeardInOrderOneAtATimeAndKeptUntilStored) {
  ConnectAndSettle();
  const std::string other = me_ + "-b";
  std::map<std::string, int64_t> rows;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "R", "S", "P", "T", "Q"}) {
    rows[name] = SavedToSend(std::string("{\"content\":\"") + name + "\"}");
    ASSERT_GT(rows[name], 0);
  }
  const auto row = [&](const char* name) {
    return [this, id = rows[name]] { return "row " + std::to_string(StoredSentStatus(id)); };
  };
  // Sends the row's message; with `accepted`, waits until the server has it.
  const auto send = [&](ResultListener& listener, const char* name, bool accepted = true) {
    const size_t before = server_.PacketsOfType(KMTP_PUBLISH).size();
    client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"content\":\"out\"}", nullptr, nullptr,
                         rows[name], &listener);
    if (accepted) {
      ASSERT_TRUE(server_.WaitForPackets(KMTP_PUBLISH, before + 1));
    }
  };
  // A pushed message (of PUBLISH id `pushId`) holds the storing thread
  // inside its batch; sendBehindHeldBatch then sends the row's message and
  // waits until its answer has reached the core: its result waits behind
  // the batch.
  const auto holdStoring = [&](uint16_t pushId) {
    hold_.Arm();
    const std::string text = "held " + std::to_string(pushId);
    ASSERT_TRUE(server_.PushPublish(
        1, "s_msg", "", Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", text, 1690000000000 + pushId)),
        pushId));
    ASSERT_TRUE(hold_.WaitHeld());
  };
  const auto sendBehindHeldBatch = [&](ResultListener& listener, const char* name,
                                       uint16_t pushId) {
    holdStoring(pushId);
    send(listener, name);
    ASSERT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
  };
  const auto answerSends = [&](bool silent, uint16_t status = 0) {
    KovoTest::KmtpTestServer::Answer answer;
    answer.silent = silent;
    answer.status = status;
    server_.AnswerPublish("ppMsgN", answer);
  };
  // Signs `user` in on this client again, once everything stored for the
  // last one is written.
  const auto signIn = [&](const std::string& user) {
    client_->Disconnect(4);
    ASSERT_TRUE(DropUntilChannelEnds(server_));
    ConnectAndSettle(user);
    ASSERT_TRUE(Eventually([this] { return client_->StoringIdle(); }));
  };
  const auto reads = [&](const char* name) {
    return std::string(name) + " reads " + std::to_string(StoredSentStatus(rows[name]));
  };
  // After the client went: the channel outlives it; a new client connects
  // anew.
  const auto startAnew = [&] {
    ClientTransport().DestroyChannel(4);
    ASSERT_TRUE(DropUntilChannelEnds(server_));
    client_ = testing::StartClient(home_, heard_);
    ASSERT_NE(client_, nullptr);
    ConnectAndSettle();
  };
  HeardResults heard;
  ResultListener a(heard, "A", row("A"), [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
  ResultListener b(heard, "B", row("B"));
  ResultListener c(heard, "C", [&] {
    return "early stored " + std::to_string(RowsWith("early", "bob")) + ", " + row("C")();
  });
  ResultListener d(heard, "D");
  ResultListener e(heard, "E", {}, [] { throw std::runtime_error("a listener's fault"); });
  ResultListener f(heard, "F");
  ResultListener h(heard, "H");
  // Sends H again from inside its own listener while the client is offline.
  ResultListener g(heard, "G", {}, [&] { send(h, "H", false); });
  ResultListener failed(heard, "R");
  ResultListener resent(heard, "R again", row("R"));
  ResultListener s(heard, "S", row("S"));
  // Signs the other user in, from inside the listener, once S's answer has
  // reached the core (its result waits behind this one).
  std::atomic<bool> sAnswered{false};
  ResultListener x(heard, "X", {}, [&] {
    ASSERT_TRUE(Eventually([&] { return sAnswered.load(); }));
    Connect(other);
  });
  ResultListener p(heard, "P", row("P"));
  ResultListener t(heard, "T", row("T"));
  // Heard while the client goes, and sends H again through it.
  KCloudClient* going = nullptr;
  ResultListener q(heard, "Q", {}, [&] {
    going->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"content\":\"out\"}", nullptr, nullptr,
                       rows["H"], &h);
  });
  // Hears a pushed message on the delivery thread; once the client has
  // begun to go, it waits a moment (the client goes on meanwhile as far as
  // it can) and sends H again.
  struct SendsOnDelivery : MessageListener {
    std::function<void()> then;
    void OnReceived(const CMessageRecord*, int32_t) override {
      if (then) then();
    }
  } lastWords;
  std::atomic<bool> delivering{false}, goingBegun{false};
  lastWords.then = [&] {
    delivering = true;
    ASSERT_TRUE(Eventually([&] { return goingBegun.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    going->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"content\":\"out\"}", nullptr, nullptr,
                       rows["H"], &h);
  };
  // Should a row fail midway, no answer comes once the listeners are gone.
  struct Settle {
    std::unique_ptr<KCloudClient>& client;
    ~Settle() {
      if (!client) return;
      client->Disconnect(4);
      EXPECT_TRUE(Eventually([this] { return CCommand::LiveCount() == 0 && client->StoringIdle(); }));
    }
  } settle{client_};

  struct Ordering {
    const char* what;
    std::function<void()> play;
    std::vector<std::string> heard;
  };
  const Ordering orderings[] = {
      {"a slow listener, and a send accepted while it hears the first",
       [&] {
         // A's result waits behind a held batch, then is heard slowly on
         // the storing thread; B is sent and accepted meanwhile.
         sendBehindHeldBatch(a, "A", 21);
         hold_.Disarm();
         ASSERT_TRUE(heard.WaitFor("A heard 0: row 30"));
         send(b, "B");
         ASSERT_TRUE(heard.WaitFor("B done"));
       },
       {"A heard 0: row 30", "A done", "B heard 0: row 30", "B done"}},
      {"a PUBLISH and the PUBACK of a send in one read",
       [&] {
         answerSends(true);
         send(c, "C");
         answerSends(false);
         std::vector<uint8_t> bytes = KovoTest::KmtpTestServer::PublishFrame(
             1, "s_msg", "", Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", "early", 1690000000002)), 22);
         const std::vector<uint8_t> puback = KovoTest::KmtpTestServer::PubAckFrame(
             server_.PacketsOfType(KMTP_PUBLISH).back().messageId, 0);
         bytes.insert(bytes.end(), puback.begin(), puback.end());
         ASSERT_TRUE(server_.SendRaw(bytes));
         ASSERT_TRUE(heard.WaitFor("C done"));
       },
       {"C heard 0: early stored 1, row 30", "C done"}},
      {"a full disk that returns before the client connects again",
       [&] {
         {
           ScopedSqliteFault full(FaultySqliteVfs::Fault::kFull);
           send(d, "D");
           ASSERT_TRUE(heard.WaitFor("D done"));
         }
         signIn(me_);
         heard.Note(reads("D"));
       },
       {"D heard 0", "D done", "D reads 30"}},
      {"a listener that throws",
       [&] {
         send(e, "E");
         send(f, "F");
         ASSERT_TRUE(heard.WaitFor("F done"));
         // Received messages are still stored and acknowledged.
         PushAndSettle({"after a throw"}, 23);
       },
       {"E heard 0", "F heard 0", "F done"}},
      {"a listener that sends again while offline",
       [&] {
         client_->Disconnect(4);
         ASSERT_TRUE(DropUntilChannelEnds(server_));
         send(g, "G", false);
         ASSERT_TRUE(heard.WaitFor("H done"));
         signIn(me_);
       },
       {"G heard 30001", "G done", "H heard 30001", "H done"}},
      {"a failure kept through a full disk, then a resend that goes out",
       [&] {
         answerSends(false, 20404);
         {
           ScopedSqliteFault full(FaultySqliteVfs::Fault::kFull);
           send(failed, "R");
           ASSERT_TRUE(heard.WaitFor("R done"));
           // The resend's answer comes right after space has returned,
           // before anything else is written.
           answerSends(true);
           send(resent, "R");
           answerSends(false);
         }
         ASSERT_TRUE(server_.SendRaw(KovoTest::KmtpTestServer::PubAckFrame(
             server_.PacketsOfType(KMTP_PUBLISH).back().messageId, 0)));
         ASSERT_TRUE(heard.WaitFor("R again done"));
         signIn(me_);
         heard.Note(reads("R"));
       },
       {"R heard 20404", "R done", "R again heard 0: row 30", "R again done",
        "R reads 30"}},
      {"another user signed in from a listener while a result waits behind it",
       [&] {
         send(x, "X");
         ASSERT_TRUE(heard.WaitFor("X heard 0"));
         send(s, "S");
         ASSERT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
         sAnswered = true;
         ASSERT_TRUE(heard.WaitFor("S done"));
         signIn(me_);
         heard.Note(reads("S"));
       },
       {"X heard 0", "X done", "S heard 0: row -1", "S done", "S reads 30"}},
      {"a send pending when another user signs in",
       [&] {
         // The other user's store holds rows of the ids of this user's
         // rows, sent.
         signIn(other);
         int64_t id = 0;
         for (int i = 0; i < 1000 && id >= 0 && id < rows["P"]; ++i) {
           id = SavedToSend("{\"content\":\"theirs " + std::to_string(i) + "\"}", SentStatus::kSent);
         }
         ASSERT_EQ(id, rows["P"]);
         signIn(me_);
         answerSends(true);
         send(p, "P");
         answerSends(false);
         Connect(other);
         ASSERT_TRUE(heard.WaitFor("P done"));
         signIn(me_);
         heard.Note(reads("P"));
       },
       {"P heard 30003: row 30", "P done", "P reads 20"}},
      {"a send made while another user's sign-in waits for the store",
       [&] {
         // The other user's store holds a row of the id of this user's
         // row, sent.
         signIn(other);
         int64_t id = 0;
         for (int i = 0; i < 1000 && id >= 0 && id < rows["T"]; ++i) {
           id = SavedToSend("{\"content\":\"theirs too " + std::to_string(i) + "\"}",
                            SentStatus::kSent);
         }
         ASSERT_EQ(id, rows["T"]);
         signIn(me_);
         // Under a token this client has not stored, the server names the
         // other user; their store can open only once the held batch ends.
         holdStoring(25);
         server_.SetConnAck(0, other);
         const size_t before = ConnectAcks();
         client_->Connect(("token-" + other + "-anew").c_str(), &heard_);
         ASSERT_TRUE(Eventually([&] { return client_->GetUserId() == other; }));
         // It waits for the login, decided once the store has opened: a
         // message of this user's store, it does not go out as the other
         // user, and is failed on its own row only.
         const size_t published = server_.PacketsOfType(KMTP_PUBLISH).size();
         send(t, "T", false);
         hold_.Disarm();
         ASSERT_TRUE(heard_.WaitFor([&] { return heard_.connectAcks.size() > before; }));
         ASSERT_TRUE(heard.WaitFor("T done"));
         EXPECT_EQ(server_.PacketsOfType(KMTP_PUBLISH).size(), published);
         signIn(me_);
         heard.Note(reads("T"));
       },
       {"T heard 30001: row 30", "T done", "T reads 20"}},
      {"the client destroyed while a result waits",
       [&] {
         sendBehindHeldBatch(q, "Q", 24);
         testing::LogCapture log;
         going = client_.get();
         std::thread destroying([&] { client_.reset(); });
         const bool stopping = Eventually([&] { return !log.With("still to run").empty(); });
         hold_.Disarm();
         destroying.join();
         heard.Note(reads("Q"));
         EXPECT_TRUE(stopping);
         startAnew();
       },
       {"Q heard 0", "Q done", "H heard 30001", "H done", "Q reads 30"}},
      {"the client destroyed while a delivery's listener sends",
       [&] {
         client_->SetMessageListener(&lastWords);
         going = client_.get();
         ASSERT_TRUE(server_.PushPublish(
             1, "s_msg", "",
             Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", "last words", 1690000000030)), 30));
         std::thread destroying([&] {
           // Not before the listener has the message.
           EXPECT_TRUE(Eventually([&] { return delivering.load(); }));
           goingBegun = true;
           client_.reset();
         });
         destroying.join();
         heard.Note(reads("H"));
         startAnew();
       },
       {"H heard 30001", "H done", "H reads 20"}},
      {"a listener that sends again while offline, without a storing thread",
       [&] {
         client_->Disconnect(4);
         ASSERT_TRUE(DropUntilChannelEnds(server_));
         client_.reset();
         KCloudClient::SetDeliveryThreadEnabledForTesting(false);
         client_ = testing::StartClient(home_, heard_);
         KCloudClient::SetDeliveryThreadEnabledForTesting(true);
         ASSERT_NE(client_, nullptr);
         // Both are heard on this thread before the send returns, the
         // second after the first.
         send(g, "G", false);
         heard.Note("returned");
       },
       {"G heard 30001", "G done", "H heard 30001", "H done", "returned"}},
  };
  for (const Ordering& ordering : orderings) {
    SCOPED_TRACE(ordering.what);
    ordering.play();
    EXPECT_EQ(heard.Take(), ordering.heard);
    EXPECT_FALSE(heard.overlapped.exchange(false));
  }
}

// The client of tests/client/SendKillChild.cpp in a process of its own,
// pointed at the loopback server, its standard output read line by line.
class ChildClient {
 public:
  ChildClient(const std::string& naviUrl, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {KOVO_SEND_KILL_CHILD};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const KovoTest::SpawnArguments spawn(std::move(words), {"KOVO_NAVI_URL=" + naviUrl});
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, spawn.program(), &actions, nullptr, spawn.argv(), spawn.envp()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~ChildClient() {
    Kill();
    if (out_ != -1) close(out_);
  }
  ChildClient(const ChildClient&) = delete;
  ChildClient& operator=(const ChildClient&) = delete;

  bool Started() const { return pid_ > 0; }
  // The next line; empty when the child has ended or nothing came in time.
  std::string NextLine(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const size_t newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready = {out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
      char bytes[4096];
      const ssize_t n = read(out_, bytes, sizeof bytes);
      if (n <= 0) return {};
      buffered_.append(bytes, static_cast<size_t>(n));
    }
  }
  // SIGKILL, as a crash or the system ending the app would.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string buffered_;
};

// What the listener of a killed child heard, and its store afterwards.
struct KillOutcome {
  std::map<int64_t, int> sent;      // stored row -> message number ("out n")
  std::set<int64_t> heardSent;      // rows whose success the listener heard
  std::map<int64_t, int> statuses;  // row -> send_status in the file
  bool answered = false;            // the server's answer reached the core
};

class SendKillTest : public testing::LoopbackClientTest {
 protected:
  void SetUp() override { StartLoopback("kill"); }
  void TearDown() override { StopLoopback(); }

  // Reads the child's lines until `enough` holds or it ends.
  void Follow(ChildClient& child, KillOutcome& outcome, const std::function<bool()>& enough) {
    while (!enough()) {
      const std::string line = child.NextLine();
      if (line.empty()) return;
      if (line == "answered") {
        outcome.answered = true;
        return;
      }
      long long id = 0;
      int status = 0;
      if (std::sscanf(line.c_str(), "sent %lld", &id) == 1) {
        const int n = static_cast<int>(outcome.sent.size());
        outcome.sent[id] = n;
      } else if (std::sscanf(line.c_str(), "acked %lld %d", &id, &status) == 2 && status == 0) {
        outcome.heardSent.insert(id);
      }
    }
  }
  // The send statuses in the child's store, as the next start finds them
  // (a "sending" row turns "failed" then).
  static std::map<int64_t, int> StoredStatuses(const std::string& home, const std::string& user) {
    std::map<int64_t, int> statuses;
    sqlite3* db = nullptr;
    const std::string path = home + "/Documents/appkey/" + user + "/storage";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT id, send_status FROM KVT_MESSAGE WHERE message_direction = 0",
                         -1, &stmt, nullptr);
      while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        const int status = sqlite3_column_int(stmt, 1);
        statuses[sqlite3_column_int64(stmt, 0)] = status == SentStatus::kSending ? SentStatus::kFailed : status;
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return statuses;
  }
  // The message numbers of the sends the server accepted on connections
  // after the first `earlier` ones.
  std::set<int> SendsTheServerHas(int earlier = 0) {
    std::set<int> numbers;
    for (const auto& packet : server_.PacketsOfType(KMTP_PUBLISH)) {
      if (packet.connection <= earlier) continue;
      const std::string body(packet.payload.begin(), packet.payload.end());
      CProtoMessage up = bodies_.Parse("UpStreamMessage", body);
      int n = -1;
      if (std::sscanf(up.GetText("content").c_str(), "{\"content\":\"out %d", &n) == 1) {
        numbers.insert(n);
      }
    }
    return numbers;
  }
};

TEST_F(SendKillTest, AResultHeldBehindAStoringBatchIsNotHeardWhenTheProcessDies) {
  testing::TempHome home(testing::FastTempBase());
  ChildClient child(server_.NaviUrl(), {home.root(), "token-" + me_, "hold"});
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.NextLine(), "connected");
  ASSERT_EQ(child.NextLine(), "armed");
  // A pushed message: its storing is held inside the transaction.
  ASSERT_TRUE(server_.PushPublish(
      1, "s_msg", "", Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", "held", 1690000000001)), 7));
  ASSERT_EQ(child.NextLine(), "held");
  KillOutcome outcome;
  Follow(child, outcome, [&] { return !outcome.sent.empty(); });
  ASSERT_EQ(outcome.sent.size(), 1u);
  // The server accepted the send and its answer reached the core, which
  // could not record it yet.
  Follow(child, outcome, [&] { return false; });
  ASSERT_TRUE(outcome.answered);
  EXPECT_EQ(SendsTheServerHas(), (std::set<int>{0}));
  child.Kill();
  Follow(child, outcome, [&] { return false; });
  // Nothing was heard, so nothing is shown as sent that the store does not
  // hold as sent; the pushed message was neither kept nor acknowledged.
  EXPECT_TRUE(outcome.heardSent.empty());
  const auto statuses = StoredStatuses(home.root(), me_);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses.begin()->second, SentStatus::kFailed);
  EXPECT_EQ(server_.PacketsOfType(KMTP_PUBACK).size(), 0u);
}

TEST_F(SendKillTest, EverySendHeardAsSentBeforeAKillReadsSentAtTheNextStart) {
  // Every notice pulls the same large answer again, so the storing thread
  // is busy most of the time and send results queue behind its batches.
  std::vector<std::pair<std::string, int64_t>> messages;
  for (int i = 0; i < 1000; ++i) messages.emplace_back("p" + std::to_string(i), 1690000000000 + i);
  constexpr int64_t kPulledTo = 1690000099999;
  Script("pullMsg", bodies_.Pull(kPulledTo, messages, 1, "", "peer"));
  int queuedTrials = 0;
  for (const size_t killAfter : {1u, 4u, 16u, 48u}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " results heard");
    testing::TempHome home(testing::FastTempBase());
    const int earlier = server_.ConnectionCount();
    ChildClient child(server_.NaviUrl(), {home.root(), "token-" + me_, "sends", "400"});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.NextLine(), "connected");
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
      for (uint16_t id = 1; pushing.load(); ++id) {
        server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(1, kPulledTo + 1)));
        server_.PushPublish(
            1, "s_msg", "",
            Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", "push " + std::to_string(id),
                             1690000100000 + id)),
            id);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    KillOutcome outcome;
    Follow(child, outcome, [&] { return outcome.heardSent.size() >= killAfter; });
    child.Kill();
    pushing = false;
    pusher.join();
    outcome.statuses = StoredStatuses(home.root(), me_);
    const std::set<int> serverHas = SendsTheServerHas(earlier);

    int heardButFailed = 0, acceptedButFailed = 0;
    for (const auto& [id, n] : outcome.sent) {
      const bool shownSent = outcome.statuses[id] == SentStatus::kSent;
      heardButFailed += outcome.heardSent.count(id) != 0 && !shownSent;
      acceptedButFailed += serverHas.count(n) != 0 && !shownSent;
    }
    EXPECT_GE(outcome.heardSent.size(), killAfter);
    EXPECT_EQ(heardButFailed, 0);
    queuedTrials += acceptedButFailed > 0;
    std::printf("kill trial: %zu sent, %zu accepted by the server, %zu heard as sent, %d of "
                "those shown as failed, %d accepted but not yet recorded (shown as failed)\n",
                outcome.sent.size(), serverHas.size(), outcome.heardSent.size(), heardButFailed,
                acceptedButFailed);
    server_.Drop();
  }
  std::printf("kill trials with a result accepted but not yet recorded: %d\n", queuedTrials);
}

}  // namespace
}  // namespace KovoCloud
