/*
 * Shows the image picker as a presented screen. Its view holds a black root under the navigation
 * bar and a preview fed by the picker's live stream, with the overlay inserted just above the
 * preview. presentFrom presents the screen first, then sizes the preview by the picker's transform
 * and presents the picker. Dismissing, disappearing and destruction all dismiss the picker.
 */
#include "app/ImagePickerScreen.h"

#include "app/AppConstants.h"
#include "platform/CameraPreviewView.h"
#include "platform/Screen.h"
#include "platform/View.h"

ImagePickerScreen::ImagePickerScreen(std::shared_ptr<kovo::ImagePickerController> picker)
    : picker_(std::move(picker)) {}

ImagePickerScreen::~ImagePickerScreen() {
  // Destruction dismisses the picker, whatever path took the screen away.
  if (picker_) picker_->dismiss();
}

void ImagePickerScreen::loadView() {
  // The area under the bar, so that the overlay's controls at the bottom
  // stay on the screen.
  kovo::Rect bounds = kovo::Screen::mainBounds();
  bounds.height -= kNavigationBarHeight;
  auto root = std::make_shared<kovo::View>(bounds);
  root->setBackgroundColor(kovo::Color::black());
  root->setClipsToBounds(true);
  // The whole frame is shown: what the shutter takes.
  preview_ = std::make_shared<kovo::CameraPreviewView>(kovo::Rect{0, 0, bounds.width, bounds.height});
  preview_->setContentMode(kovo::ContentMode::kAspectFit);
  root->addSubview(preview_);
  setView(root);
  std::weak_ptr<kovo::CameraPreviewView> weakPreview = preview_;
  // The handler holds the preview weakly, so streams that arrive after the preview is gone are
  // dropped.
  picker_->setLiveStreamHandler([weakPreview](const std::shared_ptr<kovo::CameraStream>& stream) {
    if (auto preview = weakPreview.lock()) preview->setStream(stream);
  });
}

void ImagePickerScreen::setCameraOverlayView(std::shared_ptr<kovo::View> overlay) {
  if (overlay_) overlay_->removeFromSuperview();
  overlay_ = std::move(overlay);
  // Index 1 puts the overlay right above the preview, which was added first, so views the owner
  // adds later stay on top.
  if (overlay_) view()->insertSubview(overlay_, 1);
  picker_->setCameraOverlayView(overlay_);
}

bool ImagePickerScreen::presentFrom(kovo::ViewController& presenter, bool animated) {
  // Refuses a second presentation from either side.
  if (presentingViewController() || presenter.presentedViewController()) return false;
  presenter.presentViewController(shared_from_this(), animated);
  // When the presentation did not take, the preview and the picker are left as they were.
  if (!presentingViewController()) return false;
  // The picture enlarged about the view's centre, as the transform asks.
  const kovo::Rect bounds = view()->bounds();
  const kovo::ImagePickerController::CameraViewTransform scale = picker_->cameraViewTransform();
  // For example, a scale of 1.2 on a 320-wide view gives a preview 384 wide at x = −32, cut off by
  // the clipping root.
  const double width = bounds.width * scale.scaleX;
  const double height = bounds.height * scale.scaleY;
  preview_->setFrame({(bounds.width - width) / 2, (bounds.height - height) / 2, width, height});
  picker_->present();
  return true;
}

void ImagePickerScreen::dismiss(bool animated) {
  // The picker is dismissed before the screen goes.
  picker_->dismiss();
  if (presentingViewController()) dismissViewControllerAnimated(animated);
}

void ImagePickerScreen::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // The picker is also dismissed when the screen disappears.
  picker_->dismiss();
}
