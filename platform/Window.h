#pragma once

#include <memory>

#include "platform/View.h"

namespace kovo {

class ViewController;

// The app's window: shows its root screen's view once made key and
// visible. At most one window is key; tests and hosts start from it to
// find the visible screen. Make it with std::make_shared. Main thread only.
class Window : public View {
 public:
  Window();
  explicit Window(Rect frame) : View(frame) {}
  ~Window() override;

  // Replaces the root screen; on a visible window the old root disappears
  // and the new one appears.
  void setRootViewController(std::shared_ptr<ViewController> root);
  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }

  // Becomes the key window and shows the root screen (loading its view,
  // which runs its viewDidLoad, then its appearance calls).
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  bool isVisible() const { return visible_; }
  static std::shared_ptr<Window> keyWindow();

  // The screen a person sees: the top of the root's containers and
  // presentations; null without a root.
  std::shared_ptr<ViewController> visibleViewController() const;
  // didReceiveMemoryWarning on every screen of the window.
  void sendMemoryWarning();

 private:
  std::shared_ptr<ViewController> root_;
  bool visible_ = false;
};

}  // namespace kovo
