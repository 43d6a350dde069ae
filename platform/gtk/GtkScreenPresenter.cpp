// The one file that adapts GTK 3 for the screens as a whole: the window, the
// screens' pages in it, and when the widgets are brought in line with the
// plain objects. The views, the header bar, the dialogs and the screenshots
// have files of their own.
#include "platform/gtk/GtkScreenPresenter.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/AlertController.h"
#include "platform/NavigationController.h"
#include "platform/RunLoop.h"
#include "platform/View.h"
#include "platform/ViewController.h"
#include "platform/WebView.h"
#include "platform/WebViewHost.h"
#include "platform/Window.h"
#include "platform/gtk/GtkAlertDialogs.h"
#include "platform/gtk/GtkNavigationBar.h"
#include "platform/gtk/GtkScreenshot.h"
#include "platform/gtk/GtkViewTree.h"
#include "platform/gtk/GtkWidgetHelpers.h"

namespace kovo {

using namespace gtkui;

// A screen's page in the window's stack.
struct GtkScreenPresenter::Page {
  // Held weakly so a page never keeps its screen alive; pageFor compares the locked pointer with
  // the screen to tell a new screen at a freed screen's address from the old one.
  std::weak_ptr<ViewController> screen;
  // A GtkLayout added to the stack; sync keeps exactly one child in it, the box of the screen's
  // view, placed at the view's frame origin.
  GtkWidget* layout = nullptr;  // in the stack; the screen's view inside
  // Built from the screen's address as "screen-" plus the pointer; the stack looks the page up by
  // it when the visible screen changes.
  std::string name;
  // The generation of the last sync that collected this screen; pages whose value lags after a
  // sync are dropped.
  uint64_t seen = 0;
};

// GLib callbacks get this object's address as their data, so it must stay at one place for its
// whole life, which the unique_ptr in the presenter gives.
struct GtkScreenPresenter::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  GtkWidget* window = nullptr;
  GtkWidget* stack = nullptr;
  std::unique_ptr<GtkViewTree> views;
  std::unique_ptr<GtkNavigationBar> navigationBar;
  std::unique_ptr<GtkAlertDialogs> dialogs;
  std::unique_ptr<GtkSettleWaits> waits;

  // Keyed by raw address, which a new screen can reuse once the old one is freed; the Page's weak
  // pointer settles which one it is.
  std::map<const ViewController*, std::unique_ptr<Page>> pages;
  // Raised once per sync; pages and view nodes not marked with the current value are stale.
  uint64_t generation = 0;
  // The id of the pending idle sync, or 0 when none is pending; schedule and sync keep it exact.
  guint syncSource = 0;
  // The screen shown after the last sync, read by transitionTo as the one being left and by
  // settled.
  std::weak_ptr<ViewController> shown;
  // Any animated change since the last sync; sync clears it once the transition is chosen.
  bool animated = false;
  std::function<void()> closeHandler;
  std::function<void(bool inForeground)> phaseHandler;
  std::optional<bool> inForeground;  // none until the window is first shown
  // Set from the latest window-state-event and combined with the mapped state in phaseChanged.
  bool iconified = false;

  // ---- scheduling ----

  void schedule() {
    // Coalesces: any number of changes in one turn of the main context lead to a single sync.
    if (syncSource) return;
    // One-shot source at default priority; syncSource is cleared before sync runs, so sync does
    // not remove the source being dispatched and changes made during the sync can schedule
    // another.
    syncSource = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer self) -> gboolean {
      auto* impl = static_cast<Impl*>(self);
      impl->syncSource = 0;
      impl->sync();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }

  // ---- the window ----

