/*
 * Lays out an alert's buttons with cancel first and routes click and dismiss notices to the blocks
 * first, then to the weakly held delegate. visibleAlerts filters the shared panel list down to
 * alert views, keeping its bottom-first order.
 */
#include "platform/AlertView.h"

namespace kovo {

AlertView::AlertView(std::string title, std::string message,
                     std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles)
    : AlertPanel(std::move(title), std::move(message)), delegate_(std::move(delegate)) {
  // Cancel is added first, so it gets index 0 when given.
  if (cancelButtonTitle) setCancelButtonIndex(addButtonWithTitle(std::move(*cancelButtonTitle)));
  for (auto& other : otherButtonTitles) {
    int index = addButtonWithTitle(std::move(other));
    // Records the first other index: 1 with a cancel button, 0 without, and -1 when there are no
    // others.
    if (firstOther_ < 0) firstOther_ = index;
  }
}

void AlertView::notifyClicked(int index) {
  if (clickHandler_) {
    // The blocks are copied before the call, so a block may replace itself safely while running.
    Handler handler = clickHandler_;
    handler(*this, index);
  }
  if (std::shared_ptr<AlertViewDelegate> delegate = delegate_.lock()) {
    delegate->alertView(*this, index);
  }
}

void AlertView::notifyDismissed(int index) {
  if (dismissHandler_) {
    Handler handler = dismissHandler_;
    handler(*this, index);
  }
  if (std::shared_ptr<AlertViewDelegate> delegate = delegate_.lock()) {
    delegate->alertViewDidDismissWithButtonIndex(*this, index);
  }
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
  std::vector<std::shared_ptr<AlertView>> out;
  for (const auto& panel : visiblePanels()) {
    if (auto alert = std::dynamic_pointer_cast<AlertView>(panel)) out.push_back(alert);
  }
  return out;
}

std::shared_ptr<AlertView> AlertView::topAlert() {
  std::vector<std::shared_ptr<AlertView>> alerts = visibleAlerts();
  // The last entry is the newest alert view, even if an action sheet is above it.
  return alerts.empty() ? nullptr : alerts.back();
}

}  // namespace kovo
