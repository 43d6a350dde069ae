// Alert views, action sheets and alert controllers as GTK dialogs.
#include "platform/gtk/GtkAlertDialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "platform/ActionSheet.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/AlertAction.h"
#include "platform/AlertController.h"
#include "platform/AlertPanel.h"
#include "platform/gtk/GtkWidgetHelpers.h"

namespace kovo {

using namespace gtkui;

// A dialog for an alert view, action sheet or presented alert controller.
struct GtkAlertDialogs::Dialog {
  // Back pointer for the signal handlers, which receive only the Dialog as their data.
  GtkAlertDialogs* owner = nullptr;
  // Only one of panel and controller is set, by makeForPanel or makeForController; clicked tries
  // the panel first.
  std::weak_ptr<AlertPanel> panel;
  std::weak_ptr<AlertController> controller;
  GtkWidget* widget = nullptr;
  GtkWidget* spinner = nullptr;
  // The index that Escape or the close button clicks; -1 when there is none, which also makes the
  // window not deletable.
  int cancelIndex = -1;
  // The sync generation in which this dialog was last wanted; sync drops any dialog whose value
  // lags.
  uint64_t seen = 0;
};

GtkAlertDialogs::GtkAlertDialogs(GtkWidget* window, double windowWidth, std::string applicationName,
                                 std::function<void()> changed)
    : window_(window), windowWidth_(windowWidth), applicationName_(std::move(applicationName)),
      changed_(std::move(changed)) {}

GtkAlertDialogs::~GtkAlertDialogs() {
  // drop disconnects the handlers before destroying the widgets, so no signal reaches a Dialog
  // that is being freed.
  for (auto& [key, dialog] : dialogs_) drop(std::move(dialog));
  dialogs_.clear();
}

GtkWidget* GtkAlertDialogs::addButton(Dialog& dialog, GtkWidget* box, const std::string& title, int index,
                                      const char* styleClass) {
  GtkWidget* button = gtk_button_new_with_label(title.c_str());
  // The index is stored on the widget so that the shared click handler, FindIndexed and
  // dialogButton can find it later.
  SetIndex(button, kIndexKey, index);
  if (styleClass) gtk_style_context_add_class(gtk_widget_get_style_context(button), styleClass);
  // The handler's data is the Dialog itself, so the Dialog has to stay at one address while the
  // button lives; it is heap-allocated, and drop disconnects these handlers first.
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                     auto* dialog = static_cast<Dialog*>(data);
                     dialog->owner->clicked(*dialog, IndexOf(GTK_WIDGET(clicked), kIndexKey));
                   }), &dialog);
  gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
  return button;
}

void GtkAlertDialogs::clicked(Dialog& dialog, int index) {
  // Otherwise the tap goes to whichever of panel or controller is still alive, and changed_ runs
  // even when neither is.
  if (index < 0) return;
  if (auto panel = dialog.panel.lock()) {
    panel->clickButtonAtIndex(index);
  } else if (auto controller = dialog.controller.lock()) {
    controller->tapActionAtIndex(static_cast<size_t>(index));
  }
  if (changed_) changed_();
}

