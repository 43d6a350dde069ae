#include "platform/ScriptedCamera.h"

namespace kovo {

void ScriptedCamera::setDeviceAvailable(Device device, bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  (device == Device::kFront ? front_ : rear_) = available;
}

void ScriptedCamera::setPhotoLibraryAvailable(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  library_ = available;
}

bool ScriptedCamera::isDeviceAvailable(Device device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device == Device::kFront ? front_ : rear_;
}

bool ScriptedCamera::isPhotoLibraryAvailable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return library_;
}

std::vector<ScriptedCamera::Request> ScriptedCamera::pendingRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> requests;
  for (const Pending& pending : pending_) requests.push_back(pending.request);
  return requests;
}

bool ScriptedCamera::answer(std::optional<Image> picture) {
  Completion done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return false;
    done = std::move(pending_.front().done);
    pending_.pop_front();
  }
  done(std::move(picture));
  return true;
}

void ScriptedCamera::requestPicture(Device device, Completion done) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back({Request{device}, std::move(done)});
}

void ScriptedCamera::requestLibraryPicture(Completion done) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back({Request{std::nullopt}, std::move(done)});
}

}  // namespace kovo
