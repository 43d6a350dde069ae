/*
 * Turns the host's file chooser into camera and photo-library pictures. Each request copies the
 * chooser under the mutex, calls it outside the lock with a purpose, and decodes the chosen path
 * with Image::loadFile before calling the completion. Without a chooser, no source reports
 * available and every request answers none at once.
 */
#include "platform/ImageFileCamera.h"

#include "platform/Log.h"

namespace kovo {

void ImageFileCamera::setChooser(Chooser chooser) {
  std::lock_guard<std::mutex> lock(mutex_);
  chooser_ = std::move(chooser);
}

bool ImageFileCamera::isDeviceAvailable(Device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(chooser_);
}

bool ImageFileCamera::isPhotoLibraryAvailable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(chooser_);
}

void ImageFileCamera::requestPicture(Device device, Completion done) {
  // Any device other than kFront asks with the rear-camera purpose.
  choose(device == Device::kFront ? Purpose::kFrontCamera : Purpose::kRearCamera, std::move(done));
}

void ImageFileCamera::requestLibraryPicture(Completion done) {
  choose(Purpose::kPhotoLibrary, std::move(done));
}

void ImageFileCamera::choose(Purpose purpose, Completion done) {
  Chooser chooser;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The chooser is copied and called after the lock is released, so a chooser that calls
    // setChooser or answers on this thread cannot block on mutex_.
    chooser = chooser_;
  }
  if (!chooser) {
    done(std::nullopt);
    return;
  }
  // A file that cannot be decoded is logged and passed on as none, which callers cannot tell from
  // a cancel.
  chooser(purpose, [done = std::move(done)](std::optional<std::string> path) {
    if (!path) {
      done(std::nullopt);
      return;
    }
    std::optional<Image> picture = Image::loadFile(*path);
    if (!picture) KV_LOG("No picture could be read from %s", path->c_str());
    done(std::move(picture));
  });
}

}  // namespace kovo
