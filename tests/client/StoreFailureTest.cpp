// What the client core does when its store cannot be written, end to end:
// the real transport against the loopback Kmtp server, a real store whose
// file system a test can make full or read-only, and received messages
// stored in batches on the storing thread.
#include <gtest/gtest.h>

#include <algorithm>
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
using testing::Eventually;

std::vector<uint8_t> Vec(const std::string& s) { return {s.begin(), s.end()}; }

class StoreFailureTest : public testing::LoopbackClientTest {
 protected:
  void SetUp() override {
    FaultySqliteVfs::Install();
    StartLoopback("full");
    token_ = "token-" + me_;
  }
  void TearDown() override {
    FaultySqliteVfs::Set(FaultySqliteVfs::Fault::kNone);
    client_->Disconnect(4);
    server_.Drop();
    EXPECT_TRUE(Eventually([] { return !ChannelExistsForTesting(); }));
    EXPECT_TRUE(Eventually([] { return CCommand::LiveCount() == 0; }));
    StopLoopback();
  }

  void Connect() {
    const size_t before = ConnectAcks();
    client_->Connect(token_.c_str(), &heard_);
    ASSERT_TRUE(heard_.WaitFor([&] { return heard_.connectAcks.size() > before; }));
  }
  void ConnectAndSettle() {
    Connect();
    ASSERT_EQ(heard_.connectAcks.back(), std::make_pair(0, me_));
    ASSERT_TRUE(Eventually([this] { return client_->AccountsLoaded() && !client_->IsPulling(); }));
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

  std::string token_;
};

TEST_F(StoreFailureTest, PushesThatCannotBeStoredAreNotAcknowledgedAndComeBackOnce) {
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

TEST_F(StoreFailureTest, AStoreThatOpensButCannotBeWrittenAnswers33002AtConnect) {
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

TEST_F(StoreFailureTest, APullThatCannotBeStoredKeepsItsPositionAndIsAskedAgain) {
  ConnectAndSettle();
  std::vector<std::pair<std::string, int64_t>> messages;
  for (int i = 0; i < 50; ++i) messages.emplace_back("p" + std::to_string(i), 1690000000000 + i);
  Script("pullMsg", bodies_.Pull(1690000099999, messages, 1, "", "peer"));
  const auto pulls = [this] {
    size_t n = 0;
    for (const auto& p : server_.PacketsOfType(KMTP_QUERY)) n += p.topic == "pullMsg";
    return n;
  };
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

}  // namespace
}  // namespace KovoCloud
