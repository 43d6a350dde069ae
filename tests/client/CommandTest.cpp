// The command framework: answer copies, the single end through Error, the
// server time read from acknowledgement texts, and attachment to a client.
#include <gtest/gtest.h>

#include <string>

#include "core/client/CCommand.h"
#include "core/client/KCloudClient.h"
#include "core/transport/CoreTime.h"
#include "tests/client/ClientFixture.h"

namespace KovoCloud {
namespace {

// What a probe saw before it deleted itself.
struct ProbeLog {
  // Counted separately so the tests can show Decode runs once on success and never on failure,
  // while Notify runs exactly once on every end.
  int decodes = 0;
  int notifies = 0;
  // Both start at -1, a value Notify never writes, so a test can tell whether Notify ran at all.
  int32_t status = -1;
  int64_t serverTime = -1;
  // Copied inside Decode because Notify deletes the command, and the answer buffer cannot be read
  // once Error has returned.
  std::string bodySeenByDecode;
  bool bodyPresent = false;
};

// Writes into a log the test owns and deletes itself in Notify, so it must be made with new and
// must not be touched after its end.
class ProbeCommand : public CCommand {
 public:
  explicit ProbeCommand(ProbeLog* log) : log_(log) {}
  void Encode() override {}
  void Decode() override {
    ++log_->decodes;
    // False when no OnData call stored a body before Error, yet Decode still runs on status 0.
    log_->bodyPresent = answer() != nullptr;
    if (answer() != nullptr) log_->bodySeenByDecode.assign(answer(), answerLength());
  }
  void Notify() override {
    ++log_->notifies;
    log_->status = status();
    log_->serverTime = serverTime();
    // Notify is the command's last call; after it only the log may be read.
    delete this;
  }
  void SetArgs(void*) override {}
  // Exposes the protected SetSocket so the tests can attach a client.
  void Attach(KCloudClient* client) { SetSocket(client); }
  const std::string& userId() const { return userId_; }
  KCloudClient* client() const { return client_; }

 private:
  ProbeLog* log_;
};

// Short texts are read as seconds and multiplied by 1000 (12 gives 12000), while the 13-digit text
// is already in milliseconds. Empty, non-numeric and null texts all give 0.
TEST(CommandTest, ServerTimeTexts) {
  struct Case { const char* text; int64_t ms; };
  const Case cases[] = {
      {"1700000000", 1700000000000},     // QUERYACK: seconds
      {"1700000000123", 1700000000123},  // PUBACK: seconds and milliseconds
      {"12", 12000},
      {"0", 0}, {"", 0}, {"abc", 0}, {nullptr, 0},
      {"4102444800", 4102444800000},     // beyond 2^31 seconds: kept in 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseServerTime(c.text), c.ms) << (c.text ? c.text : "null");
  }
}

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the clock fixed at 1700000005000 ms, a server time of 1700000000000 gives a delta of
    // 5000.
    SetClockForTesting([] { return int64_t{1700000005000}; });
  }
  // Restores the real clock so later tests do not inherit the fixed one.
  void TearDown() override { SetClockForTesting(nullptr); }
  KCloudClient client_;  // not initialised: enough for attachment and the time delta
  ProbeLog log_;
};

TEST_F(CommandFixture, SuccessReadsTimeDecodesAndNotifiesOnce) {
  // Seeded with 77 so the test can see whether the delta was replaced.
  client_.SetTimeDelta(77);
  auto* command = new ProbeCommand(&log_);
  command->Attach(&client_);
  const unsigned char body[] = {1, 0, 2};
  // A non-null, non-empty body is accepted, and OnData returns true.
  EXPECT_TRUE(command->OnData(body, 3));
  // Error is the single end: status 0, with the acknowledgement text carrying the server time.
  command->Error(0, "1700000000");
  EXPECT_EQ(log_.decodes, 1);
  EXPECT_EQ(log_.notifies, 1);
  EXPECT_EQ(log_.status, 0);
  EXPECT_EQ(log_.serverTime, 1700000000000);
  EXPECT_EQ(log_.bodySeenByDecode, std::string("\1\0\2", 3));
  // The new delta is 1700000005000 - 1700000000000 = 5000, and it replaces the seeded 77.
  EXPECT_EQ(client_.GetTimeDelta(), 5000);
}

TEST_F(CommandFixture, ZeroTimeLeavesDeltaAlone) {
  // Each of these texts parses to 0. A server time of 0 counts as no time, so the delta stays at
  // 77.
  for (const char* text : {"0", "", "x", static_cast<const char*>(nullptr)}) {
    client_.SetTimeDelta(77);
    ProbeLog log;
    auto* command = new ProbeCommand(&log);
    command->Attach(&client_);
    // No OnData before Error: Decode still runs, with answer() null.
    command->Error(0, text);
    EXPECT_EQ(log.decodes, 1);
    EXPECT_EQ(log.notifies, 1);
    EXPECT_FALSE(log.bodyPresent);
    EXPECT_EQ(client_.GetTimeDelta(), 77);
  }
}

