/*
 * Keeps the process-wide adapter slot, made on first use with a scripted adapter reporting
 * kUnsupported, and the bookkeeping every backend shares. Discovery demand is a set of owner
 * pointers under demandMutex_. startDiscovery runs when the set goes from empty to one owner, and
 * stopDiscovery when it empties again, both with the lock held. Backend reports go to each
 * observer in a snapshot of the list.
 */
#include "platform/BluetoothAdapter.h"

#include "platform/ScriptedBluetoothAdapter.h"
#include "platform/SharedInstance.h"

namespace kovo {
namespace {

SharedInstance<BluetoothAdapter>& Shared() {
  // The slot is allocated and never deleted, so it is never destroyed at exit and stays usable
  // during static teardown.
  static auto* slot =
      new SharedInstance<BluetoothAdapter>([]() -> std::shared_ptr<BluetoothAdapter> {
        return std::make_shared<ScriptedBluetoothAdapter>(CentralManagerState::kUnsupported);
      });
  return *slot;
}

}  // namespace

std::shared_ptr<BluetoothAdapter> BluetoothAdapter::shared() { return Shared().get(); }

void BluetoothAdapter::setShared(std::shared_ptr<BluetoothAdapter> adapter) {
  Shared().set(std::move(adapter));
}

void BluetoothAdapter::addObserver(const std::weak_ptr<Observer>& observer) {
  observers_.add(observer);
}

void BluetoothAdapter::removeObserver(const Observer* observer) { observers_.remove(observer); }

void BluetoothAdapter::beginDiscovery(const void* owner) {
  std::lock_guard<std::mutex> lock(demandMutex_);
  bool first = owners_.empty();
  // A repeat owner returns here, before it could start discovery a second time.
  if (!owners_.insert(owner).second) return;
  // Example: owners A then B. A finds the set empty and starts the radio; B does not.
  if (first) startDiscovery();
}

void BluetoothAdapter::endDiscovery(const void* owner) {
  std::lock_guard<std::mutex> lock(demandMutex_);
  // An owner not in the set changes nothing, so ending twice never stops discovery that others
  // still need.
  if (owners_.erase(owner) == 0) return;
  if (owners_.empty()) stopDiscovery();
}

bool BluetoothAdapter::isDiscovering() const {
  std::lock_guard<std::mutex> lock(demandMutex_);
  return !owners_.empty();
}

void BluetoothAdapter::reportState(CentralManagerState state) {
  for (const std::shared_ptr<Observer>& observer : observers_.snapshot()) {
    observer->adapterStateDidChange(state);
  }
}

void BluetoothAdapter::reportDiscovery(const Peripheral& peripheral, const Json& advertisementData,
                                       int rssi) {
  for (const std::shared_ptr<Observer>& observer : observers_.snapshot()) {
    observer->adapterDidDiscover(peripheral, advertisementData, rssi);
  }
}

}  // namespace kovo
