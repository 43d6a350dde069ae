#include "platform/ImageView.h"

#include <optional>

#include "platform/Image.h"
#include "platform/Paths.h"

namespace kovo {

void ImageView::setImage(std::shared_ptr<const Image> image) {
  image_ = std::move(image);
  imageName_.clear();
  setNeedsDisplay();
}

void ImageView::setImageNamed(std::string name) {
  image_.reset();
  // Only a plain file name: a name is never a path out of the bundle.
  if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
    if (std::optional<Image> loaded = Image::loadFile(Paths::bundleResources() + "/" + name)) {
      image_ = std::make_shared<const Image>(std::move(*loaded));
    }
  }
  imageName_ = std::move(name);
  setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
  contentMode_ = mode;
  setNeedsDisplay();
}

}  // namespace kovo