// On a non-zero status, Decode is skipped and serverTime() reads 0 even though the text holds a
// valid time. The client's delta is not touched.
TEST_F(CommandFixture, FailureSkipsDecodeAndKeepsDelta) {
  client_.SetTimeDelta(77);
  auto* command = new ProbeCommand(&log_);
  command->Attach(&client_);
  const unsigned char body[] = {9};
  command->OnData(body, 1);
  command->Error(30003, "1700000000");
  EXPECT_EQ(log_.decodes, 0);
  EXPECT_EQ(log_.notifies, 1);
  EXPECT_EQ(log_.status, 30003);
  EXPECT_EQ(log_.serverTime, 0);
  EXPECT_EQ(client_.GetTimeDelta(), 77);
}

// OnData rejects a null pointer or a zero length and keeps the body it already has, so the last
// accepted body wins.
TEST_F(CommandFixture, OnDataKeepsOnlyTheLastRealAnswer) {
  auto* command = new ProbeCommand(&log_);
  const unsigned char first[] = {'a', 'b'};
  const unsigned char second[] = {'c'};
  EXPECT_FALSE(command->OnData(nullptr, 4));
  EXPECT_FALSE(command->OnData(first, 0));
  EXPECT_TRUE(command->OnData(first, 2));
  EXPECT_TRUE(command->OnData(second, 1));
  // Rejected, so "c" from the previous call is still the stored answer.
  EXPECT_FALSE(command->OnData(nullptr, 0));  // keeps "c"
  command->Error(0, "");
  EXPECT_EQ(log_.bodySeenByDecode, "c");
}

// Attaching null leaves the client null and the user id empty; a real client is then stored.
TEST_F(CommandFixture, AttachmentCopiesUserAndIgnoresNull) {
  auto* command = new ProbeCommand(&log_);
  command->Attach(nullptr);
  EXPECT_EQ(command->client(), nullptr);
  EXPECT_EQ(command->userId(), "");
  command->Attach(&client_);
  EXPECT_EQ(command->client(), &client_);
  // Ends the command so it deletes itself through Notify.
  command->Error(30001, "");
}

// A command with a second request sent from its own Notify, like the group
// synchronisation and the discussion creation.
class TwoStepProbe : public CCommand {
 public:
  // The trace outlives the command and receives one line per Notify, as "notify <stage> <status>".
  explicit TwoStepProbe(std::vector<std::string>* trace) : trace_(trace) {}
  void Attach(KCloudClient* client) { SetSocket(client); }
  void Encode() override {
    CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInfosInput");
    // NewBody is invalid when no schema can be had, for example when the command was never
    // attached. EndUnsent then ends the command without sending, which test 196 shows gives status
    // 33001.
    if (!body.IsValid()) return EndUnsent();
    body.SetInt("page", stage_);
    // The method name follows the stage, so the transport can tell the two requests apart.
    SendAsQuery(stage_ == 0 ? "first" : "second", "", 0, false, body);
  }
  void Decode() override {}
  void Notify() override {
    trace_->push_back("notify " + std::to_string(stage_) + " " + std::to_string(status()));
    // Only a successful first step goes on to the second. Encode may end and delete this command
    // before it returns, so nothing may follow it but return.
    if (stage_ == 0 && status() == 0) {
      stage_ = 1;
      Encode();  // may end and delete the command before it returns
      return;
    }
    delete this;
  }
  void SetArgs(void*) override {}

 private:
  std::vector<std::string>* trace_;
  // 0 for the first request, 1 after the first succeeded.
  int stage_ = 0;
};

// The worker and delivery threads are off, so the answer and its nested refusal run on the test
// thread.
TEST(TwoStepCommand, SecondStepRefusedAtOnceEndsCleanly) {
  testing::TempHome home;
  testing::FakeTransport transport;
  SetClientTransportForTesting(&transport);
  KCloudClient::SetWorkerEnabledForTesting(false);
  KCloudClient::SetDeliveryThreadEnabledForTesting(false);
  {
    KCloudClient client;
    ASSERT_TRUE(client.Init("appkey", "app", "dev", home.caches().c_str(),
                            home.documents().c_str()));
    std::vector<std::string> trace;
    auto* command = new TwoStepProbe(&trace);
    command->Attach(&client);
    command->Encode();
    // Removes the first request from the transport's pending list.
    testing::SentRequest first = transport.Take("first");
    // The second request is refused inside its send, on the answering thread:
    // the command is deleted deep inside the first answer's Error.
    transport.refuseWith = 30002;
    testing::FakeTransport::Answer(first, 0, "1700000000");
    // Both ends came, in order. PendingCount 0 shows the refused second request left nothing
    // behind.
    EXPECT_EQ(trace, (std::vector<std::string>{"notify 0 0", "notify 1 30002"}));
    EXPECT_EQ(transport.PendingCount(), 0u);
  }
  // Restored only after the client's scope has closed, so the client is gone before the seams
  // change.
  KCloudClient::SetWorkerEnabledForTesting(true);
  KCloudClient::SetDeliveryThreadEnabledForTesting(true);
  SetClientTransportForTesting(nullptr);
}

TEST(TwoStepCommand, CommandWithoutSchemaEndsWith33001) {
  std::vector<std::string> trace;
  // Calling Encode on it ends the command with 33001 and deletes it in Notify.
  auto* command = new TwoStepProbe(&trace);  // never attached: no schema to build with
  command->Encode();
  EXPECT_EQ(trace, std::vector<std::string>{"notify 0 33001"});
}

}  // namespace
}  // namespace KovoCloud
