/*
 * Exercises a central manager against a scripted Bluetooth adapter that is installed as the shared
 * adapter. Each test creates managers with a Recorder delegate and lets the main run loop deliver
 * state changes and discoveries. It then compares the lines the delegate wrote to a Trace. SetUp
 * makes the test thread the main thread before installing the radio. TearDown removes the radio
 * and the log sink and resets the main loop, so queued work does not carry over. Delegate calls
 * happen only when the loop runs, so each check follows a runUntilIdle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/CentralManager.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ScriptedBluetoothAdapter.h"
#include "tests/platform/Trace.h"

namespace kovo {
namespace {

// Records what a manager tells it as lines; scans for every device when
// told the radio is on, as the attendance screen does.
class Recorder : public CentralManagerDelegate {
 public:
  // With scanWhenOn false the delegate only records, so a manager can be observed without a scan
  // being requested.
  explicit Recorder(Trace& trace, bool scanWhenOn = true)
      : trace_(trace), scanWhenOn_(scanWhenOn) {}
  void centralManagerDidUpdateState(CentralManager& central) override {
    trace_.add("state " + std::to_string(static_cast<int>(central.state())) +
               (RunLoop::isMainThread() ? "" : " off-main"));
    // Scanning from inside the state callback means a manager with this delegate starts a scan
    // each time the radio reports powered on, including after a power cycle.
    if (scanWhenOn_ && central.state() == CentralManagerState::kPoweredOn) {
      central.scanForPeripheralsWithServices();
    }
  }
  void centralManager(CentralManager&, const Peripheral& peripheral, const Json& advertisementData,
                      int rssi) override {
    // A nameless peripheral prints "-", and the advertisement data is dumped as JSON so that exact
    // payloads can be compared.
    trace_.add("found " + peripheral.identifier + " " + peripheral.name.value_or("-") + " " +
               std::to_string(rssi) + " " + advertisementData.dump() +
               (RunLoop::isMainThread() ? "" : " off-main"));
  }

 private:
  Trace& trace_;
  const bool scanWhenOn_;
};

class CentralManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Running the main loop once from this thread is what makes it the main thread for
    // RunLoop::isMainThread.
    RunLoop::main().runUntilIdle();  // this thread is the main thread
    BluetoothAdapter::setShared(radio_);
  }
  void TearDown() override {
    BluetoothAdapter::setShared(nullptr);
    SetLogSinkForTesting(nullptr);
    // Drops any work still queued on the main loop so that a later test does not receive it.
    RunLoop::main().resetForTesting();
  }
  // A manager whose delegate has scanned once the radio was reported on.
  std::shared_ptr<CentralManager> scanningManager() {
    auto manager = CentralManager::create(recorder_);
    // The first state arrives only when the loop turns; the recorder then asks to scan, which is
    // why isScanning is checked afterwards.
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(manager->isScanning());
    // Discards the "state 5" line so that callers see only later events.
    trace_.take();
    return manager;
  }
  bool hear(const std::string& id, const char* name, int rssi = -60) {
    // A null name gives a peripheral without a name and an empty LocalName, e.g. hear("BB:02",
    // nullptr, -70) traces "found BB:02 - -70 {"LocalName":""}".
    Peripheral p{id, name ? std::optional<std::string>(name) : std::nullopt};
    // Returns whether the radio accepted the advertisement; it is false while the radio is off.
    return radio_->advertise(p, Json{{"LocalName", name ? name : ""}}, rssi);
  }

  std::shared_ptr<ScriptedBluetoothAdapter> radio_ =
      std::make_shared<ScriptedBluetoothAdapter>(CentralManagerState::kPoweredOn);
  Trace trace_;
  // Members initialise in declaration order, so trace_ already exists when the recorder binds its
  // reference to it.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>(trace_);
};

TEST_F(CentralManagerTest, TheFirstStateArrivesOnTheMainLoopAfterCreation) {
  auto manager = CentralManager::create(recorder_);
  // Creation reports nothing synchronously: the state stays unknown and the delegate stays silent
  // until the loop runs.
  EXPECT_EQ(manager->state(), CentralManagerState::kUnknown);
  EXPECT_TRUE(trace_.entries().empty());
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"state 5"}));
  EXPECT_EQ(manager->state(), CentralManagerState::kPoweredOn);
  EXPECT_TRUE(radio_->isDiscovering());
}

TEST_F(CentralManagerTest, EachDeviceIsReportedOncePerScanWithItsData) {
  auto manager = scanningManager();
  ASSERT_TRUE(hear("AA:01", "T-100", -40));
  ASSERT_TRUE(hear("AA:01", "T-100", -45));
  ASSERT_TRUE(hear("BB:02", nullptr, -70));
  // Within one scan only the first hearing of an identifier is reported, with that hearing's RSSI
  // (-40). The later AA:01 hearings at -45 and -50 produce nothing.
  ASSERT_TRUE(hear("AA:01", "T-100", -50));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(),
            (std::vector<std::string>{R"(found AA:01 T-100 -40 {"LocalName":"T-100"})",
                                      R"(found BB:02 - -70 {"LocalName":""})"}));

  // A new scan reports the same devices again.
  manager->stopScan();
  // Stopping and scanning again clears the record of reported devices, so AA:01 counts as new.
  manager->scanForPeripheralsWithServices();
  ASSERT_TRUE(hear("AA:01", "T-100", -41));
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(),
            (std::vector<std::string>{R"(found AA:01 T-100 -41 {"LocalName":"T-100"})"}));
}

TEST_F(CentralManagerTest, DuplicatesAreReportedWhenAskedFor) {
  auto manager = scanningManager();
  // Rescanning with duplicates requested replaces the running scan, so three hearings of one
  // device give three lines.
  manager->scanForPeripheralsWithServices({}, CentralScanOptions{true});
  for (int rssi : {-40, -41, -42}) hear("AA:01", "T-100", rssi);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take().size(), 3u);
}

TEST_F(CentralManagerTest, AServiceFilterKeepsOnlyDevicesAdvertisingOneOfTheServices) {
  auto manager = scanningManager();
  // Matching ignores case ("180f" against "180F", "FEAA" against "feaa"), and one matching UUID is
  // enough. Devices 3, 4 and 5 are dropped: no match, no ServiceUUIDs, and a string instead of an
  // array.
  manager->scanForPeripheralsWithServices({"180f", "FEAA"});
  radio_->advertise({"1", "battery"}, Json{{"ServiceUUIDs", {"180F"}}}, -50);
  radio_->advertise({"2", "beacon"}, Json{{"ServiceUUIDs", {"1234", "feaa"}}}, -50);
  radio_->advertise({"3", "other"}, Json{{"ServiceUUIDs", {"1234"}}}, -50);
  radio_->advertise({"4", "silent"}, Json::object(), -50);
  radio_->advertise({"5", "odd"}, Json{{"ServiceUUIDs", "180F"}}, -50);
  RunLoop::main().runUntilIdle();
  std::vector<std::string> found = trace_.take();
  ASSERT_EQ(found.size(), 2u);
  // rfind with position 0 tests for a prefix; the lines come in advertisement order.
  EXPECT_EQ(found[0].rfind("found 1 battery", 0), 0u);
  EXPECT_EQ(found[1].rfind("found 2 beacon", 0), 0u);
}

TEST_F(CentralManagerTest, ScanningIsRefusedUnlessPoweredOn) {
  radio_->setState(CentralManagerState::kPoweredOff);
  std::vector<std::string> logged;
  SetLogSinkForTesting([&](std::string_view line) { logged.emplace_back(line); });
  auto manager = CentralManager::create(recorder_);
  manager->scanForPeripheralsWithServices();  // still unknown: refused
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"state 4"}));
  manager->scanForPeripheralsWithServices();
  EXPECT_FALSE(manager->isScanning());
  EXPECT_FALSE(radio_->isDiscovering());
  EXPECT_EQ(logged.size(), 2u);
  EXPECT_FALSE(hear("AA:01", "T-100"));
}

TEST_F(CentralManagerTest, LosingPowerEndsTheScanAndPowerBackStartsAFreshOne) {
  auto manager = scanningManager();
  // This discovery is queued before the power change, so it is delivered ahead of the "state 4"
  // line.
  hear("AA:01", "T-100");  // heard before the power went: reported in order
  radio_->setState(CentralManagerState::kPoweredOff);
  EXPECT_FALSE(hear("BB:02", "T-200")) << "a radio that is off hears nothing";
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{
                               R"(found AA:01 T-100 -60 {"LocalName":"T-100"})", "state 4"}));
  EXPECT_FALSE(manager->isScanning());
  EXPECT_FALSE(radio_->isDiscovering());
  EXPECT_EQ(radio_->discoveryStops(), 1);

  // Power back: the delegate scans again and the device is new to this scan.
  radio_->setState(CentralManagerState::kResetting);
  radio_->setState(CentralManagerState::kPoweredOn);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"state 1", "state 5"}));
  hear("AA:01", "T-100");
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take().size(), 1u);
}

TEST_F(CentralManagerTest, StopScanDropsDiscoveriesAlreadyQueued) {
  auto manager = scanningManager();
  hear("AA:01", "T-100");
  manager->stopScan();
  manager->stopScan();  // twice is harmless
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());
  EXPECT_FALSE(radio_->isDiscovering());
}

TEST_F(CentralManagerTest, DiscoveriesHeardOnAnotherThreadArriveOnTheMainLoop) {
  auto manager = scanningManager();
  std::thread radioThread([&] {
    // Fifty hearings over ten identifiers are made from a background thread. De-duplication leaves
    // ten lines, and delivery through the main loop leaves no " off-main" suffix.
    for (int i = 0; i < 50; ++i) hear("id" + std::to_string(i % 10), "T-100");
  });
  radioThread.join();
  RunLoop::main().runUntilIdle();
  std::vector<std::string> found = trace_.take();
  EXPECT_EQ(found.size(), 10u);
  for (const std::string& line : found) EXPECT_EQ(line.find("off-main"), std::string::npos);
}

TEST_F(CentralManagerTest, TheRadioDiscoversWhileAnyManagerScans) {
  auto first = scanningManager();
  auto second = scanningManager();
  // The second manager's scan does not start discovery again; the radio keeps a single discovery
  // running while any manager scans.
  EXPECT_EQ(radio_->discoveryStarts(), 1);
  first->stopScan();
  EXPECT_TRUE(radio_->isDiscovering());
  hear("AA:01", "T-100");
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take().size(), 1u) << "only the scanning manager reports";
  // Destroying the last scanning manager ends discovery, which gives the single stop counted next.
  second.reset();  // a manager that goes away ends its scan
  EXPECT_FALSE(radio_->isDiscovering());
  EXPECT_EQ(radio_->discoveryStops(), 1);
}

TEST_F(CentralManagerTest, AManagerGoneBeforeTheLoopTurnsReportsNothing) {
  auto manager = CentralManager::create(recorder_);
  // The manager is destroyed before its queued first state or the later power-off are delivered,
  // so the recorder hears neither.
  manager.reset();
  radio_->setState(CentralManagerState::kPoweredOff);
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());
}

TEST_F(CentralManagerTest, CallbacksRunOnTheQueueGivenAndTheHeadlessRadioIsUnsupported) {
  DispatchQueue queue("bluetooth");
  // With a queue given, callbacks run on that queue's thread, hence the " off-main" suffix on the
  // state line.
  auto manager = CentralManager::create(recorder_, queue);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"state 5 off-main"}));

  // Without a shared adapter the manager reports "state 2". The quiet recorder does not try to
  // scan on it.
  BluetoothAdapter::setShared(nullptr);
  auto quiet = std::make_shared<Recorder>(trace_, false);
  auto headless = CentralManager::create(quiet);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"state 2"}));
}

}  // namespace
}  // namespace kovo
