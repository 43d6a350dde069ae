#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kovo {

class AlertPanel;
class NavigationController;
class View;
class ViewController;
class Window;

// Told of every change a host must show: the desktop host renders the
// screens with a toolkit by implementing it; the default records the
// structural changes for tests. Called on the main thread, after the
// change has been made (the screens already read the new state), never
// while a screen is half-way through a change.
class ScreenPresenter {
 public:
  virtual ~ScreenPresenter() = default;

  // The process-wide presenter; a RecordingScreenPresenter until the host
  // sets its own. Null restores a fresh recording one.
  static std::shared_ptr<ScreenPresenter> shared();
  static void setShared(std::shared_ptr<ScreenPresenter> presenter);

  virtual void windowChanged(Window& /*window*/) {}  // made key, new root
  virtual void navigationStackChanged(NavigationController& /*navigation*/,
                                      bool /*animated*/) {}
  // Bar hidden or shown, or an item of the top screen changed.
  virtual void navigationBarChanged(NavigationController& /*navigation*/) {}
  virtual void viewControllerPresented(ViewController& /*presenting*/,
                                       ViewController& /*presented*/, bool /*animated*/) {}
  virtual void viewControllerDismissed(ViewController& /*presented*/, bool /*animated*/) {}
  virtual void alertShown(AlertPanel& /*alert*/) {}
  virtual void alertDismissed(AlertPanel& /*alert*/, int /*buttonIndex*/) {}
  // A property, subview or content of the view changed.
  virtual void viewChanged(View& /*view*/) {}
};

// The headless presenter: keeps one line per structural change, such as
// "stack Root > Demo", "present 提示1", "dismiss 提示1",
// "alert 是否退出？", "alert-dismiss 是否退出？ 0". Screens without a title
// are written "<untitled>". View changes are only counted.
class RecordingScreenPresenter : public ScreenPresenter {
 public:
  const std::vector<std::string>& events() const { return events_; }
  std::vector<std::string> takeEvents();
  int viewChanges() const { return viewChanges_; }

  void windowChanged(Window& window) override;
  void navigationStackChanged(NavigationController& navigation, bool animated) override;
  void navigationBarChanged(NavigationController& navigation) override;
  void viewControllerPresented(ViewController& presenting, ViewController& presented,
                               bool animated) override;
  void viewControllerDismissed(ViewController& presented, bool animated) override;
  void alertShown(AlertPanel& alert) override;
  void alertDismissed(AlertPanel& alert, int buttonIndex) override;
  void viewChanged(View& view) override;

 private:
  std::vector<std::string> events_;
  int viewChanges_ = 0;
};

}  // namespace kovo
