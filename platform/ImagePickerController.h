#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Camera.h"
#include "platform/CameraStream.h"
#include "platform/Image.h"

namespace kovo {

class ImagePickerController;

// What a pick delivered. On Linux there is no editor, so `editedImage` is
// none; it is kept for callers written against pickers that crop.
struct PickedMedia {
  std::optional<Image> originalImage;
  std::optional<Image> editedImage;
  // The edited picture when there is one, else the original; null if none.
  const Image* image() const {
    if (editedImage) return &*editedImage;
    return originalImage ? &*originalImage : nullptr;
  }
};

// Told what the picker picked, on the main loop. Held weakly.
class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void imagePickerController(ImagePickerController& picker, const PickedMedia& media) = 0;
  // The person backed out of the picker's own interface (not of a
  // `takePicture`). The default dismisses the picker.
  virtual void imagePickerControllerDidCancel(ImagePickerController& picker);
};

// The camera and photo picker, free of any toolkit: the screen layer shows
// it and its overlay; this object holds the settings, asks the process's
// Camera for pictures and tells the delegate. Members belong to the main
// thread.
//
// Presenting with the camera source and the platform's own controls, or
// with a library source, asks for a picture at once, and for the next one
// after each delivery until the picker is dismissed; with the controls
// hidden (a custom overlay), pictures are taken by `takePicture`.
//
// On a camera with a live picture, the picker runs a stream of the chosen
// device while presented on the camera source (shown by whoever shows the
// picker, see setLiveStreamHandler), and `takePicture` takes its current
// frame. When that live picture fails (the device is busy, refused or
// gone), pictures come from the photo library instead, when there is one.
class ImagePickerController : public std::enable_shared_from_this<ImagePickerController>,
                              public CameraStreamObserver {
 public:
  // Numbered as the platform numbers them.
  enum class SourceType { kPhotoLibrary = 0, kCamera = 1, kSavedPhotosAlbum = 2 };

  // A picker on the process's camera (Camera::shared()), source kPhotoLibrary.
  static std::shared_ptr<ImagePickerController> create();
  static bool isSourceTypeAvailable(SourceType source);
  // Stops the live picture.
  ~ImagePickerController() override;

  void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  SourceType sourceType() const { return sourceType_; }
  void setSourceType(SourceType source) { sourceType_ = source; }
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
  bool showsCameraControls() const { return showsCameraControls_; }
  void setShowsCameraControls(bool shows) { showsCameraControls_ = shows; }
  Camera::Device cameraDevice() const { return cameraDevice_; }
  // While the live picture runs, it switches to the new device.
  void setCameraDevice(Camera::Device device);

  // Told (on the main loop) of each live stream the picker starts and, with
  // null, that none runs any more; the screen layer shows it.
  using LiveStreamHandler = std::function<void(const std::shared_ptr<CameraStream>& stream)>;
  void setLiveStreamHandler(LiveStreamHandler handler) { liveStreamHandler_ = std::move(handler); }
  // The live picture while presented on a live camera; null otherwise.
  const std::shared_ptr<CameraStream>& liveStream() const { return stream_; }

  // How the live picture is scaled on screen (1 is unscaled).
  struct CameraViewTransform {
    double scaleX = 1;
    double scaleY = 1;
  };
  const CameraViewTransform& cameraViewTransform() const { return cameraViewTransform_; }
  void setCameraViewTransform(CameraViewTransform transform) { cameraViewTransform_ = transform; }

  // The screen layer's view drawn over the camera picture. Opaque here: the
  // picker only keeps it for whoever shows the picker.
  const std::shared_ptr<void>& cameraOverlayView() const { return cameraOverlayView_; }
  void setCameraOverlayView(std::shared_ptr<void> view) { cameraOverlayView_ = std::move(view); }

  // Shown and hidden by the screen layer, which calls these.
  void present();
  void dismiss();
  bool isPresented() const { return presented_; }

  // Takes a picture with the current camera device (the live picture's
  // current frame, or its next one when none has come yet): the delegate
  // gets it on the main loop; when none comes (the person cancelled the
  // file choice) nothing is told and the picker stays open. False, and
  // nothing asked, unless presented with the camera source and no picture
  // is underway.
  bool takePicture();
  bool isCapturing() const { return capturing_; }

  // The live stream's frames and end, on the main loop.
  void cameraStreamDidOutputFrame(CameraStream& stream,
                                  const std::shared_ptr<const Image>& frame) override;
  void cameraStreamDidEnd(CameraStream& stream, bool failed) override;

 private:
  ImagePickerController() = default;
  // Answers one request; `fromOwnInterface` tells cancels of the picker's
  // own interface from an empty `takePicture`.
  void request(bool fromOwnInterface);
  void finish(uint64_t presentation, bool fromOwnInterface, std::optional<Image> picture);
  // Starts the live picture of the current device (stopping an earlier
  // one); nothing on a camera without one.
  void startLiveStream();
  void stopLiveStream();
  // Hands `frame` to the delegate on a later turn of the main loop, as the
  // camera's answers come.
  void deliverFrame(const std::shared_ptr<const Image>& frame);

  std::weak_ptr<ImagePickerControllerDelegate> delegate_;
  std::shared_ptr<Camera> camera_;
  SourceType sourceType_ = SourceType::kPhotoLibrary;
  bool allowsEditing_ = false;
  bool showsCameraControls_ = true;
  Camera::Device cameraDevice_ = Camera::Device::kRear;
  CameraViewTransform cameraViewTransform_;
  std::shared_ptr<void> cameraOverlayView_;
  bool presented_ = false;
  bool capturing_ = false;
  uint64_t presentation_ = 0;  // answers to an earlier presentation are dropped
  std::shared_ptr<CameraStream> stream_;
  bool liveFailed_ = false;       // this presentation's live picture failed
  bool waitingForFrame_ = false;  // a takePicture waits for the first frame
  LiveStreamHandler liveStreamHandler_;
};

}  // namespace kovo
