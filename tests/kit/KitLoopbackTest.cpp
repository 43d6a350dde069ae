// The kit end to end: the real core against the loopback Kmtp server, the
// client library, and the kit as receive and status delegate.
#include <gtest/gtest.h>

#include "core/transport/KmtpProtocol.h"
#include "tests/kit/KitFixture.h"

namespace kit_test {
namespace {

class KitLoopbackTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    StartServer();
  }
  // Connects through the kit and waits for the success callback.
  void ConnectKit(const std::string& token) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    kit().connectWithToken(token, [done](const std::string&) { *done = true; },
                           [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; },
                           nullptr);
    ASSERT_TRUE(Pump([&] { return done->load(); }));
  }
  void PushText(const std::string& from, const std::string& text, int64_t time, uint16_t id) {
    const std::string body =
        bodies_.Down(from, 1, "", "KV:TxtMsg", "{\"content\":\"" + text + "\"}", time);
    ASSERT_TRUE(server_.PushPublish(1, "s_msg", "", Bytes(body), id));
  }
};

TEST_F(KitLoopbackTest, APushedTextBecomesOneLocalNotification) {
  users_->add("peer", "王老师");
  kit().setUserInfoDataSource(users_);
  kit().setReceiveMessageDelegate(delegate_);
  kit().setClientQueries(nullptr);  // the kit's own look-ups
  kit().initWithAppKey("appkey-test");
  ConnectKit("token-" + me_);
  EXPECT_EQ(voip_->calls(),
            (std::vector<std::string>{"appKey appkey-test", "register", "provider",
                                      "token <" + std::to_string(("token-" + me_).size()) + " chars>",
                                      "user " + me_}));

  kovo::Application::shared().didEnterBackground();
  Script("qryPPush", "x");  // the server holds no block for the conversation
  PushText("peer", "明天第一节课调到 8:30", 1690000000001, 1);
  ASSERT_TRUE(Pump([&] { return !notifier_->presented().empty(); }));

  auto presented = notifier_->presented();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].notification.alertBody, "王老师:明天第一节课调到 8:30");
  EXPECT_EQ(presented[0].notification.userInfo,
            (kovo::Json{{"kv", {{"cType", "PR"}, {"fId", "peer"}, {"oName", "KV:TxtMsg"}, {"tId", "peer"}}}}));
  EXPECT_TRUE(presented[0].onMainThread);
  EXPECT_EQ(dispatched.values()[0].userInfo, (kovo::Json{{"left", 0}}));
  ASSERT_EQ(delegate_->received.size(), 1u);
  EXPECT_EQ(delegate_->received.values()[0].first->senderUserId, "peer");
  EXPECT_EQ(Plays(), 0u);
}

TEST_F(KitLoopbackTest, AShortDropIsNotPostedWhenTheConnectionComesBack) {
  kit().setConnectionStatusDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  kit().onConnectionStatusChanged(ConnectionStatus_Unconnected);
  clock_.advance(1);
  ConnectKit("token-" + me_);
  clock_.advance(2);
  clock_.advance(5);
  // 10 (connecting, told twice by the library) and 0 at once; 11 never.
  EXPECT_EQ(posted.values(), (std::vector<int32_t>{10, 10, 0}));
  EXPECT_EQ(delegate_->statuses.values(), (std::vector<int64_t>{11, 10, 10, 0}));
}

TEST_F(KitLoopbackTest, ARefusedTokenReachesOnlyAGivenCallback) {
  kit().setConnectionStatusDelegate(delegate_);
  kit().initWithAppKey("appkey-test");
  server_.SetConnAck(4);
  std::atomic<int> incorrect{0};
  kit().connectWithToken("bad-" + me_, [](const std::string&) { ADD_FAILURE(); },
                         [](KVErrorCode) { ADD_FAILURE(); }, [&] { ++incorrect; });
  ASSERT_TRUE(Pump([&] { return incorrect.load() == 1; }));

  // Without callbacks the refusal ends quietly; the kit's own wrapper takes
  // it, so the library does not report 31004 as a status.
  kit().connectWithToken("bad2-" + me_, nullptr, nullptr, nullptr);
  ASSERT_TRUE(Pump([&] { return server_.PacketsOfType(KovoCloud::KMTP_CONNECT).size() == 2; }));
  ASSERT_TRUE(Pump([&] { return KVIMClient::sharedKVIMClient().getConnectionStatus() == ConnectionStatus_Unconnected; }));
  clock_.advance(1);
  EXPECT_EQ(incorrect.load(), 1);
  for (int64_t status : delegate_->statuses.values()) EXPECT_NE(status, ConnectionStatus_TokenIncorrect);
}

}  // namespace
}  // namespace kit_test