  void build() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The presenter holds its own reference, so the window object lives until destroy drops it
    // after gtk_widget_destroy.
    g_object_ref_sink(window);
    gtk_window_set_title(GTK_WINDOW(window), options.applicationName.c_str());
    // The window keeps the size given in the options, which screenBounds reports as the screens'
    // bounds.
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       if (impl->closeHandler) {
                         // Called through a copy, so a handler that replaces closeHandler does not
                         // destroy the function while it runs.
                         std::function<void()> handler = impl->closeHandler;
                         handler();
                       }
                       // Returning TRUE stops GTK's default handler, which would destroy the
                       // window.
                       return TRUE;  // the app decides when the window goes
                     }), this);
    // Minimised (iconified, as the desktop tells it) or hidden (unmapped)
    // is the background; shown and restored the foreground.
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       // Recomputed from the whole new state at each event, so restoring clears it
                       // as well.
                       impl->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       impl->phaseChanged();
                       return FALSE;
                     }), this);
    // Run after GTK's own handler, so gtk_widget_get_mapped already reports the new state when
    // phaseChanged reads it.
    for (const char* change : {"map", "unmap"}) {
      g_signal_connect_after(window, change, G_CALLBACK(+[](GtkWidget*, gpointer self) {
                               static_cast<Impl*>(self)->phaseChanged();
                             }), this);
    }

    // The view tree calls back when a person's input has changed a model, so the widgets are
    // brought in line at the next turn.
    views = std::make_unique<GtkViewTree>([this] { schedule(); });
    navigationBar = std::make_unique<GtkNavigationBar>(options.applicationName, options.barHeight, *views);
    gtk_window_set_titlebar(GTK_WINDOW(window), navigationBar->widget());
    dialogs = std::make_unique<GtkAlertDialogs>(window, options.windowSize.width, options.applicationName,
                                                [this] { schedule(); });
    // Each wait polls settled() until it holds or the wait times out.
    waits = std::make_unique<GtkSettleWaits>([this] { return settled(); });

    stack = gtk_stack_new();
    gtk_stack_set_transition_duration(GTK_STACK(stack), 220);
    // The stack fills the window under the header bar: with the default options, 432 by 768 minus
    // 50, that is 432 by 718 pixels.
    gtk_widget_set_size_request(stack, Pixels(options.windowSize.width),
                                Pixels(options.windowSize.height - options.barHeight));
    gtk_container_add(GTK_CONTAINER(window), stack);

    // The window itself stays hidden until a sync finds a root screen to show.
    gtk_widget_show(stack);
  }

  void phaseChanged() {
    // Foreground means mapped and not minimised; either condition alone makes it the background.
    const bool foreground = gtk_widget_get_mapped(window) && !iconified;
    // inForeground is empty before the first change, so the first comparison always differs and
    // the handler hears the first state; after that, only real changes reach it.
    if (inForeground == foreground) return;
    inForeground = foreground;
    if (phaseHandler) {
      // A copy again, so the handler may replace phaseHandler while it runs.
      std::function<void(bool)> handler = phaseHandler;
      handler(foreground);
    }
  }

  // ---- screens ----

  static bool IsAlert(const std::shared_ptr<ViewController>& controller) {
    return controller && dynamic_cast<AlertController*>(controller.get()) != nullptr;
  }

  // Every screen whose view has a page, and the presented alert
  // controllers.
  void collect(const std::shared_ptr<ViewController>& controller, std::vector<std::shared_ptr<ViewController>>& screens,
               std::vector<std::shared_ptr<AlertController>>& alerts) {
    if (!controller) return;
    // Alerts get no page; they become dialogs through GtkAlertDialogs.
    if (auto alert = std::dynamic_pointer_cast<AlertController>(controller)) {
      alerts.push_back(alert);
    } else if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller)) {
      // A navigation controller has no page of its own; every screen in its stack gets one, so
      // screens under the top keep their widgets.
      for (const auto& child : navigation->viewControllers()) collect(child, screens, alerts);
    } else {
      screens.push_back(controller);
    }
    // The presentation chain is followed from every kind of controller, alerts included, so
    // anything an alert presents is collected too.
    collect(controller->presentedViewController(), screens, alerts);
  }

  // The screen the window shows and the navigation controller whose bar is
  // the header bar (none when a presented screen covers it).
  std::shared_ptr<ViewController> visibleScreen(const std::shared_ptr<ViewController>& root,
                                                std::shared_ptr<NavigationController>& bar) {
    // Example: root is a navigation stack [A, B] and B presents C; the walk goes root → B (top,
    // bar = root) → C (presented, bar cleared), so C shows with no navigation bar.
    std::shared_ptr<ViewController> current = root;
    bar = nullptr;
    while (current) {
      std::shared_ptr<ViewController> presented = current->presentedViewController();
      // A presented alert does not cover the screen under it; it shows as a dialog over that
      // screen.
      if (presented && !IsAlert(presented)) {
        current = presented;
        bar = nullptr;
        continue;
      }
      if (auto navigation = std::dynamic_pointer_cast<NavigationController>(current)) {
        bar = navigation;
        current = navigation->topViewController();
        continue;
      }
      break;
    }
    return current;
  }

  Page& pageFor(const std::shared_ptr<ViewController>& screen) {
    auto it = pages.find(screen.get());
    // Same address and still the same live screen: the page is reused.
    if (it != pages.end() && it->second->screen.lock() == screen) return *it->second;
    // The page left at a reused address belongs to a freed screen and goes first.
    if (it != pages.end()) dropPage(it);
    auto page = std::make_unique<Page>();
    page->screen = screen;
    page->layout = gtk_layout_new(nullptr, nullptr);
    char name[32];
    std::snprintf(name, sizeof name, "screen-%p", static_cast<const void*>(screen.get()));
    page->name = name;
    gtk_widget_show(page->layout);
    gtk_stack_add_named(GTK_STACK(stack), page->layout, page->name.c_str());
    Page& made = *page;
    // Stored under the same raw address that the lookup above uses.
    pages[screen.get()] = std::move(page);
    return made;
  }

  void dropPage(std::map<const ViewController*, std::unique_ptr<Page>>::iterator it) {
    // The box inside belongs to a view-tree node, so it is taken out of the layout before the
    // layout leaves the stack.
    DetachChildrenExcept(it->second->layout, nullptr);
    gtk_container_remove(GTK_CONTAINER(stack), it->second->layout);
    pages.erase(it);
  }

  GtkStackTransitionType transitionTo(const std::shared_ptr<ViewController>& next,
                                      const std::shared_ptr<NavigationController>& bar) {
    std::shared_ptr<ViewController> before = shown.lock();
    // No animation when none was asked for, on the first screen, or when the screen stays the
    // same.
    if (!animated || !before || before == next) return GTK_STACK_TRANSITION_TYPE_NONE;
    if (bar) {
      const auto& stackOf = bar->viewControllers();
      auto from = std::find(stackOf.begin(), stackOf.end(), before);
      auto to = std::find(stackOf.begin(), stackOf.end(), next);
      if (from != stackOf.end() && to != stackOf.end()) {
        // Both screens in the bar's stack: deeper means a push. Example: stack [A, B], going from
        // A to B gives slide left; from B back to A, slide right.
        return to > from ? GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT : GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT;
      }
    }
    // Otherwise a screen with a presenter rises over the window, and anything else (a dismissal
    // back to the presenter) is uncovered downwards.
    if (next->presentingViewController()) return GTK_STACK_TRANSITION_TYPE_OVER_UP;
    return GTK_STACK_TRANSITION_TYPE_UNDER_DOWN;
  }

  // ---- the whole ----

  void sync() {
    // syncNow can run ahead of a pending idle sync; removing it avoids a second, redundant sync.
    if (syncSource) {
      g_source_remove(syncSource);
      syncSource = 0;
    }
    ++generation;
    // Everything rendered between beginPass and endPass keeps its node; the header bar's title
    // view is rendered inside the same pass.
    views->beginPass();
    std::shared_ptr<Window> key = Window::keyWindow();
    // With no key window, or a hidden one, root is null: every page is dropped, the window is
    // hidden and no dialogs remain.
    std::shared_ptr<ViewController> root = key && key->isVisible() ? key->rootViewController() : nullptr;
    std::vector<std::shared_ptr<ViewController>> screens;
    std::vector<std::shared_ptr<AlertController>> alerts;
    collect(root, screens, alerts);
    std::shared_ptr<NavigationController> navigation;
    std::shared_ptr<ViewController> visible = visibleScreen(root, navigation);

    for (const auto& screen : screens) {
      Page& page = pageFor(screen);
      page.seen = generation;
      // render returns null for a screen without a view, and its page then stays as it was.
      if (GtkWidget* box = views->render(screen->view())) {
        const Rect frame = screen->view()->frame();
        for (GtkWidget* child : Children(page.layout)) {
          if (child != box) gtk_container_remove(GTK_CONTAINER(page.layout), child);
        }
        // The frame origin is rounded to the nearest pixel, e.g. y = 49.6 is placed at 50.
        Place(page.layout, box, static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
        gtk_widget_set_visible(box, !screen->view()->isHidden());
      }
    }
    navigationBar->sync(visible, navigation);
    // Nodes of views not rendered in this pass are dropped here, before the stale pages that held
    // their boxes.
    views->endPass();
    for (auto it = pages.begin(); it != pages.end();) {
      if (it->second->seen != generation) {
        // The iterator moves on before dropPage erases the entry it pointed at.
        auto drop = it++;
        dropPage(drop);
      } else {
        ++it;
      }
    }
    if (visible) {
      auto it = pages.find(visible.get());
      if (it != pages.end() &&
          gtk_stack_get_visible_child(GTK_STACK(stack)) != it->second->layout) {
        // transitionTo reads shown as the screen being left, so this must come before shown is
        // updated.
        gtk_stack_set_visible_child_full(GTK_STACK(stack), it->second->name.c_str(), transitionTo(visible, navigation));
      }
    }
    shown = visible;
    animated = false;
    // The window follows the root: shown once there is a root screen, hidden when there is none.
    if (root && !gtk_widget_get_visible(window)) gtk_widget_show(window);
    if (!root && gtk_widget_get_visible(window)) gtk_widget_hide(window);
    // The dialogs follow the alerts collected from the whole tree, not only those over the visible
    // screen.
    dialogs->sync(alerts);
    // Fields that want the keyboard get the focus once they are mapped.
    views->focusFirstResponders();
  }

  bool settled() {
    // Not settled while a sync is pending, the window is not mapped, or no screen is shown; then
    // every web view host in the shown screen must have a page with a URL that has finished
    // loading.
    if (syncSource || !gtk_widget_get_mapped(window) || !shown.lock()) return false;
    std::shared_ptr<ViewController> screen = shown.lock();
    for (const auto& host : screen->view()->findAll<WebViewHost>()) {
      const std::shared_ptr<WebView>& page = host->webView();
      if (!page || page->url().empty() || page->isLoading()) return false;
    }
    return true;
  }

  void destroy() {
    // The waits go first, so no poll calls settled() while the rest is taken down.
    waits.reset();
    if (syncSource) g_source_remove(syncSource);
    syncSource = 0;
    dialogs.reset();
    views.reset();
    while (!pages.empty()) dropPage(pages.begin());
    // Signals that destroying the window emits, such as unmap, must not reach this object while it
    // is being taken down.
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
    // Drops the reference taken in build.
    g_object_unref(window);
    // The header bar went with the window; the title area goes now.
    navigationBar.reset();
  }
};

