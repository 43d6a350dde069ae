/*
 * Implements a Bluetooth central over the shared adapter. Adapter reports arrive from any thread
 * and become tasks on the manager's queue, which apply state changes and filter discoveries before
 * calling the delegate. mutex_ guards the state, the scan flag and number, the filters and the
 * seen set. scanMutex_ is taken first around each change that also calls beginDiscovery or
 * endDiscovery, keeping those adapter calls in the order of the scan changes. Each discovery
 * carries the scan number current when it was queued and is dropped if that number has moved on.
 */
#include "platform/CentralManager.h"

#include <algorithm>
#include <cctype>

#include "platform/Log.h"

namespace kovo {
namespace {

// Compares UUID texts ignoring letter case: "180D" matches "180d", but not "0180D", whose size
// differs.
bool SameUuid(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

void CentralManagerDelegate::centralManager(CentralManager&, const Peripheral&, const Json&, int) {}

std::shared_ptr<CentralManager> CentralManager::create(
    std::weak_ptr<CentralManagerDelegate> delegate, DispatchQueue queue) {
  std::shared_ptr<CentralManager> manager(
      new CentralManager(std::move(delegate), std::move(queue), BluetoothAdapter::shared()));
  // start uses shared_from_this, so it can run only once the shared_ptr owns the manager, not in
  // the constructor.
  manager->start();
  return manager;
}

CentralManager::CentralManager(std::weak_ptr<CentralManagerDelegate> delegate, DispatchQueue queue,
                               std::shared_ptr<BluetoothAdapter> adapter)
    : delegate_(std::move(delegate)), queue_(std::move(queue)), adapter_(std::move(adapter)) {}

CentralManager::~CentralManager() {
  adapter_->removeObserver(this);
  // endDiscovery does nothing when this manager holds no discovery demand.
  adapter_->endDiscovery(this);
}

void CentralManager::start() {
  // Under mutex_ so that the first state is queued before any change the
  // adapter reports after it (reports queue under the same lock).
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<CentralManager> self = shared_from_this();
  // The aliasing shared_ptr shares the manager's ownership while pointing at its Observer base, so
  // the adapter's weak entry expires with the manager.
  adapter_->addObserver(std::shared_ptr<BluetoothAdapter::Observer>(
      self, static_cast<BluetoothAdapter::Observer*>(self.get())));
  // The state is read after registering, so a change reported in between is queued after this one
  // rather than lost.
  CentralManagerState initial = adapter_->state();
  std::weak_ptr<CentralManager> weak = weak_from_this();
  queue_.async([weak, initial] {
    if (auto self = weak.lock()) self->applyState(initial);
  });
}

CentralManagerState CentralManager::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool CentralManager::isScanning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scanning_;
}

void CentralManager::scanForPeripheralsWithServices(std::vector<std::string> serviceUUIDs,
                                                    CentralScanOptions options) {
  std::lock_guard<std::mutex> scanLock(scanMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // state_ is the state applied on the queue, so a scan requested right after create, before the
    // first state arrives, is ignored.
    if (state_ != CentralManagerState::kPoweredOn) {
      KV_LOG("Bluetooth scan ignored: the radio is not powered on (state %d)",
             static_cast<int>(state_));
      return;
    }
    scanning_ = true;
    // A new number makes discoveries still queued from the previous scan stale. Clearing seen_
    // makes every device new to this scan.
    ++scan_;
    services_ = std::move(serviceUUIDs);
    options_ = options;
    seen_.clear();
  }
  // A second scan while one runs counts once in the adapter, since the owner is this manager.
  adapter_->beginDiscovery(this);
}

void CentralManager::stopScan() {
  std::lock_guard<std::mutex> scanLock(scanMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scanning_) return;
    scanning_ = false;
    ++scan_;
  }
  adapter_->endDiscovery(this);
}

void CentralManager::adapterStateDidChange(CentralManagerState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::weak_ptr<CentralManager> weak = weak_from_this();
  queue_.async([weak, state] {
    if (auto self = weak.lock()) self->applyState(state);
  });
}

void CentralManager::adapterDidDiscover(const Peripheral& peripheral, const Json& advertisementData,
                                        int rssi) {
  uint64_t scan;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This check only avoids queueing; deliver checks again because the scan may end before the
    // task runs.
    if (!scanning_) return;
    scan = scan_;
  }
  std::weak_ptr<CentralManager> weak = weak_from_this();
  // Peripheral and advertisement are copied into the task because the references last only for the
  // report.
  queue_.async([weak, scan, peripheral, advertisementData, rssi] {
    if (auto self = weak.lock()) self->deliver(scan, peripheral, advertisementData, rssi);
  });
}

void CentralManager::applyState(CentralManagerState state) {
  bool endScan = false;
  {
    std::lock_guard<std::mutex> scanLock(scanMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A repeated report of the same state is not passed on to the delegate.
      if (state == state_) return;
      state_ = state;
      // Example: scanning with scan_ at 3 when kPoweredOff arrives. scanning_ clears, scan_
      // becomes 4 so queued discoveries are dropped, and discovery demand is released.
      if (scanning_ && state != CentralManagerState::kPoweredOn) {
        scanning_ = false;
        ++scan_;
        endScan = true;
      }
    }
    if (endScan) adapter_->endDiscovery(this);
  }
  // The delegate runs after both locks are released, so it may call scanForPeripheralsWithServices
  // or stopScan.
  if (auto delegate = delegate_.lock()) delegate->centralManagerDidUpdateState(*this);
}

bool CentralManager::matchesServices(const Json& advertisementData) const {
  if (services_.empty()) return true;
  const Json* advertised = JsonValue::member(advertisementData, advertisement::kServiceUUIDs);
  // With services requested, a missing or non-array service list never matches; entries that are
  // not text are skipped.
  if (!advertised || !advertised->is_array()) return false;
  for (const Json& uuid : *advertised) {
    if (!uuid.is_string()) continue;
    const std::string& text = uuid.get_ref<const std::string&>();
    for (const std::string& wanted : services_) {
      if (SameUuid(text, wanted)) return true;
    }
  }
  return false;
}

void CentralManager::deliver(uint64_t scan, const Peripheral& peripheral,
                             const Json& advertisementData, int rssi) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scanning_ || scan != scan_) return;
    if (!matchesServices(advertisementData)) return;
    // Inserting a repeat identifier fails, which drops the report unless duplicates are allowed.
    if (!options_.allowDuplicates && !seen_.insert(peripheral.identifier).second) return;
  }
  // The delegate is called outside mutex_, so a stopScan from another thread may already have
  // returned.
  if (auto delegate = delegate_.lock()) {
    delegate->centralManager(*this, peripheral, advertisementData, rssi);
  }
}

}  // namespace kovo