// Builds a dialog: a title, a message, an optional spinner, and the
// buttons in a row (alert) or a column (sheet).
std::unique_ptr<GtkAlertDialogs::Dialog> GtkAlertDialogs::makeDialog(const std::string& title,
                                                                    const std::string& message,
                                                                    const std::vector<std::string>& buttons,
                                                                    int cancelIndex, int destructiveIndex, bool sheet,
                                                                    bool spinner) {
  auto dialog = std::make_unique<Dialog>();
  dialog->owner = this;
  dialog->cancelIndex = cancelIndex;
  // Built with a plain action area instead of a header bar; the floating reference is sunk so the
  // Dialog holds one reference, which drop releases.
  GtkWidget* widget = GTK_WIDGET(g_object_new(GTK_TYPE_DIALOG, "use-header-bar", FALSE, nullptr));
  g_object_ref_sink(widget);
  dialog->widget = widget;
  gtk_window_set_transient_for(GTK_WINDOW(widget), GTK_WINDOW(window_));
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(widget), FALSE);
  // Only a dialog with a cancel button can be closed from the window manager.
  gtk_window_set_deletable(GTK_WINDOW(widget), cancelIndex >= 0);
  gtk_window_set_title(GTK_WINDOW(widget), title.empty() ? applicationName_.c_str() : title.c_str());
  // Default width is the window's width less 48, capped at 300: a 320-wide window gives 272, a
  // 400-wide one gives 300.
  gtk_window_set_default_size(GTK_WINDOW(widget), Pixels(std::min(windowWidth_ - 48, 300.0)), -1);
  // Escape and the window's close button are the cancel button, when it
  // has one; otherwise the dialog stays until a button or the code takes
  // it away.
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* dialog = static_cast<Dialog*>(data);
                     if (dialog->cancelIndex >= 0) dialog->owner->clicked(*dialog, dialog->cancelIndex);
                     // Returning TRUE keeps GTK from destroying the window itself; it goes away
                     // only when drop is called.
                     return TRUE;
                   }), dialog.get());

  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(widget))), frame, TRUE, TRUE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(widget))), 0);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(column), 18);
  gtk_container_add(GTK_CONTAINER(frame), column);
  auto addText = [&](const std::string& text, double size, bool bold) {
    // Empty text adds no label at all.
    if (text.empty()) return;
    GtkWidget* label = gtk_label_new(text.c_str());
    SetTextStyle(GTK_LABEL(label), Font{size, bold}, std::nullopt);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
  };
  addText(title, 17, true);
  // With no title, the message takes the title's place at 17 points and bold; otherwise it is 14
  // points and regular.
  addText(message, title.empty() ? 17 : 14, title.empty());
  if (spinner) {
    dialog->spinner = gtk_spinner_new();
    gtk_widget_set_size_request(dialog->spinner, 32, 32);
    gtk_spinner_start(GTK_SPINNER(dialog->spinner));
    gtk_box_pack_start(GTK_BOX(column), dialog->spinner, FALSE, FALSE, 0);
  }
  if (!buttons.empty()) {
    gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(sheet ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    GtkWidget* cancelRow = row;
    // In a sheet the cancel button goes into its own column packed at the end, below the others;
    // in an alert it stays in the row.
    if (sheet && cancelIndex >= 0) {
      cancelRow = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
      gtk_box_pack_end(GTK_BOX(column), cancelRow, FALSE, FALSE, 0);
    }
    GtkWidget* preferred = nullptr;
    for (size_t i = 0; i < buttons.size(); ++i) {
      const int index = static_cast<int>(i);
      // The destructive index gets the destructive style; in an alert the first button that is
      // neither destructive nor cancel gets the suggested style. Example: Cancel, OK, More with
      // cancel 0 and no destructive makes OK suggested and More plain.
      const char* style = index == destructiveIndex ? GTK_STYLE_CLASS_DESTRUCTIVE_ACTION
                          : (!sheet && index != cancelIndex && !preferred) ? GTK_STYLE_CLASS_SUGGESTED_ACTION
                                                                          : nullptr;
      GtkWidget* button =
          addButton(*dialog, index == cancelIndex ? cancelRow : row, buttons[i], index, style);
      if (style && std::strcmp(style, GTK_STYLE_CLASS_SUGGESTED_ACTION) == 0) preferred = button;
    }
    // The suggested button becomes the window's default, so Enter activates it.
    if (preferred) {
      gtk_widget_set_can_default(preferred, TRUE);
      gtk_window_set_default(GTK_WINDOW(widget), preferred);
    }
  }
  // The frame is shown with all its children, the dialog widget on its own.
  gtk_widget_show_all(frame);
  gtk_widget_show(widget);
  return dialog;
}

std::unique_ptr<GtkAlertDialogs::Dialog> GtkAlertDialogs::makeForPanel(const std::shared_ptr<AlertPanel>& panel) {
  // Any ActionSheet is laid out as a sheet, and only sheets supply a destructive index here.
  const bool sheet = dynamic_cast<ActionSheet*>(panel.get()) != nullptr;
  bool spinner = false;
  // The spinner is decided once, when the dialog is built: it shows if any activity indicator in
  // the panel is animating at that moment.
  for (const auto& indicator : panel->findAll<ActivityIndicatorView>()) spinner |= indicator->isAnimating();
  int destructive = -1;
  if (auto* actionSheet = dynamic_cast<ActionSheet*>(panel.get())) destructive = actionSheet->destructiveButtonIndex();
  std::unique_ptr<Dialog> dialog = makeDialog(panel->title(), panel->message(), panel->buttonTitles(),
                                              panel->cancelButtonIndex(), destructive, sheet, spinner);
  dialog->panel = panel;
  return dialog;
}

std::unique_ptr<GtkAlertDialogs::Dialog> GtkAlertDialogs::makeForController(
    const std::shared_ptr<AlertController>& controller) {
  std::vector<std::string> titles;
  int cancel = -1, destructive = -1;
  for (size_t i = 0; i < controller->actions().size(); ++i) {
    const AlertAction& action = *controller->actions()[i];
    titles.push_back(action.title());
    // Only the first cancel-style and the first destructive-style actions count; later ones become
    // plain buttons.
    if (action.style() == AlertActionStyle::kCancel && cancel < 0) cancel = static_cast<int>(i);
    if (action.style() == AlertActionStyle::kDestructive && destructive < 0) destructive = static_cast<int>(i);
  }
  std::unique_ptr<Dialog> dialog =
      makeDialog(controller->title(), controller->message(), titles, cancel, destructive,
                 controller->preferredStyle() == AlertControllerStyle::kActionSheet, false);
  // Disabled actions get insensitive buttons, found through the index addButton stored on each.
  for (size_t i = 0; i < controller->actions().size(); ++i) {
    if (GtkWidget* button = FindIndexed(dialog->widget, static_cast<int>(i))) {
      gtk_widget_set_sensitive(button, controller->actions()[i]->isEnabled());
    }
  }
  dialog->controller = controller;
  return dialog;
}

