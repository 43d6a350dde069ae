/*
 * Keeps the process-wide provider slot and merges every owner's demand into one running service.
 * beginUpdates and endUpdates edit a map of owner to accuracy under demandMutex_. retune then
 * starts, retunes or stops the backend to match the smallest accuracy asked. Report calls fan out
 * to a snapshot of the observers, so no provider lock is held during their callbacks.
 */
#include "platform/LocationProvider.h"

#include <algorithm>

#include "platform/ScriptedLocationProvider.h"
#include "platform/SharedInstance.h"

namespace kovo {
namespace {

SharedInstance<LocationProvider>& Shared() {
  static auto* slot =
      new SharedInstance<LocationProvider>([]() -> std::shared_ptr<LocationProvider> {
        return std::make_shared<ScriptedLocationProvider>(LocationAuthorizationStatus::kDenied);
      });
  return *slot;
}

}  // namespace

std::shared_ptr<LocationProvider> LocationProvider::shared() { return Shared().get(); }

void LocationProvider::setShared(std::shared_ptr<LocationProvider> provider) {
  Shared().set(std::move(provider));
}

void LocationProvider::addObserver(const std::weak_ptr<Observer>& observer) {
  observers_.add(observer);
}

void LocationProvider::removeObserver(const Observer* observer) { observers_.remove(observer); }

void LocationProvider::beginUpdates(const void* owner, double desiredAccuracy) {
  std::lock_guard<std::mutex> lock(demandMutex_);
  owners_[owner] = desiredAccuracy;
  retune();
}

void LocationProvider::endUpdates(const void* owner) {
  std::lock_guard<std::mutex> lock(demandMutex_);
  // Ending an owner that never began causes no retune.
  if (owners_.erase(owner) == 0) return;
  retune();
}

// Example: owners asking for 100 and -1 run at -1, the smallest. When the -1 owner ends, the
// service restarts at 100. An unchanged value while running makes no backend call.
void LocationProvider::retune() {
  if (owners_.empty()) {
    if (running_) stopUpdates();
    running_ = false;
    return;
  }
  double finest = owners_.begin()->second;
  for (const auto& entry : owners_) finest = std::min(finest, entry.second);
  if (running_ && finest == runningAccuracy_) return;
  running_ = true;
  runningAccuracy_ = finest;
  startUpdates(finest);
}

bool LocationProvider::isUpdating() const {
  std::lock_guard<std::mutex> lock(demandMutex_);
  return !owners_.empty();
}

void LocationProvider::reportLocations(const std::vector<Location>& locations) {
  // An empty batch is not forwarded to observers.
  if (locations.empty()) return;
  for (const std::shared_ptr<Observer>& observer : observers_.snapshot()) {
    observer->providerDidUpdateLocations(locations);
  }
}

void LocationProvider::reportError(const LocationError& error) {
  for (const std::shared_ptr<Observer>& observer : observers_.snapshot()) {
    observer->providerDidFail(error);
  }
}

void LocationProvider::reportAuthorization(LocationAuthorizationStatus status) {
  for (const std::shared_ptr<Observer>& observer : observers_.snapshot()) {
    observer->providerDidChangeAuthorization(status);
  }
}

}  // namespace kovo
