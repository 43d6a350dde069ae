#pragma once

// Fixture of the client library's tests: a fresh app home, the facade and
// its caches reset, a scripted reachability source, the dispatch clock
// virtual, and recorders for the status delegate, the receive delegate and
// the platform log. Loopback tests add the real core against the Kmtp and
// navigation test server (StartServer).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KovoIMLib/KVConnectionStatusChangeDelegate.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVIMClientReceiveMessageDelegate.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVNaviDataManager.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"
#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualClock.h"
#include "tests/client/ClientFixture.h"
#include "tests/platform/TempHome.h"
#include "tests/support/Eventually.h"
#include "tests/support/KmtpTestServer.h"

namespace imlib_test {

// Values heard from any thread, in order.
template <typename T>
class Heard {
 public:
  void add(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  std::vector<T> values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

class StatusRecorder : public KVConnectionStatusChangeDelegate {
 public:
  void onConnectionStatusChanged(KVConnectionStatus status) override { heard.add(status); }
  Heard<int64_t> heard;
};

struct Delivery {
  std::shared_ptr<KVMessage> message;
  int32_t left = 0;
  std::shared_ptr<void> object;
  bool onMain = false;
};

class ReceiveRecorder : public KVIMClientReceiveMessageDelegate {
 public:
  void onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                  const std::shared_ptr<void>& object) override {
    heard.add({message, left, object, kovo::RunLoop::isMainThread()});
  }
  Heard<Delivery> heard;
};

// A receive delegate that holds the user line with every message it is
// handed, until released (at most 10 s).
struct HoldingReceiver : KVIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<KVMessage>&, int32_t, const std::shared_ptr<void>&) override {
    entered = true;
    KovoTest::Eventually([this] { return release.load(); }, std::chrono::seconds(10));
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};

// Turns the main loop until `done` holds (bounded, real time); the virtual
// dispatch clock does not move meanwhile.
inline bool Pump(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    kovo::RunLoop::main().runUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits (bounded) without turning the main loop: what the library queues
// there, a login's answer say, stays queued.
using KovoTest::Eventually;

// Hands `user`'s private text from `peer` to the library on a thread of its
// own, as the core's delivery thread does: through the user line, which a
// receive delegate that blocks then holds.
inline std::thread HandOnAs(const std::string& user, const std::string& peer, const std::string& text) {
  return std::thread([user, peer, text] {
    KovoCloud::CMessageRecord record;
    record.targetId.SetText(peer.c_str());
    record.senderUserId.SetText(peer.c_str());
    record.objectName.SetText("KV:TxtMsg");
    record.content.SetText(("{\"content\":\"" + text + "\"}").c_str());
    record.categoryId = 1;
    record.messageId = 1;
    record.direction = true;
    KVIMClient::sharedKVIMClient().kvListener().OnReceivedFor(user.c_str(), &record, 0);
  });
}

// The user line held: `user`'s text from `peer` handed on on a thread of
// its own (HandOnAs), so that the core's delivery thread stays free, to a
// receive delegate that blocks with it until `release` is set. Release
// sets it and waits for the thread, at the latest as this goes.
class HeldLine {
 public:
  HeldLine(std::atomic<bool>& release, const std::string& user, const std::string& peer,
           const std::string& text)
      : release_(release), thread_(HandOnAs(user, peer, text)) {}
  ~HeldLine() { Release(); }
  HeldLine(const HeldLine&) = delete;
  HeldLine& operator=(const HeldLine&) = delete;
  void Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool>& release_;
  std::thread thread_;
};

class ImlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovo::RunLoop::main().runUntilIdle();  // this thread is the main thread
    std::filesystem::create_directories(home_.path() + "/Documents");
    kovo::UserDefaults::resetStandardForTesting();
    kovo::Reachability::setDefaultSourceFactory([source = network_] { return source; });
    kovo::SetLogSinkForTesting([this](std::string_view line) { log_.add(std::string(line)); });
    KovoCloud::SetLogSinkForTesting([this](std::string_view line) { log_.add(std::string(line)); });
    // The core's once-a-second worker is not needed: pulls are started by
    // the server's notifications.
    KovoCloud::KCloudClient::SetWorkerEnabledForTesting(false);
  }

