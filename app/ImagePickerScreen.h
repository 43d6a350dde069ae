#pragma once

#include <memory>

#include "platform/ImagePickerController.h"
#include "platform/ViewController.h"

namespace kovo {
class CameraPreviewView;
class View;
}

// The image picker shown as a screen presented over another: its view is
// the picker's view (the screen under the navigation bar), the camera's
// live picture (enlarged by the picker's camera view transform) with the
// overlay view on top and whatever its owner adds there. Presenting the
// screen presents the picker, and the picker is dismissed whenever the
// screen goes away. Main thread only.
class ImagePickerScreen : public kovo::ViewController {
 public:
  explicit ImagePickerScreen(std::shared_ptr<kovo::ImagePickerController> picker);
  ~ImagePickerScreen() override;

  const std::shared_ptr<kovo::ImagePickerController>& picker() const { return picker_; }

  // The overlay drawn over the camera picture, right above it, so what the
  // owner adds stays above the overlay. Replaces the earlier overlay, also
  // as the picker's.
  void setCameraOverlayView(std::shared_ptr<kovo::View> overlay);
  const std::shared_ptr<kovo::View>& cameraOverlayView() const { return overlay_; }
  // The live picture, bottom-most; it shows the picker's stream while there
  // is one.
  const std::shared_ptr<kovo::CameraPreviewView>& preview() const { return preview_; }

  // Shows the screen over `presenter` and presents the picker. False (and
  // nothing shown) when `presenter` already presents a screen or this one
  // is shown already.
  bool presentFrom(kovo::ViewController& presenter, bool animated);
  // Dismisses the picker and takes the screen away.
  void dismiss(bool animated);

  void loadView() override;
  void viewDidDisappear(bool animated) override;

 private:
  const std::shared_ptr<kovo::ImagePickerController> picker_;
  std::shared_ptr<kovo::CameraPreviewView> preview_;
  std::shared_ptr<kovo::View> overlay_;
};
