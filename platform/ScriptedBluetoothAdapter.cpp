/*
 * Scripts a radio whose state and discovery flag sit behind one mutex; each report is made on the
 * caller's thread after the lock is released.
 */
#include "platform/ScriptedBluetoothAdapter.h"

namespace kovo {

CentralManagerState ScriptedBluetoothAdapter::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void ScriptedBluetoothAdapter::setState(CentralManagerState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  }
  // Reported even when the state is unchanged, unlike the scripted location provider's status.
  reportState(state);
}

bool ScriptedBluetoothAdapter::advertise(const Peripheral& peripheral,
                                         const Json& advertisementData, int rssi) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropped unless discovery is on and the radio is powered on.
    if (!radioDiscovering_ || state_ != CentralManagerState::kPoweredOn) return false;
  }
  reportDiscovery(peripheral, advertisementData, rssi);
  return true;
}

int ScriptedBluetoothAdapter::discoveryStarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

int ScriptedBluetoothAdapter::discoveryStops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

void ScriptedBluetoothAdapter::startDiscovery() {
  std::lock_guard<std::mutex> lock(mutex_);
  radioDiscovering_ = true;
  // Each call counts, even when discovery was already on.
  ++starts_;
}

void ScriptedBluetoothAdapter::stopDiscovery() {
  std::lock_guard<std::mutex> lock(mutex_);
  radioDiscovering_ = false;
  ++stops_;
}

}  // namespace kovo
