/*
 * A window shows its root screen only after makeKeyAndVisible. Both setting the root and showing
 * wrap the view attach in begin and end appearance transitions, so will- calls run before the view
 * is added and did- calls run after. The key window is a weak global, so a destroyed window stops
 * being key.
 */
#include "platform/Window.h"

#include "platform/Screen.h"
#include "platform/ScreenPresenter.h"
#include "platform/ViewController.h"

namespace kovo {
namespace {

std::weak_ptr<Window> g_keyWindow;

}  // namespace

Window::Window() : View(Screen::mainBounds()) {}

Window::~Window() = default;

void Window::setRootViewController(std::shared_ptr<ViewController> root) {
  if (root == root_) return;
  std::shared_ptr<ViewController> old = root_;
  // Both will- calls run before any view moves, old root first, and the did- calls follow in the
  // same order.
  if (visible_ && old) old->beginAppearanceTransition(false, false);
  if (visible_ && root) root->beginAppearanceTransition(true, false);
  // Detaches the old view only while it sits directly in this window, and does not load a view
  // that was never loaded.
  if (old && old->isViewLoaded() && old->view()->superview().get() == this) {
    old->view()->removeFromSuperview();
  }
  root_ = std::move(root);
  if (visible_ && root_) addSubview(root_->view());
  if (visible_ && old) old->endAppearanceTransition(false);
  if (visible_ && root_) root_->endAppearanceTransition(false);
  ScreenPresenter::shared()->windowChanged(*this);
}

void Window::makeKeyAndVisible() {
  // Requires the window to be owned by a shared_ptr.
  g_keyWindow = std::static_pointer_cast<Window>(shared_from_this());
  if (!visible_) {
    visible_ = true;
    if (root_) {
      root_->beginAppearanceTransition(true, false);
      addSubview(root_->view());
      root_->endAppearanceTransition(false);
    }
  }
  ScreenPresenter::shared()->windowChanged(*this);
}

bool Window::isKeyWindow() const { return g_keyWindow.lock().get() == this; }

std::shared_ptr<Window> Window::keyWindow() { return g_keyWindow.lock(); }

std::shared_ptr<ViewController> Window::visibleViewController() const {
  return root_ ? root_->visibleViewController() : nullptr;
}

void Window::sendMemoryWarning() {
  if (root_) root_->sendMemoryWarning();
}

}  // namespace kovo
