/*
 * Keeps a stack of child controllers above a fixed navigation bar. Every change to the stack goes
 * through transition, which dismisses what leaving screens present, sends appearance calls when
 * the top changes while on screen, swaps the container's child view, fixes parent links and tells
 * the presenter. pushViewController, the pop calls and setViewControllers each build the next
 * stack and then call transition. The container view is made in loadView with the bar added first.
 */
#include "platform/NavigationController.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/NavigationBar.h"
#include "platform/Screen.h"
#include "platform/ScreenPresenter.h"
#include "platform/View.h"

namespace kovo {
namespace {

// The status bar's height above the bar, and the bar's own.
constexpr double kBarTop = 20;
// The bar's frame uses the screen width read once, at construction.
constexpr double kBarHeight = 44;

bool Contains(const std::vector<std::shared_ptr<ViewController>>& list,
              const std::shared_ptr<ViewController>& controller) {
  return std::find(list.begin(), list.end(), controller) != list.end();
}

}  // namespace

NavigationController::NavigationController()
    : bar_(std::make_shared<NavigationBar>(
          Rect{0, kBarTop, Screen::mainBounds().width, kBarHeight})) {}

std::shared_ptr<NavigationController> NavigationController::withRootViewController(
    std::shared_ptr<ViewController> root) {
  auto navigation = std::make_shared<NavigationController>();
  // A null root leaves the stack empty.
  if (root) navigation->setViewControllers({std::move(root)}, false);
  return navigation;
}

void NavigationController::loadView() {
  auto view = std::make_shared<View>(Screen::mainBounds());
  setView(view);
  // The bar goes in before showTopView, so the top view inserted at index 0 lies beneath it.
  view->addSubview(bar_);
  showTopView();
}

void NavigationController::showTopView() {
  // Before loadView there is no container. loadView calls this itself once the view exists.
  if (!isViewLoaded()) return;
  std::shared_ptr<View> container = view();
  // Only the top screen's view is inside (loaded now if need be); it lies
  // under the bar.
  for (const auto& controller : stack_) {
    // Only views that are already loaded are checked, so this loop never forces a stacked
    // controller to load its view.
    if (controller->isViewLoaded() && controller->view()->superview() == container) {
      controller->view()->removeFromSuperview();
    }
  }
  if (std::shared_ptr<ViewController> top = topViewController()) {
    // view() loads the top screen's view if needed.
    container->insertSubview(top->view(), 0);
  }
}

std::vector<std::shared_ptr<ViewController>> NavigationController::visibleChildren() const {
  if (stack_.empty()) return {};
  return {stack_.back()};
}

void NavigationController::transition(std::vector<std::shared_ptr<ViewController>> next,
                                      bool animated) {
  // Keeps this controller alive while children and the presenter are called.
  std::shared_ptr<ViewController> self = shared_from_this();
  std::shared_ptr<ViewController> oldTop = topViewController();
  std::shared_ptr<ViewController> newTop = next.empty() ? nullptr : next.back();
  std::vector<std::shared_ptr<ViewController>> removed;
  // removed holds the screens in the old stack but not in next. Example: popping [A,B] to [A]
  // gives removed [B].
  for (const auto& controller : stack_) {
    if (!Contains(next, controller)) removed.push_back(controller);
  }
  // A screen that leaves takes down what it presents first.
  for (const auto& controller : removed) controller->dismissPresented(false);

  const bool shown = isOnScreen();
  // Reordering the lower screens while keeping the same top sends no appearance calls.
  const bool topChanges = oldTop != newTop;
  // Order for pushing B onto [A]: A begins disappearing, B gets its parent, the stack becomes
  // [A,B], B begins appearing, the views swap, and then A and B end their transitions.
  if (shown && topChanges && oldTop) oldTop->beginAppearanceTransition(false, animated);
  for (const auto& controller : next) controller->setParent(self);
  stack_ = std::move(next);
  if (shown && topChanges && newTop) newTop->beginAppearanceTransition(true, animated);
  showTopView();
  // Parents of leaving screens are cleared only after the view swap, so they stay linked while
  // their views are taken out.
  for (const auto& controller : removed) controller->clearParent();
  if (shown && topChanges && oldTop) oldTop->endAppearanceTransition(animated);
  if (shown && topChanges && newTop) newTop->endAppearanceTransition(animated);
  ScreenPresenter::shared()->navigationStackChanged(*this, animated);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller,
                                              bool animated) {
  if (!controller) return;
  // A screen already in this stack also has a parent, so pushing it a second time is refused.
  if (controller->parentViewController() || controller->presentingViewController() ||
      controller.get() == this) {
    KV_LOG("cannot push \"%s\": it is already shown elsewhere", controller->title().c_str());
    return;
  }
  std::vector<std::shared_ptr<ViewController>> next = stack_;
  next.push_back(std::move(controller));
  transition(std::move(next), animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  // The root is never popped. A stack of zero or one screen returns null and makes no transition.
  if (stack_.size() <= 1) return nullptr;
  std::shared_ptr<ViewController> top = stack_.back();
  std::vector<std::shared_ptr<ViewController>> next(stack_.begin(), stack_.end() - 1);
  transition(std::move(next), animated);
  return top;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(
    bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& controller, bool animated) {
  auto it = std::find(stack_.begin(), stack_.end(), controller);
  if (it == stack_.end()) return {};
  // Example: for stack [A,B,C,D], popping to B returns [C,D] and leaves [A,B]. A controller that
  // is absent, or already on top, returns an empty list with no transition.
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
  if (popped.empty()) return {};
  std::vector<std::shared_ptr<ViewController>> next(stack_.begin(), it + 1);
  transition(std::move(next), animated);
  return popped;
}

void NavigationController::setViewControllers(
    std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
  std::vector<std::shared_ptr<ViewController>> next;
  for (auto& controller : controllers) {
    // Null entries, repeats (the first copy is kept) and the controller itself are dropped
    // silently. Example: [A, null, A, B] becomes [A, B].
    if (!controller || Contains(next, controller) || controller.get() == this) continue;
    std::shared_ptr<ViewController> parent = controller->parentViewController();
    // Screens already in this stack are accepted, so the stack can be reordered. An empty result
    // empties the stack.
    if ((parent && parent.get() != this) || controller->presentingViewController()) {
      KV_LOG("cannot stack \"%s\": it is already shown elsewhere", controller->title().c_str());
      continue;
    }
    next.push_back(std::move(controller));
  }
  transition(std::move(next), animated);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/) {
  barHidden_ = hidden;
  // animated is ignored; the bar is hidden or shown at once.
  bar_->setHidden(hidden);
  ScreenPresenter::shared()->navigationBarChanged(*this);
}

bool NavigationController::isBackButtonShown() const {
  // Example: with two screens, the bar visible and the top item not hiding it, the result is true;
  // with one screen it is always false.
  return stack_.size() > 1 && !barHidden_ && !stack_.back()->navigationItem().hidesBackButton();
}

bool NavigationController::tapBackButton() {
  if (!isBackButtonShown()) return false;
  // A tap is always animated.
  return popViewControllerAnimated(true) != nullptr;
}

}  // namespace kovo