GtkScreenPresenter::GtkScreenPresenter(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // The default close handler stops the main run loop.
  impl_->closeHandler = [] { RunLoop::main().stop(); };
  impl_->build();
}

GtkScreenPresenter::~GtkScreenPresenter() { impl_->destroy(); }

Rect GtkScreenPresenter::screenBounds() const {
  // The whole window, header bar included, starting at the origin.
  return {0, 0, impl_->options.windowSize.width, impl_->options.windowSize.height};
}

void GtkScreenPresenter::windowChanged(Window&) { impl_->schedule(); }

void GtkScreenPresenter::navigationStackChanged(NavigationController&, bool animated) {
  // Or-ed, so an animated change is not lost when a plain change follows it in the same turn; sync
  // clears the flag.
  impl_->animated |= animated;
  impl_->schedule();
}

void GtkScreenPresenter::navigationBarChanged(NavigationController&) { impl_->schedule(); }

void GtkScreenPresenter::viewControllerPresented(ViewController&, ViewController&, bool animated) {
  impl_->animated |= animated;
  impl_->schedule();
}

void GtkScreenPresenter::viewControllerDismissed(ViewController&, bool animated) {
  impl_->animated |= animated;
  impl_->schedule();
}

void GtkScreenPresenter::alertShown(AlertPanel&) { impl_->schedule(); }

