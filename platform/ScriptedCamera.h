#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Camera.h"
#include "platform/CameraStream.h"

namespace kovo {

// A camera that tests drive: each request waits until the test answers it,
// oldest first. Once made live, it also opens streams whose frames and end
// the test hands in. Safe from any thread.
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

  // With `live`, openStream gives streams (while the device is available)
  // of this kind.
  void setLive(bool live, CameraStream::Kind kind = CameraStream::Kind::kCameraView);
  std::shared_ptr<CameraStream> openStream(Device device) override;
  // The devices of the streams opened so far, oldest first.
  std::vector<Device> openedStreams() const;
  // Streams neither stopped nor ended.
  int runningStreams() const;
  // Hands a frame to every running stream, from any thread; false when none
  // runs.
  bool pushFrame(const Image& frame);
  // Ends every running stream as its device would.
  void endStreams(bool failed);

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
  bool live_ = false;
  CameraStream::Kind kind_ = CameraStream::Kind::kCameraView;
  std::vector<Device> opened_;
  std::vector<std::shared_ptr<CameraFeed>> feeds_;
};

}  // namespace kovo
