#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/BluetoothAdapter.h"
#include "platform/DispatchQueue.h"
#include "platform/Json.h"

namespace kovo {

class CentralManager;

struct CentralScanOptions {
  // Report every advertisement, not only a device's first of the scan.
  bool allowDuplicates = false;
};

// Told about a central manager's radio and discoveries, on the manager's
// queue. Held weakly by the manager.
class CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate() = default;
  // The radio's state changed; `central.state()` is the new one.
  virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
  // A device heard during a scan: its advertisement data (keys in
  // `advertisement::`) and signal strength in dBm.
  virtual void centralManager(CentralManager& central, const Peripheral& peripheral,
                              const Json& advertisementData, int rssi);
};

// A Bluetooth central: follows the radio's state and scans for advertising
// devices. Each scan reports a device once (by identifier) unless asked for
// duplicates, and only while its state is powered on; losing that state
// ends the scan. Callbacks run on the queue given at creation (the main
// queue by default). Members are safe from any thread.
class CentralManager : public std::enable_shared_from_this<CentralManager>,
                       private BluetoothAdapter::Observer {
 public:
  // A manager on the process's adapter (BluetoothAdapter::shared()). It
  // starts in kUnknown and tells its delegate the radio's state soon after,
  // on its queue.
  static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                DispatchQueue queue = DispatchQueue::main());
  ~CentralManager() override;

  // The state last delivered on the queue.
  CentralManagerState state() const;

  // Starts a new scan (ending the previous one): devices advertising any of
  // `serviceUUIDs` (compared without regard to case), or every device when
  // empty. Ignored, with a log line, unless the state is powered on.
  void scanForPeripheralsWithServices(std::vector<std::string> serviceUUIDs = {},
                                      CentralScanOptions options = {});
  // Ends the scan: no discovery is reported after this returns (one
  // already being reported on another thread may finish).
  void stopScan();
  bool isScanning() const;

  const DispatchQueue& queue() const { return queue_; }

 private:
  CentralManager(std::weak_ptr<CentralManagerDelegate> delegate, DispatchQueue queue,
                 std::shared_ptr<BluetoothAdapter> adapter);
  void start();

  void adapterStateDidChange(CentralManagerState state) override;
  void adapterDidDiscover(const Peripheral& peripheral, const Json& advertisementData,
                          int rssi) override;
  // On the queue.
  void applyState(CentralManagerState state);
  void deliver(uint64_t scan, const Peripheral& peripheral, const Json& advertisementData,
               int rssi);
  bool matchesServices(const Json& advertisementData) const;  // under mutex_

  const std::weak_ptr<CentralManagerDelegate> delegate_;
  const DispatchQueue queue_;
  const std::shared_ptr<BluetoothAdapter> adapter_;

  // Serialises scan changes with the adapter calls they make. Taken before
  // mutex_, never while calling the delegate.
  std::mutex scanMutex_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  CentralManagerState state_ = CentralManagerState::kUnknown;
  bool scanning_ = false;
  uint64_t scan_ = 0;  // counts scans, so late discoveries of an old one are dropped
  std::vector<std::string> services_;
  CentralScanOptions options_;
  std::set<std::string> seen_;
};

}  // namespace kovo
