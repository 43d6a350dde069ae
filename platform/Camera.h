#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/Image.h"

namespace kovo {

class CameraStream;

// Where pictures come from: the device's cameras and its photo library. A
// camera with a live picture opens streams of it (the desktop's GStreamer
// camera); one without gives a picture at a time (an image file the person
// picks, ImageFileCamera; a test's ScriptedCamera). Members are safe from
// any thread; answers arrive on the main loop. Implementations are owned by
// std::shared_ptr.
class Camera {
 public:
  enum class Device { kRear = 0, kFront = 1 };
  // The picture, or none when the person cancelled or none could be had.
  using Completion = std::function<void(std::optional<Image> picture)>;

  virtual ~Camera() = default;

  // The process's camera: an ImageFileCamera without a chooser (so nothing
  // is available) until the desktop host or a test installs another; null
  // returns to the default.
  static std::shared_ptr<Camera> shared();
  static void setShared(std::shared_ptr<Camera> camera);

  virtual bool isDeviceAvailable(Device device) const = 0;
  virtual bool isPhotoLibraryAvailable() const = 0;

  // One picture from the device, or from the photo library. `done` runs
  // exactly once, on the main loop, never before the call returns: with none
  // when the source is not available, and when the source drops the request
  // unanswered.
  void capturePicture(Device device, Completion done);
  void pickFromPhotoLibrary(Completion done);

  // The live picture of `device`, running from now on: frames reach the
  // stream's observers on the main loop. Null when this camera gives no
  // live picture (then pictures come one at a time from capturePicture) or
  // the device is not available. A device that turns out busy or refused
  // ends the stream with a failure. Main thread. The default answers null.
  virtual std::shared_ptr<CameraStream> openStream(Device device);

 protected:
  // Implementations answer `done` from any thread, at any time; answers
  // after the first are ignored.
  virtual void requestPicture(Device device, Completion done) = 0;
  virtual void requestLibraryPicture(Completion done) = 0;

 private:
  Completion onMainLoopOnce(Completion done);
};

}  // namespace kovo
