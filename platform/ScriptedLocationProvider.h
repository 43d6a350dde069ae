#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/LocationProvider.h"

namespace kovo {

// A location service that tests drive; every report happens at once on the
// calling thread. Like a real service it gives fixes and errors only while
// updates run, and fixes only while authorized. Safe from any thread.
class ScriptedLocationProvider : public LocationProvider {
 public:
  explicit ScriptedLocationProvider(
      LocationAuthorizationStatus initial = LocationAuthorizationStatus::kNotDetermined)
      : status_(initial) {}

  LocationAuthorizationStatus authorizationStatus() const override;
  // Reports a change (and only a change) to the observers.
  void setAuthorizationStatus(LocationAuthorizationStatus status);

  // Requests are counted; with an answer set, a request while the status is
  // not determined changes it to that answer at once.
  void requestWhenInUseAuthorization() override;
  int authorizationRequests() const;
  void setAnswerToRequests(std::optional<LocationAuthorizationStatus> answer);

  // Answers whether the fixes, or the error, were reported.
  bool deliverLocations(const std::vector<Location>& locations);
  bool deliverError(const LocationError& error);

  // The accuracy the updates run at (meaningful while updating), and how
  // often updates were started (retuning counts) and stopped.
  double desiredAccuracy() const;
  int updateStarts() const;
  int updateStops() const;

 protected:
  void startUpdates(double desiredAccuracy) override;
  void stopUpdates() override;

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  LocationAuthorizationStatus status_;
  std::optional<LocationAuthorizationStatus> answer_;
  int requests_ = 0;
  bool updating_ = false;
  double accuracy_ = 0;
  int starts_ = 0;
  int stops_ = 0;
};

}  // namespace kovo