  void TearDown() override {
    // IMLIB_TEST_LOG=1 shows what the library and the core logged.
    if (std::getenv("IMLIB_TEST_LOG") != nullptr) {
      for (const auto& line : log_.values()) std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (serverStarted_) {
      KVIMClient::sharedKVIMClient().logout();
      // Closed until the channel ends: a connection accepted after the first
      // close is closed too.
      EXPECT_TRUE(Pump([this] {
        server_.Drop();
        return !KovoCloud::ChannelExistsForTesting();
      }));
    }
    // The core keeps pointers to the facade's adapters: it goes first.
    delete KovoCloud::KCloudClient::GetInstance();
    kovo::RunLoop::main().runUntilIdle();
    KVIMClient::resetForTesting();
    KVRealTimeLocationService::resetForTesting();
    KVNaviDataManager::resetForTesting();
    KVMessageMapper::resetForTesting();
    kovo::Application::shared().resetForTesting();
    kovo::NotificationCenter::defaultCenter().resetForTesting();
    kovo::RunLoop::main().resetForTesting();
    kovo::Reachability::setDefaultSourceFactory(nullptr);
    kovo::UserDefaults::resetStandardForTesting();
    if (serverStarted_) {
      server_.Stop();
      KovoCloud::SetCoreSettingsForTesting(KovoCloud::LoadCoreSettingsFromEnvironment());
      KovoCloud::SetSelectTimeoutCapForTesting(0);
      KovoCloud::SetSleepForTesting(nullptr);
      KovoCloud::SetClockForTesting(nullptr);
      KovoCloud::SetMonotonicClockForTesting(nullptr);
    }
    KovoCloud::KCloudClient::SetWorkerEnabledForTesting(true);
    KovoCloud::SetLogSinkForTesting(nullptr);
    kovo::SetLogSinkForTesting(nullptr);
  }

  // The loopback server, accepting `me_` with empty answers to the first
  // pull and the account list, and the core pointed at it.
  void StartServer() {
    static int serial = 0;
    me_ = "imlib" + std::to_string(++serial);
    KovoCloud::SetSleepForTesting([](int32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
      return 0;
    });
    KovoCloud::SetSelectTimeoutCapForTesting(20);
    ASSERT_TRUE(server_.Start());
    serverStarted_ = true;
    KovoCloud::CoreSettings settings = KovoCloud::GetCoreSettings();
    settings.defaultNaviUrl = server_.NaviUrl();
    KovoCloud::SetCoreSettingsForTesting(settings);
    server_.SetConnAck(0, me_);
    Script("pullMsg", bodies_.Pull(0, {}));
    KovoCloud::CProtoMessage accounts = bodies_.New("PullMpOutput");
    accounts.SetInt("status", 0);
    Script("pullMp", KovoCloud::testing::BodyBuilder::Bytes(accounts));
  }

  // The server's navigation reply switches location sharing on for private
  // conversations and discussions of at most 5 members, with a tick every
  // 5 s (after StartServer).
  void ServeLocationSharing() {
    const std::string self = "127.0.0.1:" + std::to_string(server_.port());
    const std::string xml =
        "<navi><server>" + self + "</server><uploadServer>" + self +
        "</uploadServer><location>{\"configure\":1,\"conversationTypes\":[1,2],"
        "\"maxParticipant\":5,\"refreshInterval\":5}</location></navi>";
    server_.SetNaviReply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                         std::to_string(xml.size()) + "\r\n\r\n" + xml);
  }

  // The facade started (the core too, with an app key), its delegates the
  // recorders.
  KVIMClient& StartClient(const std::optional<std::string>& appKey = "appkey-test") {
    KVIMClient& client = KVIMClient::sharedKVIMClient();
    client.init(appKey);
    client.setKVConnectionStatusChangeDelegate(status_);
    client.setReceiveMessageDelegate(receiver_, {});
    return client;
  }

  // The logins the core has finished: it counts a login connected, tells
  // the library's listener (whose answer then waits on the main queue), and
  // once the listener has returned, unless a sign-out or another login
  // came meanwhile, asks for the account list with this log line.
  size_t LoginsFinished() const { return LogCount("DownloadAccounts>>>"); }

  // Connects with `connect(success, error)` (the library's or the kit's
  // connectWithToken) and waits for the success callback, and for the core
  // to have finished the login on its own thread: a login begun before that
  // leaves this one without its account list.
  template <typename ConnectFn>
  void ConnectAndWait(ConnectFn connect) {
    const size_t finished = LoginsFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    connect([done](const std::string&) { *done = true; },
            [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; });
    ASSERT_TRUE(Pump([&] { return done->load(); }));
    ASSERT_TRUE(Pump([&] { return LoginsFinished() > finished; }))
        << "the core never finished the login";
  }
  void Connect(KVIMClient& client, const std::string& token) {
    ConnectAndWait([&](auto success, auto error) {
      client.connectWithToken(token, std::move(success), std::move(error), nullptr);
    });
    ASSERT_EQ(client.getConnectionStatus(), ConnectionStatus_Connected);
  }

  // Signs out and waits (bounded) until the connection has ended, the
  // server closing it as a real one does after the sign-out.
  bool LogOutAndDrop(KVIMClient& client) {
    client.logout();
    return DropUntilTheChannelEnds();
  }
  // Closes the server's connections until the core's channel has ended
  // (bounded): a connection accepted after the first close is closed too.
  bool DropUntilTheChannelEnds() {
    return Pump([this] {
      server_.Drop();
      return !KovoCloud::ChannelExistsForTesting();
    });
  }

  void Script(const std::string& method, const std::string& payload) {
    KovoTest::KmtpTestServer::Answer answer;
    answer.payload.assign(payload.begin(), payload.end());
    server_.AnswerQuery(method, answer);
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  bool LogHas(const std::string& text) const {
    for (const auto& line : log_.values()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  size_t LogCount(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : log_.values()) n += line.find(text) != std::string::npos;
    return n;
  }

  kovo::TempHome home_;
  kovo::VirtualClock clock_;
  std::shared_ptr<kovo::ScriptedReachabilitySource> network_ =
      std::make_shared<kovo::ScriptedReachabilitySource>(2);
  std::shared_ptr<StatusRecorder> status_ = std::make_shared<StatusRecorder>();
  std::shared_ptr<ReceiveRecorder> receiver_ = std::make_shared<ReceiveRecorder>();
  Heard<std::string> log_;
  std::string me_;
  bool serverStarted_ = false;
  KovoTest::KmtpTestServer server_{std::chrono::seconds(60)};
  KovoCloud::testing::BodyBuilder bodies_;
};

}  // namespace imlib_test