void GtkScreenPresenter::alertDismissed(AlertPanel&, int) { impl_->schedule(); }

void GtkScreenPresenter::viewChanged(View& view) {
  // A table or segmented control marked this way is rebuilt at the next sync.
  impl_->views->markChanged(view);
  impl_->schedule();
}

void GtkScreenPresenter::syncNow() { impl_->sync(); }

void GtkScreenPresenter::setCloseHandler(std::function<void()> handler) { impl_->closeHandler = std::move(handler); }

void GtkScreenPresenter::setPhaseHandler(std::function<void(bool inForeground)> handler) {
  impl_->phaseHandler = std::move(handler);
}

void GtkScreenPresenter::presentWindow() {
  // A window hidden because no screen is shown stays hidden.
  if (gtk_widget_get_visible(impl_->window)) gtk_window_present(GTK_WINDOW(impl_->window));
}

GtkWidget* GtkScreenPresenter::window() const { return impl_->window; }

GtkWidget* GtkScreenPresenter::headerBar() const { return impl_->navigationBar->widget(); }

GtkWidget* GtkScreenPresenter::backButton() const { return impl_->navigationBar->backButton(); }

GtkWidget* GtkScreenPresenter::barButton(bool right) const { return impl_->navigationBar->barButton(right); }

GtkWidget* GtkScreenPresenter::widgetForView(const View& view) const { return impl_->views->widgetFor(view); }

GtkWidget* GtkScreenPresenter::dialogForPanel(const AlertPanel& panel) const {
  return impl_->dialogs->dialogForPanel(panel);
}

GtkWidget* GtkScreenPresenter::dialogForController(const AlertController& controller) const {
  return impl_->dialogs->dialogForController(controller);
}

GtkWidget* GtkScreenPresenter::dialogButton(GtkWidget* dialog, int index) {
  return GtkAlertDialogs::dialogButton(dialog, index);
}

// Null before the first sync and while no screen is visible.
std::shared_ptr<ViewController> GtkScreenPresenter::shownScreen() const { return impl_->shown.lock(); }

bool GtkScreenPresenter::writeScreenshot(const std::string& path) {
  // Dialogs are drawn bottom to top, in the order GtkAlertDialogs gives.
  return WriteWindowScreenshot(impl_->window, impl_->dialogs->shownInOrder(), path);
}

void GtkScreenPresenter::whenSettled(std::function<void(bool settled)> ready, std::chrono::milliseconds timeout) {
  // Each call gets its own wait, so several may run at once.
  impl_->waits->add(std::move(ready), timeout);
}

}  // namespace kovo
