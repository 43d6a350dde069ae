#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NavigationItem.h"

namespace kovo {

class NavigationController;
class View;

// One screen as a plain object: its view (made on first use by loadView,
// then viewDidLoad runs), its title and navigation item, the appearance
// calls as it comes and goes, and the screens it presents modally.
//
// Screens are shared objects (make them with std::make_shared). A
// container (NavigationController) holds its children; a presenting screen
// holds the screen it presents; the links back are weak. Transitions
// complete at once, also when animated: the appearance calls run in order
// (will-appear or will-disappear on every screen involved, then the did-
// calls), the presenter hears of the change, then the completion block
// runs, all before the call returns. A screen gets appearance calls only
// while it is part of what the key window shows. Main thread only.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  const std::string& title() const { return title_; }
  // Also the navigation item's title.
  void setTitle(std::string title);

  // The view, loaded on first use.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  // Replaces the view (null unloads it; the next use loads it again).
  void setView(std::shared_ptr<View> view);

  // Makes the view. The default is a plain view with the main screen's
  // bounds; an override sets its own with setView.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void didReceiveMemoryWarning() {}

  NavigationItem& navigationItem() { return navigationItem_; }
  // The nearest navigation controller among the containers holding this
  // screen (or the one presenting it); null when none.
  std::shared_ptr<NavigationController> navigationController() const;
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }

  // Shows `controller` modally over this screen. Refused (logged, nothing
  // happens, the completion does not run) when this screen already
  // presents one, or `controller` is already presented or in a container.
  // The presenting screen stays as it is: it gets no appearance calls.
  void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion = {});
  // Dismisses what this screen presents or, when it presents nothing, this
  // screen from its presenter, with everything presented above it.
  // Nothing to dismiss: nothing happens, the completion does not run.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

  // Between viewDidAppear and viewWillDisappear (or while appearing).
  bool isOnScreen() const { return phase_ == Phase::kAppearing || phase_ == Phase::kShown; }

  // The screen a person sees from here: the top of any presentations and
  // containers above this one.
  std::shared_ptr<ViewController> visibleViewController();

  // This screen and every screen it holds or presents, containers first.
  std::vector<std::shared_ptr<ViewController>> hierarchy();
  // didReceiveMemoryWarning on every screen of the hierarchy.
  void sendMemoryWarning();

  // For containers and the window: starts and ends this screen's part of a
  // transition (the will- and did- calls), passing them on to the visible
  // children and the presented screen.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition(bool animated);

 protected:
  // The children that are on screen with this container (the top of a
  // navigation stack).
  virtual std::vector<std::shared_ptr<ViewController>> visibleChildren() const { return {}; }
  // Every child held, for the hierarchy.
  virtual std::vector<std::shared_ptr<ViewController>> allChildren() const {
    return visibleChildren();
  }
  void setParent(const std::shared_ptr<ViewController>& parent) { parent_ = parent; }
  void clearParent() { parent_.reset(); }
  // Dismisses what this screen presents, with everything above it.
  void dismissPresented(bool animated);

 private:
  enum class Phase { kGone, kAppearing, kShown, kDisappearing };
  friend class NavigationController;

  std::string title_;
  NavigationItem navigationItem_;
  std::shared_ptr<View> view_;
  std::weak_ptr<ViewController> parent_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  Phase phase_ = Phase::kGone;
};

}  // namespace kovo
