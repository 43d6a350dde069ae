#include "platform/ImagePickerController.h"

namespace kovo {

void ImagePickerControllerDelegate::imagePickerControllerDidCancel(ImagePickerController& picker) {
  picker.dismiss();
}

std::shared_ptr<ImagePickerController> ImagePickerController::create() {
  std::shared_ptr<ImagePickerController> picker(new ImagePickerController);
  picker->camera_ = Camera::shared();
  return picker;
}

bool ImagePickerController::isSourceTypeAvailable(SourceType source) {
  std::shared_ptr<Camera> camera = Camera::shared();
  if (source == SourceType::kCamera) {
    return camera->isDeviceAvailable(Camera::Device::kRear) ||
           camera->isDeviceAvailable(Camera::Device::kFront);
  }
  return camera->isPhotoLibraryAvailable();
}

void ImagePickerController::present() {
  if (presented_) return;
  presented_ = true;
  ++presentation_;
  if (sourceType_ != SourceType::kCamera || showsCameraControls_) request(true);
}

void ImagePickerController::dismiss() {
  if (!presented_) return;
  presented_ = false;
  capturing_ = false;
  ++presentation_;
}

bool ImagePickerController::takePicture() {
  if (!presented_ || sourceType_ != SourceType::kCamera || capturing_) return false;
  request(false);
  return true;
}

void ImagePickerController::request(bool fromOwnInterface) {
  capturing_ = true;
  std::weak_ptr<ImagePickerController> weak = weak_from_this();
  uint64_t presentation = presentation_;
  auto done = [weak, presentation, fromOwnInterface](std::optional<Image> picture) {
    if (auto self = weak.lock()) self->finish(presentation, fromOwnInterface, std::move(picture));
  };
  if (sourceType_ == SourceType::kCamera) {
    camera_->capturePicture(cameraDevice_, std::move(done));
  } else {
    camera_->pickFromPhotoLibrary(std::move(done));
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
      request(true);
    }
    return;
  }
  if (!fromOwnInterface) return;
  if (delegate) {
    delegate->imagePickerControllerDidCancel(*this);
  } else {
    dismiss();
  }
}

}  // namespace kovo
