#include "app/ImagePickerScreen.h"

#include "app/AppConstants.h"
#include "platform/Screen.h"
#include "platform/View.h"

ImagePickerScreen::ImagePickerScreen(std::shared_ptr<kovo::ImagePickerController> picker)
    : picker_(std::move(picker)) {}

ImagePickerScreen::~ImagePickerScreen() {
  if (picker_) picker_->dismiss();
}

void ImagePickerScreen::loadView() {
  // The area under the bar, so that the overlay's controls at the bottom
  // stay on the screen.
  kovo::Rect bounds = kovo::Screen::mainBounds();
  bounds.height -= kNavigationBarHeight;
  auto root = std::make_shared<kovo::View>(bounds);
  root->setBackgroundColor(kovo::Color::black());
  setView(root);
}

void ImagePickerScreen::setCameraOverlayView(std::shared_ptr<kovo::View> overlay) {
  if (overlay_) overlay_->removeFromSuperview();
  overlay_ = std::move(overlay);
  if (overlay_) view()->insertSubview(overlay_, 0);
  picker_->setCameraOverlayView(overlay_);
}

bool ImagePickerScreen::presentFrom(kovo::ViewController& presenter, bool animated) {
  if (presentingViewController() || presenter.presentedViewController()) return false;
  presenter.presentViewController(shared_from_this(), animated);
  if (!presentingViewController()) return false;
  picker_->present();
  return true;
}

void ImagePickerScreen::dismiss(bool animated) {
  picker_->dismiss();
  if (presentingViewController()) dismissViewControllerAnimated(animated);
}

void ImagePickerScreen::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  picker_->dismiss();
}
