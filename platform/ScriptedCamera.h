#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Camera.h"

namespace kovo {

// A camera that tests drive: each request waits until the test answers it,
// oldest first. Safe from any thread.
class ScriptedCamera : public Camera {
 public:
  // What was asked for: a device's picture, or (device none) the library's.
  struct Request {
    std::optional<Device> device;
  };

  ScriptedCamera() = default;

  void setDeviceAvailable(Device device, bool available);
  void setPhotoLibraryAvailable(bool available);
  bool isDeviceAvailable(Device device) const override;
  bool isPhotoLibraryAvailable() const override;

  // Requests not yet answered, oldest first.
  std::vector<Request> pendingRequests() const;
  // Answers the oldest pending request with the picture (none: cancelled).
  // False when nothing is pending.
  bool answer(std::optional<Image> picture);

 protected:
  void requestPicture(Device device, Completion done) override;
  void requestLibraryPicture(Completion done) override;

 private:
  struct Pending {
    Request request;
    Completion done;
  };

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  bool rear_ = true;
  bool front_ = true;
  bool library_ = true;
  std::deque<Pending> pending_;
};

}  // namespace kovo
