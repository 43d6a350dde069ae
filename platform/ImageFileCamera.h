#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Camera.h"

namespace kovo {

// Pictures as image files (JPEG or PNG) that the person picks: the Linux
// desktop's photo library, and its camera where no live camera is built
// in. The desktop host supplies the chooser (a file dialog); without one
// nothing is available. Safe from any thread.
class ImageFileCamera : public Camera {
 public:
  // What the picture is for, so the chooser can say so.
  enum class Purpose { kRearCamera, kFrontCamera, kPhotoLibrary };
  using Chosen = std::function<void(std::optional<std::string> path)>;
  // Asks the person for an image file and calls `chosen` once with its
  // path, or with none when they cancel; from any thread.
  using Chooser = std::function<void(Purpose purpose, Chosen chosen)>;

  explicit ImageFileCamera(Chooser chooser = nullptr) : chooser_(std::move(chooser)) {}

  void setChooser(Chooser chooser);

  bool isDeviceAvailable(Device device) const override;
  bool isPhotoLibraryAvailable() const override;

 protected:
  void requestPicture(Device device, Completion done) override;
  void requestLibraryPicture(Completion done) override;

 private:
  void choose(Purpose purpose, Completion done);

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  Chooser chooser_;
};

}  // namespace kovo
