#pragma once

#include <memory>
#include <vector>

#include "platform/ViewController.h"

namespace kovo {

class NavigationBar;

// A stack of screens with a navigation bar: the top screen is shown, the
// bar shows its navigation item and, while more than one screen is
// stacked, a back button that pops it. Its view holds the top screen's
// view under the bar. Make it with std::make_shared (or
// withRootViewController). Main thread only.
class NavigationController : public ViewController {
 public:
  NavigationController();

  static std::shared_ptr<NavigationController> withRootViewController(
      std::shared_ptr<ViewController> root);

  // Pushes on top. Refused (logged) for a screen that is already in a
  // container or presented.
  void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
  // Pops the top screen, first dismissing what it presents; null when only
  // the root is left.
  std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
  // Pops down to the root; the screens popped, bottom first.
  std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
  // Pops down to `controller` (which must be in the stack); the screens
  // popped, bottom first.
  std::vector<std::shared_ptr<ViewController>> popToViewController(
      const std::shared_ptr<ViewController>& controller, bool animated);
  // Replaces the whole stack.
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                          bool animated);

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
  }

  const std::shared_ptr<NavigationBar>& navigationBar() const { return bar_; }
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);

  // Whether the bar shows a back button (more than one screen stacked, the
  // bar visible, the top screen's item not hiding it).
  bool isBackButtonShown() const;
  // A person's tap on the back button: pops the top screen. False when
  // the button is not shown.
  bool tapBackButton();

  void loadView() override;

 protected:
  std::vector<std::shared_ptr<ViewController>> visibleChildren() const override;
  std::vector<std::shared_ptr<ViewController>> allChildren() const override { return stack_; }

 private:
  // Moves to `next` with the appearance calls and tells the presenter.
  void transition(std::vector<std::shared_ptr<ViewController>> next, bool animated);
  void showTopView();

  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<NavigationBar> bar_;
  bool barHidden_ = false;
};

}  // namespace kovo
