/*
 * Scripts a camera. Picture requests queue with their completions until the test answers the
 * oldest. Once the camera is made live, opened streams are kept as feeds that the test pushes
 * frames and ends into. One mutex guards every field, and completions and feeds are called only
 * after it is released.
 */
#include "platform/ScriptedCamera.h"

#include "platform/CameraStream.h"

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
    // The completion is moved out and popped before it runs outside the lock, so it can queue a
    // new request without deadlocking on the mutex.
    done = std::move(pending_.front().done);
    pending_.pop_front();
  }
  done(std::move(picture));
  return true;
}

void ScriptedCamera::setLive(bool live, CameraStream::Kind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_ = live;
  kind_ = kind;
}

std::shared_ptr<CameraStream> ScriptedCamera::openStream(Device device) {
  // isDeviceAvailable takes the mutex itself, so it is checked before the lock here; an
  // unavailable device, or a camera not live, gives null.
  if (!isDeviceAvailable(device)) return nullptr;
  auto feed = std::make_shared<CameraFeed>();
  CameraStream::Kind kind;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!live_) return nullptr;
    opened_.push_back(device);
    feeds_.push_back(feed);
    kind = kind_;
  }
  // The stream is given an empty stop action.
  return CameraStream::create(feed, [] {}, kind);
}

std::vector<Camera::Device> ScriptedCamera::openedStreams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

int ScriptedCamera::runningStreams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int running = 0;
  // Every feed opened stays in the list; only those not stopped are counted.
  for (const auto& feed : feeds_) running += !feed->isStopped();
  return running;
}

bool ScriptedCamera::pushFrame(const Image& frame) {
  std::vector<std::shared_ptr<CameraFeed>> feeds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    feeds = feeds_;
  }
  // The feeds are copied under the lock and given one shared copy of the frame; the answer is true
  // when any feed's pushFrame accepted it.
  auto shared = std::make_shared<const Image>(frame);
  bool any = false;
  for (const auto& feed : feeds) any |= feed->pushFrame(shared);
  return any;
}

void ScriptedCamera::endStreams(bool failed) {
  std::vector<std::shared_ptr<CameraFeed>> feeds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    feeds = feeds_;
  }
  for (const auto& feed : feeds) feed->pushEnd(failed);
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
