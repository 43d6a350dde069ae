/*
 * Drives a picker's presentations. present either starts a live stream (custom overlay) or asks
 * the Camera at once, and takePicture takes a stream frame or asks for one picture; every answer
 * ends in finish. presentation_ rises on each present and dismiss, and each asynchronous answer
 * carries the value it began under, so answers to an earlier presentation are dropped. capturing_
 * refuses a second takePicture until finish or a stream end clears it, and callbacks hold only a
 * weak pointer.
 */
#include "platform/ImagePickerController.h"

#include "platform/DispatchQueue.h"

namespace kovo {

void ImagePickerControllerDelegate::imagePickerControllerDidCancel(ImagePickerController& picker) {
  picker.dismiss();
}

std::shared_ptr<ImagePickerController> ImagePickerController::create() {
  // Built with new because the constructor is private. It must be owned by a shared_ptr before
  // shared_from_this is used in startLiveStream.
  std::shared_ptr<ImagePickerController> picker(new ImagePickerController);
  picker->camera_ = Camera::shared();
  return picker;
}

ImagePickerController::~ImagePickerController() {
  if (stream_) stream_->stop();
}

bool ImagePickerController::isSourceTypeAvailable(SourceType source) {
  std::shared_ptr<Camera> camera = Camera::shared();
  if (source == SourceType::kCamera) {
    return camera->isDeviceAvailable(Camera::Device::kRear) ||
           camera->isDeviceAvailable(Camera::Device::kFront);
  }
  return camera->isPhotoLibraryAvailable();
}

void ImagePickerController::setCameraDevice(Camera::Device device) {
  if (device == cameraDevice_) return;
  cameraDevice_ = device;
  // Only a running stream is reopened on the new device; otherwise the device applies at the next
  // present or capture.
  if (stream_) startLiveStream();
}

void ImagePickerController::present() {
  if (presented_) return;
  presented_ = true;
  ++presentation_;
  liveFailed_ = false;
  // The live picture goes with a custom overlay, whose shutter takes its
  // frames; the platform's own controls take a picture at a time.
  if (sourceType_ == SourceType::kCamera && !showsCameraControls_) startLiveStream();
  if (sourceType_ != SourceType::kCamera || showsCameraControls_) request(true);
}

void ImagePickerController::dismiss() {
  if (!presented_) return;
  presented_ = false;
  capturing_ = false;
  waitingForFrame_ = false;
  ++presentation_;
  stopLiveStream();
}

void ImagePickerController::startLiveStream() {
  // The old stream is moved out before it stops, so its late callbacks no longer match stream_ and
  // are ignored by the observer methods.
  std::shared_ptr<CameraStream> previous = std::move(stream_);
  if (previous) previous->stop();
  stream_ = camera_->openStream(cameraDevice_);
  if (stream_) {
    liveFailed_ = false;
    stream_->addObserver(std::static_pointer_cast<CameraStreamObserver>(shared_from_this()));
  }
  // The handler is told of a new stream, or of null when an old one is replaced by none; if no
  // stream ran before and none opened, it is not called.
  if ((stream_ || previous) && liveStreamHandler_) liveStreamHandler_(stream_);
}

void ImagePickerController::stopLiveStream() {
  std::shared_ptr<CameraStream> stream = std::move(stream_);
  if (!stream) return;
  stream->stop();
  if (liveStreamHandler_) liveStreamHandler_(nullptr);
}

bool ImagePickerController::takePicture() {
  if (!presented_ || sourceType_ != SourceType::kCamera || capturing_) return false;
  // A running stream's current frame goes out on a later main-loop turn; with no frame yet, the
  // next output frame is taken. Without a stream, request(false) marks an empty answer as not a
  // cancel.
  if (stream_ && stream_->isRunning()) {
    capturing_ = true;
    if (stream_->currentFrame()) {
      deliverFrame(stream_->currentFrame());
    } else {
      waitingForFrame_ = true;
    }
    return true;
  }
  request(false);
  return true;
}

void ImagePickerController::deliverFrame(const std::shared_ptr<const Image>& frame) {
  std::weak_ptr<ImagePickerController> weak = weak_from_this();
  uint64_t presentation = presentation_;
  DispatchQueue::main().async([weak, presentation, frame] {
    if (auto self = weak.lock()) self->finish(presentation, false, *frame);
  });
}

void ImagePickerController::cameraStreamDidOutputFrame(CameraStream& stream,
                                                       const std::shared_ptr<const Image>& frame) {
  if (&stream != stream_.get() || !waitingForFrame_) return;
  waitingForFrame_ = false;
  finish(presentation_, false, *frame);
}

void ImagePickerController::cameraStreamDidEnd(CameraStream& stream, bool) {
  if (&stream != stream_.get()) return;
  // The live picture is gone for this presentation: pictures come as they
  // would without one.
  liveFailed_ = true;
  stopLiveStream();
  // A takePicture still waiting is retried. With stream_ now null it reaches request(false),
  // which, as liveFailed_ is set, uses the photo library when one is available.
  if (waitingForFrame_) {
    waitingForFrame_ = false;
    capturing_ = false;
    takePicture();
  }
}

void ImagePickerController::request(bool fromOwnInterface) {
  capturing_ = true;
  std::weak_ptr<ImagePickerController> weak = weak_from_this();
  uint64_t presentation = presentation_;
  auto done = [weak, presentation, fromOwnInterface](std::optional<Image> picture) {
    if (auto self = weak.lock()) self->finish(presentation, fromOwnInterface, std::move(picture));
  };
  if (sourceType_ != SourceType::kCamera) {
    camera_->pickFromPhotoLibrary(std::move(done));
  } else if (liveFailed_ && camera_->isPhotoLibraryAvailable()) {
    // A camera whose live picture failed gives no picture either; the
    // library stands in for it.
    camera_->pickFromPhotoLibrary(std::move(done));
  } else {
    camera_->capturePicture(cameraDevice_, std::move(done));
  }
}
void ImagePickerController::finish(uint64_t presentation, bool fromOwnInterface,
                                   std::optional<Image> picture) {
  if (presentation != presentation_) return;
  capturing_ = false;
  std::shared_ptr<ImagePickerControllerDelegate> delegate = delegate_.lock();
  if (picture) {
    PickedMedia media;
    media.originalImage = std::move(picture);
    if (delegate) delegate->imagePickerController(*this, media);
    // The picker's own interface stays open for the next picture until the
    // delegate dismisses it.
    if (fromOwnInterface && presented_ && presentation == presentation_ && !capturing_) {
      // These are checked after the delegate call, because the delegate may have dismissed the
      // picker or started a capture.
      request(true);
    }
    return;
  }
  // An empty takePicture answer leaves the picker open silently. An empty answer to the own
  // interface is a cancel; without a delegate the picker dismisses itself, as the default delegate
  // does.
  if (!fromOwnInterface) return;
  if (delegate) {
    delegate->imagePickerControllerDidCancel(*this);
  } else {
    dismiss();
  }
}

}  // namespace kovo