void GtkAlertDialogs::drop(std::unique_ptr<Dialog> dialog) {
  // Handlers on the window and on each indexed button are disconnected first; the loop stops at
  // the first missing index, since buttons are numbered from 0 without gaps.
  g_signal_handlers_disconnect_by_data(dialog->widget, dialog.get());
  for (int i = 0;; ++i) {
    GtkWidget* button = FindIndexed(dialog->widget, i);
    if (!button) break;
    g_signal_handlers_disconnect_by_data(button, dialog.get());
  }
  // Destroying takes the window down; the unref releases the reference sunk in makeDialog.
  gtk_widget_destroy(dialog->widget);
  g_object_unref(dialog->widget);
}

void GtkAlertDialogs::sync(const std::vector<std::shared_ptr<AlertController>>& controllers) {
  // Each sync stamps a new generation; dialogs not stamped with it by the end are dropped.
  ++generation_;
  // Keys are the panels' and controllers' addresses, each paired with a maker that runs only when
  // no matching dialog exists.
  std::vector<std::pair<const void*, std::function<std::unique_ptr<Dialog>()>>> wanted;
  for (const auto& panel : AlertPanel::visiblePanels()) {
    wanted.push_back({panel.get(), [this, panel] { return makeForPanel(panel); }});
  }
  for (const auto& controller : controllers) {
    wanted.push_back({controller.get(), [this, controller] { return makeForController(controller); }});
  }
  std::vector<GtkWidget*> order;
  for (auto& [key, make] : wanted) {
    auto it = dialogs_.find(key);
    if (it != dialogs_.end()) {
      // A new object can reuse a dead one's address; when the stored weak pointer no longer
      // resolves to this key, the stale dialog is replaced with a fresh one.
      std::shared_ptr<void> alive = it->second->panel.lock();
      if (!alive) alive = it->second->controller.lock();
      if (alive.get() != key) {
        drop(std::move(it->second));
        dialogs_.erase(it);
        it = dialogs_.end();
      }
    }
    if (it == dialogs_.end()) it = dialogs_.emplace(key, make()).first;
    it->second->seen = generation_;
    order.push_back(it->second->widget);
  }
  // Dialogs for panels or controllers no longer wanted are dropped here.
  for (auto it = dialogs_.begin(); it != dialogs_.end();) {
    if (it->second->seen != generation_) {
      drop(std::move(it->second));
      it = dialogs_.erase(it);
    } else {
      ++it;
    }
  }
  // The latest shown is on top.
  if (!order.empty() && !gtk_window_is_active(GTK_WINDOW(order.back()))) {
    gtk_window_present(GTK_WINDOW(order.back()));
  }
}

GtkWidget* GtkAlertDialogs::dialogForPanel(const AlertPanel& panel) const {
  auto it = dialogs_.find(&panel);
  return it == dialogs_.end() ? nullptr : it->second->widget;
}

GtkWidget* GtkAlertDialogs::dialogForController(const AlertController& controller) const {
  auto it = dialogs_.find(&controller);
  return it == dialogs_.end() ? nullptr : it->second->widget;
}

GtkWidget* GtkAlertDialogs::dialogButton(GtkWidget* dialog, int index) {
  return dialog ? FindIndexed(dialog, index) : nullptr;
}

std::vector<GtkWidget*> GtkAlertDialogs::shownInOrder() const {
  std::vector<Dialog*> open;
  for (const auto& [key, dialog] : dialogs_) open.push_back(dialog.get());
  std::vector<std::shared_ptr<AlertPanel>> panels = AlertPanel::visiblePanels();
  // Stable sort by each panel's position among the visible panels; dialogs without a live panel,
  // controllers included, rank -1 and come first, keeping the map's key order among themselves.
  std::stable_sort(open.begin(), open.end(), [&panels](Dialog* a, Dialog* b) {
    auto rank = [&panels](Dialog* d) {
      auto panel = d->panel.lock();
      auto it = std::find(panels.begin(), panels.end(), panel);
      return panel ? static_cast<long>(it - panels.begin()) : -1L;
    };
    return rank(a) < rank(b);
  });
  std::vector<GtkWidget*> out;
  for (Dialog* dialog : open) out.push_back(dialog->widget);
  return out;
}

}  // namespace kovo
