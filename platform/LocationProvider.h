#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Location.h"
#include "platform/WeakObserverList.h"

namespace kovo {

// Whether the app may learn the device's location, numbered as the
// platform numbers it.
enum class LocationAuthorizationStatus : int {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorizedAlways = 3,
  kAuthorizedWhenInUse = 4,
};

inline bool IsLocationAuthorized(LocationAuthorizationStatus status) {
  return status == LocationAuthorizationStatus::kAuthorizedAlways ||
         status == LocationAuthorizationStatus::kAuthorizedWhenInUse;
}

// Why no location came.
struct LocationError {
  static constexpr int kLocationUnknown = 0;  // no fix for now; more may come
  static constexpr int kDenied = 1;           // the person or the system refused
  static constexpr int kNetwork = 2;          // the location service is unreachable
  int code = kLocationUnknown;
  std::string description;
};

// The device's location service as location managers see it. A backend
// (GeoClue on the desktop, a scripted one in tests) reports fixes, errors
// and authorization through the `report` calls, from any thread; managers
// ask for updates while they want them. Every member is safe from any
// thread. Implementations are owned by std::shared_ptr.
class LocationProvider {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // Called on the reporting thread, never under the provider's locks.
    virtual void providerDidUpdateLocations(const std::vector<Location>& locations) = 0;
    virtual void providerDidFail(const LocationError& error) = 0;
    virtual void providerDidChangeAuthorization(LocationAuthorizationStatus status) = 0;
  };

  virtual ~LocationProvider() = default;

  // The process's provider: a scripted one whose status is kDenied (this
  // headless build has no location service) until the desktop host or a
  // test installs another; null returns to the default.
  static std::shared_ptr<LocationProvider> shared();
  static void setShared(std::shared_ptr<LocationProvider> provider);

  virtual LocationAuthorizationStatus authorizationStatus() const = 0;
  // Asks the person (or the system) for permission while the app is in use;
  // the answer arrives as an authorization change.
  virtual void requestWhenInUseAuthorization() = 0;

  void addObserver(const std::weak_ptr<Observer>& observer);
  void removeObserver(const Observer* observer);

  // `owner` wants updates at `desiredAccuracy` metres (or no longer).
  // Updates run while any owner wants them, at the finest accuracy asked.
  void beginUpdates(const void* owner, double desiredAccuracy);
  void endUpdates(const void* owner);
  bool isUpdating() const;

 protected:
  // For backends.
  void reportLocations(const std::vector<Location>& locations);
  void reportError(const LocationError& error);
  void reportAuthorization(LocationAuthorizationStatus status);

  // Starts (or retunes) and stops the service's updates; serialised with
  // each other. They must not call beginUpdates or endUpdates.
  virtual void startUpdates(double desiredAccuracy) = 0;
  virtual void stopUpdates() = 0;

 private:
  // Starts, retunes or stops the updates to match the owners; under
  // demandMutex_.
  void retune();

  WeakObserverList<Observer> observers_;

  // State below is protected by demandMutex_.
  mutable std::mutex demandMutex_;
  std::map<const void*, double> owners_;
  bool running_ = false;
  double runningAccuracy_ = 0;
};

}  // namespace kovo
