#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/ScreenPresenter.h"

typedef struct _GtkWidget GtkWidget;

namespace kovo {

class AlertController;
class AlertPanel;
class View;
class ViewController;

// The desktop host of the screens: renders the key window's plain screen
// objects with GTK 3, generically, from what each object is (a label, a
// button, a text field, an image view, a table, a web view host, ...),
// never from which screen it belongs to.
//
// Layout: one toplevel window whose header bar is the navigation bar (the
// top screen's title view or title over the bar's background picture, the
// back button while screens are stacked, the left and right bar buttons),
// and under it the visible screen's view tree laid out at the views'
// frames. The screen's bounds (Screen::mainBounds) are the whole window,
// header bar included, as a phone's screen includes its bars; a screen's
// view starts under the bar, so what lies in its bottom `barHeight` points
// is cut off. Screens stacked under the top one keep their widgets (a web
// page goes on running). Alert views, action sheets and presented alert
// controllers become modal GTK dialogs over the window; a person's click
// reaches the panel or action exactly as a tap on the plain object does.
//
// Changes are gathered and applied at the next turn of GLib's main context
// (or at once with syncNow), so a panel shown and dismissed within one turn
// never flashes. Needs GTK initialised. Main thread only.
class GtkScreenPresenter : public ScreenPresenter {
 public:
  struct Options {
    std::string applicationName = "yxquov";
    // The window, header bar included (points are pixels).
    Size windowSize{432, 768};
    double barHeight = 50;
  };

  explicit GtkScreenPresenter(Options options);
  ~GtkScreenPresenter() override;
  GtkScreenPresenter(const GtkScreenPresenter&) = delete;
  GtkScreenPresenter& operator=(const GtkScreenPresenter&) = delete;

  // What the screens' main bounds are in this host.
  Rect screenBounds() const;

  void windowChanged(Window& window) override;
  void navigationStackChanged(NavigationController& navigation, bool animated) override;
  void navigationBarChanged(NavigationController& navigation) override;
  void viewControllerPresented(ViewController& presenting, ViewController& presented,
                               bool animated) override;
  void viewControllerDismissed(ViewController& presented, bool animated) override;
  void alertShown(AlertPanel& alert) override;
  void alertDismissed(AlertPanel& alert, int buttonIndex) override;
  void viewChanged(View& view) override;

  // Brings the widgets in line with the screens now.
  void syncNow();

  // Run when the person closes the window; the default stops the main loop.
  void setCloseHandler(std::function<void()> handler);
  // Run when the window moves between the background (minimised or hidden)
  // and the foreground (shown and restored); the first time when it is
  // first shown.
  void setPhaseHandler(std::function<void(bool inForeground)> handler);
  // Brings the window to the front (a notification's "open" action).
  void presentWindow();

  // For tests and the screenshot. Null when nothing shows it.
  GtkWidget* window() const;
  GtkWidget* headerBar() const;
  GtkWidget* backButton() const;
  // The header bar's button for the top screen's left or right bar item.
  GtkWidget* barButton(bool right) const;
  // The widget that shows this view's own content (a GtkLabel for a label,
  // a GtkButton for a button, a GtkEntry, the list of a table, the engine's
  // widget for a web view host, ...).
  GtkWidget* widgetForView(const View& view) const;
  // The dialog showing an alert view or action sheet, or a presented alert
  // controller.
  GtkWidget* dialogForPanel(const AlertPanel& panel) const;
  GtkWidget* dialogForController(const AlertController& controller) const;
  // The dialog's button for the panel's or controller's button `index`.
  static GtkWidget* dialogButton(GtkWidget* dialog, int index);
  // The screen whose view the window shows.
  std::shared_ptr<ViewController> shownScreen() const;

  // Writes the window as a PNG, with the dialogs open over it drawn where
  // they are. False when there is no window or the file cannot be written.
  bool writeScreenshot(const std::string& path);

  // Calls `ready` once, on the main thread, when the window shows a screen
  // and every web view it shows has finished loading and had a moment to
  // paint (true), or when `timeout` passes first (false).
  void whenSettled(std::function<void(bool settled)> ready, std::chrono::milliseconds timeout);

 private:
  struct Page;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovo
