#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Location.h"
#include "platform/LocationProvider.h"

namespace kovo {

class LocationManager;

// Told about fixes, errors and authorization, on the main loop. Held weakly
// by the manager. Every operation is optional (the defaults do nothing).
class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // New fixes, oldest first: the last one is the newest.
  virtual void locationManager(LocationManager& manager, const std::vector<Location>& locations);
  virtual void locationManagerDidFailWithError(LocationManager& manager,
                                               const LocationError& error);
  virtual void locationManagerDidChangeAuthorizationStatus(LocationManager& manager,
                                                           LocationAuthorizationStatus status);
};

// Delivers the device's location from the process's location service
// (LocationProvider::shared()). Updates run between `startUpdatingLocation`
// and `stopUpdatingLocation`, fixes arriving only while the app is
// authorized; starting while access is denied or restricted reports a
// kDenied error. Authorization changes (and only changes) reach every
// manager. Callbacks run on the main loop; members are safe from any
// thread.
class LocationManager : public std::enable_shared_from_this<LocationManager>,
                        private LocationProvider::Observer {
 public:
  // Desired accuracies in metres; the negative ones ask for the finest.
  static constexpr double kAccuracyBestForNavigation = -2;
  static constexpr double kAccuracyBest = -1;
  static constexpr double kAccuracyNearestTenMeters = 10;
  static constexpr double kAccuracyHundredMeters = 100;
  static constexpr double kAccuracyKilometer = 1000;
  static constexpr double kAccuracyThreeKilometers = 3000;
  // Every fix is delivered, however little the device moved.
  static constexpr double kDistanceFilterNone = -1;

  static std::shared_ptr<LocationManager> create();
  ~LocationManager() override;

  // The app's authorization with the process's location service.
  static LocationAuthorizationStatus authorizationStatus();

  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);

  // kAccuracyBest unless set; a change while updating retunes the service.
  double desiredAccuracy() const;
  void setDesiredAccuracy(double meters);
  // A fix is delivered only when it lies at least this far from the last
  // one delivered in this run of updates; kDistanceFilterNone unless set.
  double distanceFilter() const;
  void setDistanceFilter(double meters);

  // Asks for permission while in use; only while the status is not
  // determined (otherwise nothing happens). The answer arrives as an
  // authorization change.
  void requestWhenInUseAuthorization();

  void startUpdatingLocation();
  // No fix or error is delivered after this returns on the main thread.
  void stopUpdatingLocation();
  bool isUpdatingLocation() const;

  // The newest fix delivered; none before the first.
  std::optional<Location> location() const;

 private:
  LocationManager();

  void providerDidUpdateLocations(const std::vector<Location>& locations) override;
  void providerDidFail(const LocationError& error) override;
  void providerDidChangeAuthorization(LocationAuthorizationStatus status) override;
  // Queues `step` on the main loop with the current run, while updating.
  void queueForThisRun(std::function<void(LocationManager&, uint64_t run)> step);
  // On the main loop.
  void deliverLocations(uint64_t run, const std::vector<Location>& locations);
  void deliverError(uint64_t run, const LocationError& error);
  void deliverAuthorization(LocationAuthorizationStatus status);

  const std::shared_ptr<LocationProvider> provider_;

  // Serialises start and stop with the provider calls they make. Taken
  // before mutex_, never while calling the delegate.
  std::mutex updateMutex_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  double desiredAccuracy_ = kAccuracyBest;
  double distanceFilter_ = kDistanceFilterNone;
  bool updating_ = false;
  uint64_t run_ = 0;  // counts runs of updates, so late reports of an old one are dropped
  std::optional<Location> location_;
  std::optional<Location> lastInRun_;  // the distance filter's reference
};

}  // namespace kovo
