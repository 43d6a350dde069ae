#pragma once

#include <mutex>

#include "platform/BluetoothAdapter.h"

namespace kovo {

// A radio that tests drive: `setState` and `advertise` report at once on
// the calling thread. Like a real radio it hears nothing while no manager
// scans. Safe from any thread.
class ScriptedBluetoothAdapter : public BluetoothAdapter {
 public:
  explicit ScriptedBluetoothAdapter(CentralManagerState initial = CentralManagerState::kPoweredOn)
      : state_(initial) {}

  CentralManagerState state() const override;
  void setState(CentralManagerState state);

  // A device heard now: reported while discovery runs, dropped otherwise
  // (answers whether it was reported).
  bool advertise(const Peripheral& peripheral, const Json& advertisementData, int rssi);

  // How often the radio's discovery was switched on and off.
  int discoveryStarts() const;
  int discoveryStops() const;

 protected:
  void startDiscovery() override;
  void stopDiscovery() override;

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  CentralManagerState state_;
  bool radioDiscovering_ = false;
  int starts_ = 0;
  int stops_ = 0;
};

}  // namespace kovo
