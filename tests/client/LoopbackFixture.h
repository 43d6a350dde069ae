#pragma once

// Fixture of the end-to-end client tests: the real transport against the
// loopback Kmtp server, a real store in a temporary home, the worker and
// delivery threads running. Sleeping is shortened through the core's sleep
// seam (the 10 ms pauses between deliveries pass through a gate a test may
// hold); the core's clock is the real one plus an offset a test may move to
// reach time-outs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/client/KCloudClient.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CWork.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/KmtpTestServer.h"

namespace KovoCloud::testing {

inline int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using KovoTest::Eventually;

// Closes the server's side of the connections until the channel has ended,
// as a server does after DISCONNECT. Repeated: a connection the server
// accepts only after the first close (the client had just connected) is
// closed too.
inline bool DropUntilChannelEnds(KovoTest::KmtpTestServer& server) {
  return Eventually([&server] {
    server.Drop();
    return !ChannelExistsForTesting();
  });
}

// The pauses between deliveries, taken through the sleep seam: they pass at
// once while the gate is open and wait (bounded) while it is closed, so a
// test can hold a pull's deliveries at a known point. Counts every pause.
class PaceGate {
 public:
  int Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int number = ++pauses_;
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(120),
                      [&] { return open_ || number <= passing_; });
    --waiting_;
    return 0;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  // Lets the pauses through until `total` have been taken since the start,
  // and holds the next one.
  void OpenUntil(int total) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    passing_ = total;
    changed_.notify_all();
  }
  // Waits until pause number `number` (counted from the start) is held at
  // the closed gate: the deliveries are one at a time, so none is past it.
  bool WaitHeldAt(int number) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(90), [&] { return pauses_ >= number; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until a pause is held at the closed gate (a pull stores its
  // whole answer first, which takes long on a busy disk).
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(90), [this] { return waiting_ > 0; });
  }
  int Pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int passing_ = 0;  // pauses up to this number pass while closed
  int pauses_ = 0;
  int waiting_ = 0;
};

class LoopbackClientTest : public ::testing::Test {
 protected:
  // Starts the server (accepting `me_`, a fresh user named after `prefix`,
  // with empty answers to the first pull and the account list) and a client
  // pointed at it; nothing is connected yet.
  void StartLoopback(const std::string& prefix) {
    static int serial = 0;
    me_ = prefix + std::to_string(++serial);
    // Time-outs are reached by moving both clocks on; the wall clock alone
    // also moves by wallStep_ (the device's clock set).
    SetClockForTesting([this] { return RealMs() + offset_.load() + wallStep_.load(); });
    SetMonotonicClockForTesting([this] { return RealMs() + offset_.load(); });
    SetSleepForTesting([gate = gate_](int32_t ms) {
      if (ms == CMessageDelivery::kPaceMs) return gate->Pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
      return 0;
    });
    SetSelectTimeoutCapForTesting(20);
    ASSERT_TRUE(server_.Start());
    CoreSettings settings = GetCoreSettings();
    settings.defaultNaviUrl = server_.NaviUrl();
    SetCoreSettingsForTesting(settings);
    server_.SetConnAck(0, me_);
    Script("pullMsg", bodies_.Pull(0, {}));
    CProtoMessage accounts = bodies_.New("PullMpOutput");
    accounts.SetInt("status", 0);
    Script("pullMp", BodyBuilder::Bytes(accounts));
    client_ = StartClient(home_, heard_);
    ASSERT_NE(client_, nullptr);
  }
  // Drops the client, stops the server and restores every seam.
  void StopLoopback() {
    gate_->Open();
    client_.reset();
    server_.Stop();
    SetCoreSettingsForTesting(LoadCoreSettingsFromEnvironment());
    SetSelectTimeoutCapForTesting(0);
    SetSleepForTesting(nullptr);
    SetClockForTesting(nullptr);
    SetMonotonicClockForTesting(nullptr);
  }

  void Script(const std::string& method, const std::string& payload, uint16_t status = 0) {
    KovoTest::KmtpTestServer::Answer answer;
    answer.status = status;
    answer.payload.assign(payload.begin(), payload.end());
    server_.AnswerQuery(method, answer);
  }

  std::string me_;
  std::atomic<int64_t> offset_{0};
  std::atomic<int64_t> wallStep_{0};
  // Shared with the sleep seam, which a thread may still be inside after
  // the test.
  std::shared_ptr<PaceGate> gate_ = std::make_shared<PaceGate>();
  KovoTest::KmtpTestServer server_{std::chrono::seconds(60)};
  TempHome home_{FastTempBase()};
  RecordingListeners heard_;
  BodyBuilder bodies_;
  std::unique_ptr<KCloudClient> client_;
};

}  // namespace KovoCloud::testing
