#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kovo {

class AlertController;
class AlertPanel;

// The alert views, action sheets and presented alert controllers as modal
// GTK dialogs over the window: a title, a message, a spinner while the
// panel holds a turning activity indicator, and the buttons in a row (an
// alert) or a column (a sheet). A person's click reaches the panel or
// action exactly as a tap on the plain object does; closing a dialog is its
// cancel button, when it has one. Needs GTK initialised. Main thread only.
class GtkAlertDialogs {
 public:
  // `window` is the dialogs' parent and must outlive this object; `changed`
  // runs after a person's click, so that the host renders again.
  GtkAlertDialogs(GtkWidget* window, double windowWidth, std::string applicationName,
                  std::function<void()> changed);
  // Takes every dialog down.
  ~GtkAlertDialogs();
  GtkAlertDialogs(const GtkAlertDialogs&) = delete;
  GtkAlertDialogs& operator=(const GtkAlertDialogs&) = delete;

  // Shows a dialog for each visible alert panel and each of `controllers`,
  // takes down the others, and puts the latest shown on top.
  void sync(const std::vector<std::shared_ptr<AlertController>>& controllers);

  // Null when not shown.
  GtkWidget* dialogForPanel(const AlertPanel& panel) const;
  GtkWidget* dialogForController(const AlertController& controller) const;
  // The dialog's button for the panel's or controller's button `index`.
  static GtkWidget* dialogButton(GtkWidget* dialog, int index);
  // The dialogs shown, in the order the panels were shown; the presented
  // alert controllers first.
  std::vector<GtkWidget*> shownInOrder() const;

 private:
  struct Dialog;

  static GtkWidget* addButton(Dialog& dialog, GtkWidget* box, const std::string& title, int index,
                              const char* styleClass);
  void clicked(Dialog& dialog, int index);
  std::unique_ptr<Dialog> makeDialog(const std::string& title, const std::string& message,
                                     const std::vector<std::string>& buttons, int cancelIndex, int destructiveIndex,
                                     bool sheet, bool spinner);
  std::unique_ptr<Dialog> makeForPanel(const std::shared_ptr<AlertPanel>& panel);
  std::unique_ptr<Dialog> makeForController(const std::shared_ptr<AlertController>& controller);
  static void drop(std::unique_ptr<Dialog> dialog);

  GtkWidget* const window_;
  const double windowWidth_;
  const std::string applicationName_;
  std::function<void()> changed_;
  std::map<const void*, std::unique_ptr<Dialog>> dialogs_;
  uint64_t generation_ = 0;
};

}  // namespace kovo
