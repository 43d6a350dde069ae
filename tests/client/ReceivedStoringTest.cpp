// Received messages stored in batches on the storing thread, end to end:
// the real transport against the loopback Kmtp server, a real store whose
// file system a test can make full or read-only, and a hold that keeps the
// storing thread inside its transaction: what is acknowledged when, what a
// store that cannot be written does, and what the connection still serves
// while a large pull is being stored.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/client/CCommand.h"
#include "core/client/ClientCodes.h"
#include "core/transport/KmtpProtocol.h"
#include "tests/client/LoopbackFixture.h"
#include "tests/support/FaultySqliteVfs.h"

namespace KovoCloud {
namespace {

using KovoTest::FaultySqliteVfs;
using KovoTest::ScopedSqliteFault;
using testing::DropUntilChannelEnds;
using testing::Eventually;

std::vector<uint8_t> Vec(const std::string& s) { return {s.begin(), s.end()}; }

// Holds whichever thread runs a statement inside a transaction of the store
// (the storing thread) until opened; armed on the store's connection.
class TransactionHold {
 public:
  void Arm() {
    sqlite3_progress_handler(CMessageDatabase::GetInstance()->GetHandle(), 50, &Progress, this);
  }
  void Disarm() {
    Open();
    sqlite3_progress_handler(CMessageDatabase::GetInstance()->GetHandle(), 0, nullptr, nullptr);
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
    token_ = "token-" + me_;
  }
  void TearDown() override {
    FaultySqliteVfs::Set(FaultySqliteVfs::Fault::kNone);
    hold_.Disarm();
    client_->Disconnect(4);
    EXPECT_TRUE(DropUntilChannelEnds(server_));
    EXPECT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
    StopLoopback();
  }

  void Connect() {
    const size_t before = ConnectAcks();
    client_->Connect(token_.c_str(), &heard_);
    ASSERT_TRUE(heard_.WaitFor([&] { return heard_.connectAcks.size() > before; }));
  }
  // Connects and waits until the worker's first pull has been answered.
  void ConnectAndSettle() {
    const size_t pulled = PullsAsked();
    Connect();
    ASSERT_EQ(heard_.connectAcks.back(), std::make_pair(0, me_));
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
  void PushAndSettle(const std::vector<std::string>& texts, uint16_t firstId) {
    const size_t before = PubAcks().count(99);
    for (size_t i = 0; i < texts.size(); ++i) {
      ASSERT_TRUE(server_.PushPublish(
          1, "s_msg", "",
          Vec(bodies_.Down("bob", 1, "", "KV:TxtMsg", texts[i], 1690000000000 + firstId + i)),
          static_cast<uint16_t>(firstId + i)));
    }
    ASSERT_TRUE(server_.PushPublish(1, "s_ntf", "", Vec(bodies_.Notify(1, 0)), 99));
    ASSERT_TRUE(Eventually([&] { return PubAcks().count(99) > before; }));
  }

  size_t Acks() {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    return heard_.acks.size();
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

  std::string token_;
  TransactionHold hold_;
};

TEST_F(ReceivedStoringTest, PushesThatCannotBeStoredAreNotAcknowledgedAndComeBackOnce) {
  ConnectAndSettle();
  const std::vector<std::string> texts = {"one", "two", "three", "four"};
  {
    ScopedSqliteFault full(FaultySqliteVfs::Fault::kFull);
    PushAndSettle(texts, 1);
    EXPECT_EQ(PubAcks(), (std::multiset<uint16_t>{99}));
    EXPECT_TRUE(Delivered().empty());
    // One report for the whole episode, not one per message.
    EXPECT_EQ(StoreFailures(), 1u);
  }
  // Space returns; the server sends what it still holds, and one of them
  // twice: each is stored and delivered once, and all are acknowledged.
  PushAndSettle(texts, 1);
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
  // The message to send is saved first, as the library saves it.
  bool created = false;
  const int64_t sent = CMessageDatabase::GetInstance()->SaveMessage(
      "peer", 1, "KV:TxtMsg", me_.c_str(), "{\"content\":\"out\"}", nullptr, nullptr, false, 1,
      SentStatus::kSending, 0, 0, 0, &created);
  ASSERT_GT(sent, 0);
  Script("pullMsg", bodies_.Pull(1690000099999, messages, 1, "", "peer"));
  hold_.Arm();
  ASSERT_TRUE(server_.PushPublish(0, "s_ntf", "", Vec(bodies_.Notify(1, 1690000050000))));
  ASSERT_TRUE(hold_.WaitHeld());

  // A send is acknowledged while the store is held; its result is written
  // once the pull is stored.
  client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{\"content\":\"out\"}", nullptr, nullptr,
                       sent, &heard_);
  ASSERT_TRUE(Eventually([this] { return Acks() == 1; }));
  // A query answer, and a ping answer read in time: 25 silent seconds later
  // the ping has not timed out.
  BizRecorder blacklist;
  client_->GetBlacklistStatus("peer", &blacklist);
  ASSERT_TRUE(Eventually([&] { return blacklist.Count() == 1; }));
  client_->EnvironmentChangeNotify(105, nullptr, 0, &heard_);
  ASSERT_TRUE(server_.WaitForPackets(KMTP_PINGREQ, 1));
  offset_ += 25 * 1000;
  client_->SendMessage("peer", 1, 2, "KV:TxtMsg", "{}", nullptr, nullptr, 0, &heard_);
  ASSERT_TRUE(Eventually([this] { return Acks() == 2; }));
  EXPECT_TRUE(Delivered().empty());
  EXPECT_TRUE(client_->IsConnected());
  {
    std::lock_guard<std::mutex> lock(heard_.mutex);
    for (const auto& [code, text] : heard_.exceptions) EXPECT_NE(code, 30013) << text;
    EXPECT_EQ(heard_.acks, (std::vector<int32_t>{0, 0}));
  }

  hold_.Disarm();
  ASSERT_TRUE(Eventually([&] { return Delivered().size() == kCount; }, std::chrono::seconds(60)));
  EXPECT_TRUE(Eventually([&] { return StoredSentStatus(sent) == SentStatus::kSent; }));
}

}  // namespace
}  // namespace KovoCloud
