/*
 * Implements lazy view loading, appearance transitions and modal presentation for a screen. view()
 * builds the view on first use. The begin and end transition calls move phase_ through appearing
 * and shown, or disappearing and gone, and pass the same call to the visible children and the
 * presented screen, so a whole subtree changes together. Presenting and dismissing set presented_
 * (strong) and presenting_ (weak), run the appearance calls, then notify ScreenPresenter.
 * visibleViewController and hierarchy walk those same links.
 */
#include "platform/ViewController.h"

#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/Screen.h"
#include "platform/ScreenPresenter.h"
#include "platform/View.h"

namespace kovo {

ViewController::ViewController() : navigationItem_(*this) {}

ViewController::~ViewController() = default;

void ViewController::setTitle(std::string title) {
  // Copied into title_ first, because the next line moves the parameter into the navigation item.
  title_ = title;
  navigationItem_.setTitle(std::move(title));
}

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    loadView();
    // A loadView override that sets no view still gets a plain full-screen one, so viewDidLoad
    // runs with a view in place.
    if (!view_) view_ = std::make_shared<View>(Screen::mainBounds());
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() { view_ = std::make_shared<View>(Screen::mainBounds()); }

std::shared_ptr<NavigationController> ViewController::navigationController() const {
  // Starts at the parent rather than this screen, so a navigation controller asking gets the one
  // enclosing it; the nearest matching ancestor wins.
  for (std::shared_ptr<ViewController> at = parent_.lock(); at; at = at->parent_.lock()) {
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(at)) return navigation;
  }
  // Reached only when no ancestor matches: a presented screen repeats the search from its
  // presenter.
  if (std::shared_ptr<ViewController> presenter = presenting_.lock()) {
    return presenter->navigationController();
  }
  return nullptr;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // A repeated appear is ignored, so neither this screen nor its followers hear viewWillAppear
    // twice.
    if (isOnScreen()) return;
    // Loads the view, running viewDidLoad once, before viewWillAppear.
    view();
    phase_ = Phase::kAppearing;
    viewWillAppear(animated);
  } else {
    if (!isOnScreen()) return;
    phase_ = Phase::kDisappearing;
    viewWillDisappear(animated);
  }
  // This screen's will- call runs before those of its visible children and of its presented
  // screen.
  std::vector<std::shared_ptr<ViewController>> followers = visibleChildren();
  if (presented_) followers.push_back(presented_);
  for (const auto& follower : followers) follower->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition(bool animated) {
  if (phase_ == Phase::kAppearing) {
    phase_ = Phase::kShown;
    viewDidAppear(animated);
  } else if (phase_ == Phase::kDisappearing) {
    phase_ = Phase::kGone;
    viewDidDisappear(animated);
  } else {
    // With no transition begun (shown or gone), nothing happens and the followers are not told
    // either.
    return;
  }
  std::vector<std::shared_ptr<ViewController>> followers = visibleChildren();
  if (presented_) followers.push_back(presented_);
  for (const auto& follower : followers) follower->endAppearanceTransition(animated);
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
  // Refused without a log: the completion does not run.
  if (!controller || controller.get() == this) return;
  if (presented_ || controller->presenting_.lock() || controller->parent_.lock()) {
    KV_LOG("cannot present \"%s\" on \"%s\": already presenting or presented",
           controller->title().c_str(), title_.c_str());
    return;
  }
  // Requires this screen to be owned by a shared_ptr; the pointer becomes the weak back link.
  std::shared_ptr<ViewController> self = shared_from_this();
  presented_ = controller;
  controller->presenting_ = self;
  // A presenter that is off screen only loads the presented view; its appearance calls come later,
  // when the presenter appears and passes the transition on.
  const bool shown = isOnScreen();
  if (shown) {
    controller->beginAppearanceTransition(true, animated);
    controller->endAppearanceTransition(animated);
  } else {
    controller->view();
  }
  ScreenPresenter::shared()->viewControllerPresented(*this, *controller, animated);
  if (completion) completion();
}

void ViewController::dismissPresented(bool animated) {
  std::shared_ptr<ViewController> controller = presented_;
  if (!controller) return;
  // Keeps this screen alive until the call returns, whatever the appearance callbacks release.
  std::shared_ptr<ViewController> self = shared_from_this();
  // Dismisses from the top down, without animation, for anything the presented screen itself
  // presents.
  controller->dismissPresented(false);
  const bool shown = controller->isOnScreen();
  if (shown) controller->beginAppearanceTransition(false, animated);
  // The links are cut between the will- and did- calls, so presentingViewController() is still set
  // in viewWillDisappear and null in viewDidDisappear.
  presented_.reset();
  controller->presenting_.reset();
  if (shown) controller->endAppearanceTransition(animated);
  ScreenPresenter::shared()->viewControllerDismissed(*controller, animated);
}

void ViewController::dismissViewControllerAnimated(bool animated,
                                                   std::function<void()> completion) {
  // Example: A presents B, which presents C. B's call dismisses C through B, and C's call also
  // dismisses C through its presenter B.
  std::shared_ptr<ViewController> owner = presented_ ? shared_from_this() : presenting_.lock();
  if (!owner) return;
  owner->dismissPresented(animated);
  if (completion) completion();
}

std::shared_ptr<ViewController> ViewController::visibleViewController() {
  std::shared_ptr<ViewController> at = shared_from_this();
  for (;;) {
    // Presentations cover children, so they are followed first.
    if (at->presented_) {
      at = at->presented_;
      continue;
    }
    std::vector<std::shared_ptr<ViewController>> children = at->visibleChildren();
    if (children.empty()) return at;
    // The last visible child, such as the top of a navigation stack.
    at = children.back();
  }
}

std::vector<std::shared_ptr<ViewController>> ViewController::hierarchy() {
  // Pre-order: this screen, then each child's subtree, then the presented subtree.
  std::vector<std::shared_ptr<ViewController>> out{shared_from_this()};
  for (const auto& child : allChildren()) {
    std::vector<std::shared_ptr<ViewController>> inner = child->hierarchy();
    out.insert(out.end(), inner.begin(), inner.end());
  }
  if (presented_) {
    std::vector<std::shared_ptr<ViewController>> inner = presented_->hierarchy();
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

void ViewController::sendMemoryWarning() {
  // The list is built before any call, so screens added or removed by a handler do not change who
  // is told.
  for (const auto& controller : hierarchy()) controller->didReceiveMemoryWarning();
}

}  // namespace kovo
