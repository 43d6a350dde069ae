#pragma once

#include <memory>
#include <string>

#include "platform/View.h"

namespace kovo {

class Image;

enum class ContentMode { kScaleToFill, kAspectFit, kAspectFill, kCenter };

// Shows one picture: decoded pixels, or a bundle image by name, or both.
// Main thread only.
class ImageView : public View {
 public:
  using View::View;

  const std::shared_ptr<const Image>& image() const { return image_; }
  // Sets the picture; the name is cleared.
  void setImage(std::shared_ptr<const Image> image);
  // The bundle image's file name ("scanLine@2x.png"); empty for none.
  const std::string& imageName() const { return imageName_; }
  // Shows the bundle resource of that name: the pixels are loaded from the
  // bundle folder when the file is there, and left empty otherwise (the
  // name is kept either way, so a host may bring its own picture).
  void setImageNamed(std::string name);

  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);

 private:
  std::shared_ptr<const Image> image_;
  std::string imageName_;
  ContentMode contentMode_ = ContentMode::kScaleToFill;
};

}  // namespace kovo
