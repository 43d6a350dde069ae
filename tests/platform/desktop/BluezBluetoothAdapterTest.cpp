/*
 * Runs the BlueZ adapter against a fake BlueZ daemon on a private session bus and checks what a
 * CentralManager reports. FakeBluez serves an object manager at "/" whose GetManagedObjects reply
 * is built from its own object map, exports adapter objects with discovery methods, and announces
 * objects and property changes as signals. Recorder turns the manager's delegate calls into trace
 * lines, and BluezTest also keeps every log line that starts with "Bluetooth: ". Each test first
 * arranges the daemon, through start() or connect(), its adapters and its devices, then calls
 * open(), and then compares what told() returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CentralManager.h"
#include "platform/Log.h"
#include "platform/desktop/BluezBluetoothAdapter.h"
#include "tests/platform/Trace.h"
#include "tests/platform/desktop/FakeBusService.h"

namespace kovo {
namespace {

// The object manager interface served at "/". Its one method replies with a snapshot of every
// object, as a map from path to interface name to properties.
constexpr const char* kObjectManagerXml = R"(<node>
  <interface name='org.freedesktop.DBus.ObjectManager'>
    <method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>
  </interface></node>)";
// Each adapter answers all three methods with an empty success. The only exception is
// StartDiscovery while setFailStart(true) is in effect. The tests read the order of these calls
// from bus().calls().
constexpr const char* kAdapterXml = R"(<node>
  <interface name='org.bluez.Adapter1'>
    <method name='StartDiscovery'/>
    <method name='StopDiscovery'/>
    <method name='SetDiscoveryFilter'><arg type='a{sv}' direction='in'/></method>
  </interface></node>)";

// BlueZ as the adapter sees it: an object tree of adapters and devices
// behind an object manager, discovery methods on each adapter, and the
// signals of objects and properties that change.
class FakeBluez {
 public:
  // One interface per object path. A second add() to the same path renames the interface and
  // merges the properties into the ones already there.
  struct Object {
    std::string interface;
    // Each value is a strong reference taken by g_variant_ref_sink in add() and released by the
    // destructor.
    std::map<std::string, GVariant*> properties;
  };

  ~FakeBluez() {
    for (auto& object : objects_) {
      for (auto& property : object.second.properties) g_variant_unref(property.second);
    }
  }

  // Connects and serves the object tree without owning the name yet, so
  // objects can be put in place before the daemon "starts".
  bool connect() {
    // Repeat calls return early, so the "/" object is exported only once per connection.
    if (connected_) return true;
    if (!bus_.connect()) return false;
    connected_ = true;
    // The handler ignores its sender, path, method and arguments, so any call on "/" gets the full
    // object snapshot.
    bus_.exportObject("/", kObjectManagerXml,
                      [this](const std::string&, const std::string&, const std::string&,
                             GVariant*) {
                        FakeBusService::Answer answer;
                        answer.reply = managedObjects();
                        return answer;
                      });
    return true;
  }
  // Until the well-known name is taken, the adapter under test sees no daemon even though the
  // objects are already served.
  bool start() { return connect() && bus_.start("org.bluez"); }
  FakeBusService& bus() { return bus_; }

  // When announce is false, no InterfacesAdded signal goes out, so the adapter learns of the
  // object only from a later GetManagedObjects reply. The tests pass false for adapters set up
  // before open().
  void addAdapter(const std::string& path, bool powered, bool announce = true) {
    bus_.exportObject(path, kAdapterXml,
                      [this](const std::string&, const std::string&, const std::string& method,
                             GVariant*) {
                        FakeBusService::Answer answer;
                        // failStart_ is read on every StartDiscovery call, so setFailStart affects
                        // only the calls that come after it.
                        if (method == "StartDiscovery" && failStart_) {
                          answer.errorName = "org.bluez.Error.Failed";
                          answer.errorMessage = "radio busy";
                        }
                        return answer;
                      });
    // Every adapter gets the same Address. Only Powered differs between adapters.
    add(path, "org.bluez.Adapter1",
        {{"Address", g_variant_new_string("00:1A:7D:DA:71:13")},
         {"Powered", g_variant_new_boolean(powered)}},
        announce);
  }
  // This goes through the bus and does not touch objects_, so a later GetManagedObjects still
  // reports the Powered value the adapter was added with. hear() and setDeviceProperty() work the
  // same way.
  void setPowered(const std::string& path, bool powered) {
    bus_.setProperty(path, "org.bluez.Adapter1", "Powered", g_variant_new_boolean(powered), true);
  }
  // The object is erased under the lock before it is unexported. Then InterfacesRemoved names only
  // Adapter1, the one interface an adapter object carries here.
  void removeAdapter(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      objects_.erase(path);
    }
    bus_.unexportObject(path);
    // The array is null-terminated because the "^as" format reads a C string array up to its null
    // entry.
    const char* interfaces[] = {"org.bluez.Adapter1", nullptr};
    bus_.emit("/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
              g_variant_new("(o^as)", path.c_str(), interfaces));
  }
  void setFailStart(bool fail) { failStart_ = fail; }

  // A device object appearing, as BlueZ shows a device heard for the first
  // time (with `rssi`) or one known from before (without).
  void addDevice(const std::string& path, const std::string& address,
                 std::optional<std::string> name, std::optional<int> rssi,
                 const std::string& adapter = "/org/bluez/hci0") {
    // Alias falls back to the address when there is no name. Name and RSSI are set only when
    // given, and a device without RSSI counts as one known from before, not heard now.
    std::map<std::string, GVariant*> properties = {
        {"Address", g_variant_new_string(address.c_str())},
        {"Adapter", g_variant_new_object_path(adapter.c_str())},
        {"Alias", g_variant_new_string(name ? name->c_str() : address.c_str())}};
    if (name) properties["Name"] = g_variant_new_string(name->c_str());
    // The signal strength is sent as a 16-bit integer, the type the RSSI property carries here.
    if (rssi) properties["RSSI"] = g_variant_new_int16(static_cast<int16_t>(*rssi));
    add(path, "org.bluez.Device1", properties, true);
  }
  // The device heard again: a new signal strength.
  void hear(const std::string& path, int rssi) {
    bus_.setProperty(path, "org.bluez.Device1", "RSSI", g_variant_new_int16(static_cast<int16_t>(rssi)),
                     true);
  }
  void setDeviceProperty(const std::string& path, const std::string& name, GVariant* value) {
    bus_.setProperty(path, "org.bluez.Device1", name, value, true);
  }

 private:
  // Stores the properties and builds the a{sv} dictionary for the signal in the same pass, so the
  // map and the signal hold the same values.
  void add(const std::string& path, const std::string& interface,
           const std::map<std::string, GVariant*>& properties, bool announce) {
    GVariantBuilder dictionary;
    g_variant_builder_init(&dictionary, G_VARIANT_TYPE_VARDICT);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Object& object = objects_[path];
      object.interface = interface;
      for (const auto& property : properties) {
        // Turns a floating reference from g_variant_new_* into one owned by objects_. The builder
        // then takes its own reference to the same value.
        GVariant* value = g_variant_ref_sink(property.second);
        object.properties[property.first] = value;
        g_variant_builder_add(&dictionary, "{sv}", property.first.c_str(), value);
      }
    }
    GVariant* dict = g_variant_builder_end(&dictionary);
    // No signal means nobody consumes the dictionary, so it is sunk and unreferenced right away.
    if (!announce) {
      g_variant_unref(g_variant_ref_sink(dict));
      return;
    }
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
    // "@a{sv}" inserts the finished dictionary as it is, consuming its floating reference.
    g_variant_builder_add(&interfaces, "{s@a{sv}}", interface.c_str(), dict);
    bus_.emit("/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
              g_variant_new("(oa{sa{sv}})", path.c_str(), &interfaces));
  }

  // Builds the reply under the lock. Because objects_ is a std::map, objects come out sorted by
  // path, so hci0 is listed before hci1 whatever order they were added in.
  GVariant* managedObjects() {
    std::lock_guard<std::mutex> lock(mutex_);
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    for (const auto& object : objects_) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      for (const auto& property : object.second.properties) {
        g_variant_builder_add(&properties, "{sv}", property.first.c_str(), property.second);
      }
      GVariantBuilder interfaces;
      g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_add(&interfaces, "{sa{sv}}", object.second.interface.c_str(), &properties);
      g_variant_builder_add(&objects, "{oa{sa{sv}}}", object.first.c_str(), &interfaces);
    }
    // The result stays floating and is handed back as the method's reply.
    return g_variant_new("(a{oa{sa{sv}}})", &objects);
  }

  FakeBusService bus_;
  bool connected_ = false;
  // Atomic because it is set from the test body and read in the bus method handler.
  std::atomic<bool> failStart_{false};
  std::mutex mutex_;
  std::map<std::string, Object> objects_;  // protected by mutex_
};

// Records a state change as "state N", with N the numeric CentralManagerState. A discovery is
// recorded as "found <id> <name> <rssi> <advertisement JSON>".
class Recorder : public CentralManagerDelegate {
 public:
  explicit Recorder(Trace& trace) : trace_(trace) {}
  void centralManagerDidUpdateState(CentralManager& central) override {
    trace_.add("state " + std::to_string(static_cast<int>(central.state())));
  }
  void centralManager(CentralManager&, const Peripheral& peripheral, const Json& advertisement,
                      int rssi) override {
    // A peripheral without a name is shown as "(none)".
    trace_.add("found " + peripheral.identifier + " " + peripheral.name.value_or("(none)") + " " +
               std::to_string(rssi) + " " + advertisement.dump());
  }

 private:
  Trace& trace_;
};

class BluezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a private bus address the fixture skips every test instead of failing it.
    if (FakeBusService::sessionBusAddress().empty()) GTEST_SKIP() << "no private bus";
    SetLogSinkForTesting([this](std::string_view line) {
      // Keeps only the adapter's log lines, so each test can count them exactly.
      if (line.rfind("Bluetooth: ", 0) == 0) log_.add(std::string(line));
    });
  }
  void TearDown() override {
    // The manager is dropped before the shared adapter is cleared and the adapter released.
    central_.reset();
    BluetoothAdapter::setShared(nullptr);
    adapter_.reset();
    SetLogSinkForTesting(nullptr);
  }

  // The adapter on the private bus and a manager on it, reporting on a
  // queue of its own.
  void open(std::string busAddress = FakeBusService::sessionBusAddress()) {
    adapter_ = BluezBluetoothAdapter::create(std::move(busAddress));
    BluetoothAdapter::setShared(adapter_);
    // The manager's reports arrive on its own queue, which told() drains.
    central_ = CentralManager::create(recorder_, DispatchQueue("test.central"));
  }
  // Waits for the manager to have told exactly `lines` (bounded), and
  // answers them.
  std::vector<std::string> told(size_t lines) {
    // Waits for at least `lines` entries, then runs an empty task on the manager's queue so
    // anything still queued lands too. That way an extra, unexpected line still makes the
    // comparison fail.
    WaitFor([&] { return trace_.entries().size() >= lines; });
    central_->queue().sync([] {});
    return trace_.take();
  }
  bool waitForState(CentralManagerState state) {
    return WaitFor([&] { return central_->state() == state; });
  }

  FakeBluez bluez_;
  Trace trace_;
  Trace log_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>(trace_);
  std::shared_ptr<BluezBluetoothAdapter> adapter_;
  std::shared_ptr<CentralManager> central_;
};

// Each case opens its own adapter and releases it at the end of the loop, so the two cases do not
// share any state.
TEST_F(BluezTest, NoBusOrNoDaemonIsUnsupportedWithOneLogLine) {
  struct Case {
    const char* name;
    std::string bus;
    const char* line;
  } cases[] = {
      {"no bus", "unix:path=/nonexistent/kovo-test-bus", "Bluetooth: no system bus ("},
      {"no daemon", FakeBusService::sessionBusAddress(),
       "Bluetooth: the Bluetooth service (org.bluez) is not running; Bluetooth is unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.bus);
    // The unsupported state and exactly one log line come from open() alone.
    EXPECT_EQ(told(1), std::vector<std::string>{"state 2"});
    std::vector<std::string> lines = log_.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    // Scanning is refused while unsupported.
    central_->scanForPeripheralsWithServices();
    EXPECT_FALSE(central_->isScanning());
    central_.reset();
    adapter_.reset();
  }
}

TEST_F(BluezTest, NoAdapterIsUnsupported) {
  ASSERT_TRUE(bluez_.start());
  open();
  EXPECT_EQ(told(1), std::vector<std::string>{"state 2"});
  EXPECT_EQ(log_.take(),
            std::vector<std::string>{"Bluetooth: no Bluetooth adapter; Bluetooth is unsupported"});
}

// hci1 is added first, but GetManagedObjects lists hci0 first, and hci0's power decides the state.
TEST_F(BluezTest, PowerFollowsTheFirstAdapter) {
  ASSERT_TRUE(bluez_.start());
  bluez_.addAdapter("/org/bluez/hci1", true, false);
  bluez_.addAdapter("/org/bluez/hci0", false, false);
  open();
  EXPECT_EQ(told(1), std::vector<std::string>{"state 4"});  // hci0 is off
  bluez_.setPowered("/org/bluez/hci0", true);
  EXPECT_EQ(told(1), std::vector<std::string>{"state 5"});
  // A power change on hci1 is not reported, so the next told(1) sees only hci0's change.
  bluez_.setPowered("/org/bluez/hci1", false);  // not the radio in use
  bluez_.setPowered("/org/bluez/hci0", false);
  EXPECT_EQ(told(1), std::vector<std::string>{"state 4"});
  // hci1 is also off, so taking over from hci0 leaves the state unchanged and nothing is reported
  // until hci1 goes too.
  bluez_.removeAdapter("/org/bluez/hci0");  // hci1 (off) takes over
  bluez_.removeAdapter("/org/bluez/hci1");
  EXPECT_EQ(told(1), std::vector<std::string>{"state 2"});
  EXPECT_TRUE(trace_.entries().empty());
}

TEST_F(BluezTest, EachDeviceIsReportedOncePerScan) {
  ASSERT_TRUE(bluez_.start());
  bluez_.addAdapter("/org/bluez/hci0", true, false);
  // Known from before, not heard now: not a discovery.
  bluez_.addDevice("/org/bluez/hci0/dev_old", "11:22:33:44:55:66", std::string("Old"), std::nullopt);
  open();
  EXPECT_EQ(told(1), std::vector<std::string>{"state 5"});

  // Added after open() but before scanning, and it does not appear among the reports that follow.
  bluez_.addDevice("/org/bluez/hci0/dev_early", "AA:AA:AA:AA:AA:AA", std::string("Early"), -30);
  central_->scanForPeripheralsWithServices();
  ASSERT_TRUE(bluez_.bus().waitForCall("org.bluez.Adapter1.StartDiscovery /org/bluez/hci0"));
  // GetManagedObjects happens once, at open(). The discovery filter is set before discovery
  // starts.
  EXPECT_EQ(bluez_.bus().calls(),
            (std::vector<std::string>{
                "org.freedesktop.DBus.ObjectManager.GetManagedObjects /",
                "org.bluez.Adapter1.SetDiscoveryFilter /org/bluez/hci0",
                "org.bluez.Adapter1.StartDiscovery /org/bluez/hci0"}));

  const char* t1 = "/org/bluez/hci0/dev_C0_26_DA_00_00_01";
  bluez_.addDevice(t1, "C0:26:DA:00:00:01", std::string("T 1"), -48);
  // A second hearing in the same scan is not reported, so the report keeps the first RSSI, -48.
  bluez_.hear(t1, -70);  // the same device again in this scan
  // This device belongs to hci1 through its Adapter property, and it is never reported.
  bluez_.addDevice("/org/bluez/hci1/dev_x", "DD:DD:DD:DD:DD:DD", std::string("Other radio"), -20,
                   "/org/bluez/hci1");
  // Without a name the advertisement is empty, {}.
  bluez_.addDevice("/org/bluez/hci0/dev_anon", "C0:26:DA:00:00:02", std::nullopt, -90);
  // The known device counts as discovered once it is heard with an RSSI.
  bluez_.hear("/org/bluez/hci0/dev_old", -55);  // the known device heard now
  EXPECT_EQ(told(3), (std::vector<std::string>{
                         R"(found C0:26:DA:00:00:01 T 1 -48 {"LocalName":"T 1"})",
                         "found C0:26:DA:00:00:02 (none) -90 {}",
                         R"(found 11:22:33:44:55:66 Old -55 {"LocalName":"Old"})",
                     }));

  central_->stopScan();
  ASSERT_TRUE(bluez_.bus().waitForCall("org.bluez.Adapter1.StopDiscovery /org/bluez/hci0"));
  bluez_.hear(t1, -40);  // between scans: nobody listens

  // A new scan reports the device again, once, with what it advertises.
  central_->scanForPeripheralsWithServices();
  // Waits for the second StartDiscovery of the run.
  ASSERT_TRUE(bluez_.bus().waitForCall("org.bluez.Adapter1.StartDiscovery /org/bluez/hci0", 2));
  const char* uuids[] = {"0000feaa-0000-1000-8000-00805f9b34fb", nullptr};
  bluez_.setDeviceProperty(t1, "UUIDs", g_variant_new_strv(uuids, -1));
  bluez_.setDeviceProperty(t1, "TxPower", g_variant_new_int16(-8));
  GVariantBuilder manufacturer;
  g_variant_builder_init(&manufacturer, G_VARIANT_TYPE("a{qv}"));
  // The manufacturer key appears in the expected JSON in little-endian order, 0x004c as "4c00",
  // followed by the data bytes "0215ff".
  const uint8_t data[] = {0x02, 0x15, 0xff};
  g_variant_builder_add(&manufacturer, "{qv}", static_cast<guint16>(0x004c),
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, sizeof data, 1));
  bluez_.setDeviceProperty(t1, "ManufacturerData", g_variant_builder_end(&manufacturer));
  // The properties set before this hearing all show up in the one report. The hearing at -67
  // repeats the device in the same scan and is not reported.
  bluez_.hear(t1, -66);
  bluez_.hear(t1, -67);
  EXPECT_EQ(told(1),
            std::vector<std::string>{
                R"(found C0:26:DA:00:00:01 T 1 -66 {"LocalName":"T 1","ManufacturerData":"4c000215ff","ServiceUUIDs":["0000feaa-0000-1000-8000-00805f9b34fb"],"TxPowerLevel":-8})"});
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(BluezTest, ADaemonThatComesAndGoesIsFollowed) {
  // Opened before any daemon connects: unsupported, with the first of the two log lines.
  open();
  EXPECT_EQ(told(1), std::vector<std::string>{"state 2"});
  ASSERT_TRUE(bluez_.connect());
  // The adapter is in place before the name is taken, so the first look after start() already
  // finds it powered.
  bluez_.addAdapter("/org/bluez/hci0", true, false);
  ASSERT_TRUE(bluez_.start());
  EXPECT_EQ(told(1), std::vector<std::string>{"state 5"});
  central_->scanForPeripheralsWithServices();
  ASSERT_TRUE(bluez_.bus().waitForCall("org.bluez.Adapter1.StartDiscovery /org/bluez/hci0"));
  // Losing the name drops the state back, ends the scan and logs the second line.
  bluez_.bus().releaseName();
  EXPECT_EQ(told(1), std::vector<std::string>{"state 2"});
  EXPECT_FALSE(central_->isScanning());
  // Said when it went away the first time, and again now.
  EXPECT_EQ(log_.take(), std::vector<std::string>(2, "Bluetooth: the Bluetooth service (org.bluez) is not running; Bluetooth is unsupported"));
}

TEST_F(BluezTest, PowerLossEndsTheScanAndAFailedStartIsLogged) {
  ASSERT_TRUE(bluez_.start());
  bluez_.addAdapter("/org/bluez/hci0", true, false);
  open();
  EXPECT_EQ(told(1), std::vector<std::string>{"state 5"});
  central_->scanForPeripheralsWithServices();
  ASSERT_TRUE(bluez_.bus().waitForCall("org.bluez.Adapter1.StartDiscovery /org/bluez/hci0"));
  // Powering off while scanning lowers the state and ends the scan.
  bluez_.setPowered("/org/bluez/hci0", false);
  EXPECT_EQ(told(1), std::vector<std::string>{"state 4"});
  EXPECT_FALSE(central_->isScanning());

  // The failure stays on for the StartDiscovery that the next scan sends.
  bluez_.setFailStart(true);
  bluez_.setPowered("/org/bluez/hci0", true);
  EXPECT_EQ(told(1), std::vector<std::string>{"state 5"});
  central_->scanForPeripheralsWithServices();
  ASSERT_TRUE(bluez_.bus().waitForCall("org.bluez.Adapter1.StartDiscovery /org/bluez/hci0", 2));
  // The error arrives after the call is seen, so the test waits for the log line.
  ASSERT_TRUE(WaitFor([&] { return !log_.entries().empty(); }));
  EXPECT_EQ(log_.take(), std::vector<std::string>{"Bluetooth: discovery did not start: radio busy"});
}

}  // namespace
}  // namespace kovo

namespace kovo {
namespace {

// An observer that holds the adapter's last reference and lets it go while
// being told of a state change: the adapter ends on its own thread.
class LastOwner : public BluetoothAdapter::Observer {
 public:
  // Releases what may be the last reference to the adapter from inside the adapter's own report.
  void adapterStateDidChange(CentralManagerState) override {
    std::lock_guard<std::mutex> lock(mutex_);
    adapter_.reset();
  }
  void adapterDidDiscover(const Peripheral&, const Json&, int) override {}
  // Locked against adapterStateDidChange, which can run at the same moment.
  void hold(std::shared_ptr<BluezBluetoothAdapter> adapter) {
    std::lock_guard<std::mutex> lock(mutex_);
    adapter_ = std::move(adapter);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<BluezBluetoothAdapter> adapter_;
};

TEST_F(BluezTest, TheAdapterMayLoseItsLastReferenceInItsOwnReport) {
  ASSERT_TRUE(bluez_.start());
  bluez_.addAdapter("/org/bluez/hci0", true, false);
  auto owner = std::make_shared<LastOwner>();
  std::shared_ptr<BluezBluetoothAdapter> adapter =
      BluezBluetoothAdapter::create(FakeBusService::sessionBusAddress());
  // The weak pointer lets the test see the adapter end without keeping it alive.
  std::weak_ptr<BluezBluetoothAdapter> weak = adapter;
  adapter->addObserver(owner);
  owner->hold(std::move(adapter));
  // The first state report, or the one after this, drops it.
  ASSERT_TRUE(WaitFor([&] {
    auto alive = weak.lock();
    return !alive || alive->state() == CentralManagerState::kPoweredOn;
  }));
  // A state change triggers a report, and that report drops the last reference if it was not gone
  // already.
  bluez_.setPowered("/org/bluez/hci0", false);
  EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
  // The daemon goes on talking to a connection that is closing.
  bluez_.setPowered("/org/bluez/hci0", true);
}

}  // namespace
}  // namespace kovo
