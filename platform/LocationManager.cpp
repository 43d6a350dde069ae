/*
 * Bridges the shared LocationProvider to one weakly held delegate. Provider reports can arrive on
 * any thread; they are tagged with the current run number and posted to the main queue. There,
 * deliverLocations and deliverError drop a report unless updating is still on and its run still
 * matches. Start and stop bump run_ under updateMutex_, then begin or end updates keyed by this
 * manager's address. Authorization changes skip the run check, and each delegate is copied under
 * mutex_ and called outside it.
 */
#include "platform/LocationManager.h"

#include "platform/DispatchQueue.h"

namespace kovo {

// Default delegate hooks do nothing, so a delegate overrides only the ones it needs.
void LocationManagerDelegate::locationManager(LocationManager&, const std::vector<Location>&) {}
void LocationManagerDelegate::locationManagerDidFailWithError(LocationManager&,
                                                              const LocationError&) {}
void LocationManagerDelegate::locationManagerDidChangeAuthorizationStatus(
    LocationManager&, LocationAuthorizationStatus) {}

// The constructor is private, so managers are made here and owned by shared_ptr, which
// weak_from_this in the queued callbacks relies on.
std::shared_ptr<LocationManager> LocationManager::create() {
  std::shared_ptr<LocationManager> manager(new LocationManager);
  // This aliasing shared_ptr shares the manager's ownership but points at its private Observer
  // base, which is the type the provider's observer list holds.
  manager->provider_->addObserver(std::shared_ptr<LocationProvider::Observer>(
      manager, static_cast<LocationProvider::Observer*>(manager.get())));
  return manager;
}

LocationManager::LocationManager() : provider_(LocationProvider::shared()) {}

// Leaves the observer list and withdraws this manager's demand by address. endUpdates makes no
// change when this manager never began.
LocationManager::~LocationManager() {
  provider_->removeObserver(this);
  provider_->endUpdates(this);
}

// Asks whichever provider is shared now, which may differ from a manager's provider_ if another
// was installed after that manager was created.
LocationAuthorizationStatus LocationManager::authorizationStatus() {
  return LocationProvider::shared()->authorizationStatus();
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

double LocationManager::desiredAccuracy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return desiredAccuracy_;
}

void LocationManager::setDesiredAccuracy(double meters) {
  // Holding updateMutex_ keeps this from interleaving with start or stop. Calling beginUpdates
  // again for the same owner replaces its accuracy and retunes the service.
  std::lock_guard<std::mutex> updateLock(updateMutex_);
  bool updating;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    desiredAccuracy_ = meters;
    updating = updating_;
  }
  if (updating) provider_->beginUpdates(this, meters);
}

double LocationManager::distanceFilter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return distanceFilter_;
}

void LocationManager::setDistanceFilter(double meters) {
  std::lock_guard<std::mutex> lock(mutex_);
  distanceFilter_ = meters;
}

void LocationManager::requestWhenInUseAuthorization() {
  // Only a status that is not yet determined triggers a request.
  if (provider_->authorizationStatus() == LocationAuthorizationStatus::kNotDetermined) {
    provider_->requestWhenInUseAuthorization();
  }
}

void LocationManager::startUpdatingLocation() {
  {
    std::lock_guard<std::mutex> updateLock(updateMutex_);
    double accuracy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (updating_) return;
      updating_ = true;
      // Bumping run_ invalidates reports queued in earlier runs, and clearing lastInRun_ makes the
      // distance filter start afresh.
      ++run_;
      lastInRun_.reset();
      accuracy = desiredAccuracy_;
    }
    provider_->beginUpdates(this, accuracy);
  }
  // The status is read after the locks are released. The error goes through queueForThisRun, so it
  // reaches the delegate on the main loop unless updates are stopped first.
  LocationAuthorizationStatus status = provider_->authorizationStatus();
  if (status == LocationAuthorizationStatus::kDenied ||
      status == LocationAuthorizationStatus::kRestricted) {
    providerDidFail({LocationError::kDenied, "Access to the location was denied"});
  }
}

void LocationManager::stopUpdatingLocation() {
  std::lock_guard<std::mutex> updateLock(updateMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!updating_) return;
    updating_ = false;
    // Bumping run_ makes every report already queued for this run fail its run check.
    ++run_;
  }
  provider_->endUpdates(this);
}

bool LocationManager::isUpdatingLocation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return updating_;
}

std::optional<Location> LocationManager::location() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return location_;
}

void LocationManager::queueForThisRun(std::function<void(LocationManager&, uint64_t run)> step) {
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports that arrive while updates are stopped are dropped here; the weak pointer makes the
    // step a no-op if the manager is destroyed first.
    if (!updating_) return;
    run = run_;
  }
  std::weak_ptr<LocationManager> weak = weak_from_this();
  DispatchQueue::main().async([weak, run, step = std::move(step)] {
    if (auto self = weak.lock()) step(*self, run);
  });
}

void LocationManager::providerDidUpdateLocations(const std::vector<Location>& locations) {
  queueForThisRun(
      [locations](LocationManager& self, uint64_t run) { self.deliverLocations(run, locations); });
}

void LocationManager::providerDidFail(const LocationError& error) {
  queueForThisRun([error](LocationManager& self, uint64_t run) { self.deliverError(run, error); });
}

void LocationManager::providerDidChangeAuthorization(LocationAuthorizationStatus status) {
  std::weak_ptr<LocationManager> weak = weak_from_this();
  DispatchQueue::main().async([weak, status] {
    if (auto self = weak.lock()) self->deliverAuthorization(status);
  });
}

void LocationManager::deliverLocations(uint64_t run, const std::vector<Location>& locations) {
  // Authorization is checked at delivery time on the main loop, so fixes queued before access was
  // revoked are dropped.
  if (!IsLocationAuthorized(provider_->authorizationStatus())) return;
  std::vector<Location> kept;
  std::shared_ptr<LocationManagerDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!updating_ || run != run_) return;
    for (const Location& fix : locations) {
      // A filter of 0 or less keeps every fix. Example with a 50 m filter: fixes 0 m, 30 m and 80
      // m along a line keep the first, drop the second (30 < 50) and keep the third (80 m from the
      // last kept). lastInRun_ carries over between batches in the same run.
      if (distanceFilter_ > 0 && lastInRun_ && fix.distanceFrom(*lastInRun_) < distanceFilter_) {
        continue;
      }
      lastInRun_ = fix;
      kept.push_back(fix);
    }
    // When every fix was filtered out, location_ and the delegate are left untouched.
    if (kept.empty()) return;
    location_ = kept.back();
    delegate = delegate_.lock();
  }
  if (delegate) delegate->locationManager(*this, kept);
}

void LocationManager::deliverError(uint64_t run, const LocationError& error) {
  std::shared_ptr<LocationManagerDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!updating_ || run != run_) return;
    delegate = delegate_.lock();
  }
  if (delegate) delegate->locationManagerDidFailWithError(*this, error);
}

// Authorization has no run check, so it reaches the delegate whether or not updates are running.
void LocationManager::deliverAuthorization(LocationAuthorizationStatus status) {
  std::shared_ptr<LocationManagerDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->locationManagerDidChangeAuthorizationStatus(*this, status);
}

}  // namespace kovo
