#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/BluetoothAdapter.h"

typedef struct _GVariant GVariant;
typedef struct _GError GError;

namespace kovo {

class DBusWorker;

// The desktop's Bluetooth radio: the BlueZ daemon (org.bluez) over D-Bus.
// The first adapter BlueZ lists (by object path, hci0 before hci1) is the
// radio: powered gives kPoweredOn, otherwise kPoweredOff; no bus, no
// daemon or no adapter gives kUnsupported, said once in the log each time
// it becomes so. The state is kUnknown until BlueZ has answered. While
// managers want discovery, the adapter's discovery runs and every sighting
// of a device (a new device object or a new signal strength of a known
// one) is reported with its address as identifier, its name and RSSI;
// managers report a device once per scan. A daemon that appears or leaves
// later is followed.
//
// All D-Bus work runs on a thread of the adapter's own; reports come from
// that thread. Members are safe from any thread, and the adapter may lose
// its last reference anywhere, its own reports included.
class BluezBluetoothAdapter : public BluetoothAdapter {
 public:
  // `busAddress` empty: the system bus (tests give a private bus).
  static std::shared_ptr<BluezBluetoothAdapter> create(std::string busAddress = {});
  ~BluezBluetoothAdapter() override;

  CentralManagerState state() const override;

 protected:
  void startDiscovery() override;
  void stopDiscovery() override;

 private:
  explicit BluezBluetoothAdapter(std::string busAddress);

  struct Device {
    std::string adapter;  // object path of its adapter
    std::string address;
    std::optional<std::string> name;
    std::vector<std::string> uuids;
    std::optional<std::string> manufacturerData;  // hex: company id (little-endian), data
    std::optional<int> txPower;
  };

  // Worker thread only, below.
  void start();
  void serviceChanged(bool present);
  void readObjects();
  void objectAdded(const std::string& path, GVariant* interfaces);
  void objectRemoved(const std::string& path, GVariant* interfaces);
  void propertiesChanged(const std::string& path, GVariant* parameters);
  // Merges `properties` (a{sv}) of a Device1 into the cache; answers whether
  // they hold a sighting (RSSI or fresh advertising data).
  bool updateDevice(const std::string& path, GVariant* properties, std::optional<int>* rssi);
  void reportSighting(const std::string& path, int rssi);
  void chooseAdapter();
  void applyDemand();
  void discoveryFailed(const char* what, const GError* error);
  void publish();
  void setUnsupported(const std::string& reason);

  std::atomic<CentralManagerState> state_{CentralManagerState::kUnknown};

  // Worker thread only.
  bool present_ = false;
  bool objectsRead_ = false;
  std::map<std::string, bool> adapters_;  // path -> powered
  std::string adapter_;                   // the radio in use, empty for none
  std::map<std::string, Device> devices_;
  bool wanted_ = false;    // managers want discovery
  bool running_ = false;   // our discovery runs on adapter_
  bool changing_ = false;  // a start or stop is in flight
  std::string unsupportedReason_;  // last logged

  // Destroyed first: the worker ends before the state above goes.
  std::unique_ptr<DBusWorker> worker_;
};

}  // namespace kovo
