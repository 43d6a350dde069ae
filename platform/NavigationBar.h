#pragma once

#include <memory>
#include <optional>

#include "platform/View.h"

namespace kovo {

class Image;

// The bar at the top of a navigation controller. It shows the top screen's
// navigation item; its own state is its look. Main thread only.
class NavigationBar : public View {
 public:
  using View::View;

  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent);
  // The picture behind the bar (default bar metrics); null for none.
  const std::shared_ptr<const Image>& backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(std::shared_ptr<const Image> image);
  std::optional<Color> barTintColor() const { return barTintColor_; }
  void setBarTintColor(std::optional<Color> color);

 private:
  bool translucent_ = true;
  std::shared_ptr<const Image> backgroundImage_;
  std::optional<Color> barTintColor_;
};

}  // namespace kovo
