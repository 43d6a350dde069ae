/*
 * Scripts a location service whose status, answer, update flag, accuracy and counters sit behind
 * one mutex. Checks happen under the lock, and each report is made on the caller's thread after
 * the lock is released.
 */
#include "platform/ScriptedLocationProvider.h"

namespace kovo {

LocationAuthorizationStatus ScriptedLocationProvider::authorizationStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void ScriptedLocationProvider::setAuthorizationStatus(LocationAuthorizationStatus status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unchanged status returns before anything is reported.
    if (status_ == status) return;
    status_ = status;
  }
  reportAuthorization(status);
}

void ScriptedLocationProvider::requestWhenInUseAuthorization() {
  std::optional<LocationAuthorizationStatus> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    // Every request counts, but only a not-determined status with an answer set takes the answer.
    // setAuthorizationStatus runs after the lock is released because it takes the mutex again.
    if (status_ == LocationAuthorizationStatus::kNotDetermined) answer = answer_;
  }
  if (answer) setAuthorizationStatus(*answer);
}

int ScriptedLocationProvider::authorizationRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedLocationProvider::setAnswerToRequests(
    std::optional<LocationAuthorizationStatus> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = answer;
}

bool ScriptedLocationProvider::deliverLocations(const std::vector<Location>& locations) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty list is refused, just as when updates are stopped or the status is not authorized.
    if (!updating_ || !IsLocationAuthorized(status_) || locations.empty()) return false;
  }
  reportLocations(locations);
  return true;
}

bool ScriptedLocationProvider::deliverError(const LocationError& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Errors need running updates but not authorization.
    if (!updating_) return false;
  }
  reportError(error);
  return true;
}

double ScriptedLocationProvider::desiredAccuracy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accuracy_;
}

int ScriptedLocationProvider::updateStarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

int ScriptedLocationProvider::updateStops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

void ScriptedLocationProvider::startUpdates(double desiredAccuracy) {
  std::lock_guard<std::mutex> lock(mutex_);
  updating_ = true;
  // A new start while updating replaces the accuracy and still counts; stopping leaves the last
  // accuracy in place.
  accuracy_ = desiredAccuracy;
  ++starts_;
}

void ScriptedLocationProvider::stopUpdates() {
  std::lock_guard<std::mutex> lock(mutex_);
  updating_ = false;
  ++stops_;
}

}  // namespace kovo
