#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Camera.h"

typedef struct _GstDevice GstDevice;
typedef struct _GstDeviceMonitor GstDeviceMonitor;
typedef struct _GstMessage GstMessage;

namespace kovo {

// The desktop's camera through GStreamer. Its devices are the video
// cameras that GStreamer's device monitor finds (each opened with its own
// source element, v4l2src for a webcam), kept up to date as cameras come
// and go; or, when a launch line is given (the YXQUOV_CAMERA_PIPELINE
// setting: "videotestsrc", an image through "filesrc location=...
// ! decodebin ! imagefreeze"), that source for every device, its streams
// marked as stand-ins for a camera's view. With two
// cameras found the front one is the first and the rear one the last;
// with one, both are it.
//
// Each stream runs a pipeline of its own (the source, a decoder, RGBA
// conversion scaled to at most 1280 points a side, an app sink) on a
// worker of its own; the frames reach the stream on the main loop. A
// device that is busy, refused or unplugged ends its stream with a failure
// and one log line. A camera whose device node may not be opened counts as
// not available.
//
// The photo library is the fallback camera's (the desktop's image-file
// chooser), and so is a picture asked for when the live camera has none
// to give.
//
// Members are safe from any thread, except openStream (main thread, as
// streams are). Owned by std::shared_ptr.
class GstCamera : public Camera, public std::enable_shared_from_this<GstCamera> {
 public:
  struct Options {
    // A launch line for the source of every device; empty: the cameras
    // the device monitor finds.
    std::string pipeline;
    // False: no device monitor (then only `pipeline` gives a camera).
    bool findDevices = true;
  };
  // A picture at a time (capturePicture) is the frame after this many, so
  // that the camera has set its exposure.
  static constexpr int kSettleFrames = 5;

  GstCamera(Options options, std::shared_ptr<Camera> fallback);
  ~GstCamera() override;
  GstCamera(const GstCamera&) = delete;
  GstCamera& operator=(const GstCamera&) = delete;

  bool isDeviceAvailable(Device device) const override;
  bool isPhotoLibraryAvailable() const override;
  std::shared_ptr<CameraStream> openStream(Device device) override;

  // The names of the cameras found, in the monitor's order.
  std::vector<std::string> deviceNames() const;

 protected:
  void requestPicture(Device device, Completion done) override;
  void requestLibraryPicture(Completion done) override;

 private:
  // A camera came or went; on the monitor's thread.
  void onMonitorMessage(GstMessage* message);
  // The device's camera, referenced; null when there is none.
  GstDevice* deviceFor(Device device) const;

  const Options options_;
  const std::shared_ptr<Camera> fallback_;
  GstDeviceMonitor* monitor_ = nullptr;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::vector<GstDevice*> devices_;  // each referenced
};

}  // namespace kovo
