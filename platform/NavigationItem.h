#pragma once

#include <memory>
#include <string>

namespace kovo {

class BarButtonItem;
class View;
class ViewController;

// What a screen shows in the navigation bar while it is on top: a title
// (or a title view in its place) and the left and right buttons. Belongs
// to its screen; changes are told to the host. Main thread only.
class NavigationItem {
 public:
  // `owner` owns the item and outlives it.
  explicit NavigationItem(ViewController& owner) : owner_(owner) {}
  NavigationItem(const NavigationItem&) = delete;
  NavigationItem& operator=(const NavigationItem&) = delete;

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::shared_ptr<View>& titleView() const { return titleView_; }
  void setTitleView(std::shared_ptr<View> view);
  const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
  const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool hides);

 private:
  void changed();

  ViewController& owner_;
  std::string title_;
  std::shared_ptr<View> titleView_;
  std::shared_ptr<BarButtonItem> left_;
  std::shared_ptr<BarButtonItem> right_;
  bool hidesBackButton_ = false;
};

}  // namespace kovo
