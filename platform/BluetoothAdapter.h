#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/Json.h"
#include "platform/WeakObserverList.h"

namespace kovo {

// The radio's state, numbered as the platform numbers it.
enum class CentralManagerState : int {
  kUnknown = 0,
  kResetting = 1,
  kUnsupported = 2,
  kUnauthorized = 3,
  kPoweredOff = 4,
  kPoweredOn = 5,
};

// A device heard advertising. A plain value.
struct Peripheral {
  // Stable for the device while the app runs (the radio address on Linux).
  std::string identifier;
  std::optional<std::string> name;
};

// Keys of the advertisement data that discoveries carry: a JSON object with
// whichever of these the device sent.
namespace advertisement {
inline constexpr const char* kLocalName = "LocalName";                // text
inline constexpr const char* kServiceUUIDs = "ServiceUUIDs";          // array of texts
inline constexpr const char* kManufacturerData = "ManufacturerData";  // hex text
inline constexpr const char* kTxPowerLevel = "TxPowerLevel";          // number, dBm
inline constexpr const char* kIsConnectable = "IsConnectable";        // boolean
}  // namespace advertisement

// The Bluetooth radio as central managers see it. A backend (BlueZ on the
// desktop, a scripted one in tests) reports its state and what it hears
// through `reportState` and `reportDiscovery`, from any thread; managers
// observe it and ask for discovery while they scan. Discovery runs while
// at least one owner wants it. Every member is safe from any thread.
// Implementations are owned by std::shared_ptr.
class BluetoothAdapter {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // Called on the reporting thread, never under the adapter's locks.
    virtual void adapterStateDidChange(CentralManagerState state) = 0;
    virtual void adapterDidDiscover(const Peripheral& peripheral, const Json& advertisementData,
                                    int rssi) = 0;
  };

  virtual ~BluetoothAdapter() = default;

  // The process's adapter: a scripted one that reports kUnsupported (this
  // headless build has no radio) until the desktop host or a test installs
  // another; null returns to the default.
  static std::shared_ptr<BluetoothAdapter> shared();
  static void setShared(std::shared_ptr<BluetoothAdapter> adapter);

  virtual CentralManagerState state() const = 0;

  void addObserver(const std::weak_ptr<Observer>& observer);
  void removeObserver(const Observer* observer);

  // `owner` wants discovery running (or no longer); repeated calls by one
  // owner count once.
  void beginDiscovery(const void* owner);
  void endDiscovery(const void* owner);
  bool isDiscovering() const;

 protected:
  // For backends.
  void reportState(CentralManagerState state);
  void reportDiscovery(const Peripheral& peripheral, const Json& advertisementData, int rssi);

  // Turn the radio's discovery on and off: called when the first owner asks
  // and when the last one leaves, serialised with each other. They must not
  // call beginDiscovery or endDiscovery.
  virtual void startDiscovery() = 0;
  virtual void stopDiscovery() = 0;

 private:
  WeakObserverList<Observer> observers_;

  // State below is protected by demandMutex_.
  mutable std::mutex demandMutex_;
  std::set<const void*> owners_;
};

}  // namespace kovo
