/*
 * Builds an action sheet's buttons in a fixed order on top of the shared panel, then passes the
 * panel's click and dismiss notices on. A click goes to the click block first and then to the
 * delegate, if it is still alive. A dismissal goes only to the delegate. topActionSheet searches
 * the shared list of visible panels from the top down.
 */
#include "platform/ActionSheet.h"

namespace kovo {

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : AlertPanel(std::move(title), ""), delegate_(std::move(delegate)) {
  // The destructive button is added first, so it gets index 0 when given; without it
  // destructiveIndex_ stays -1.
  if (destructiveButtonTitle) destructiveIndex_ = addButtonWithTitle(std::move(*destructiveButtonTitle));
  for (auto& other : otherButtonTitles) addButtonWithTitle(std::move(other));
  // Cancel goes last: with a destructive title and two others, cancel gets index 3.
  if (cancelButtonTitle) setCancelButtonIndex(addButtonWithTitle(std::move(*cancelButtonTitle)));
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) {
  inView_ = view;
  show();
}

void ActionSheet::notifyClicked(int index) {
  if (clickHandler_) {
    // The block is copied before the call, so it can replace the sheet's block without destroying
    // the function that is running.
    Handler handler = clickHandler_;
    handler(*this, index);
  }
  if (std::shared_ptr<ActionSheetDelegate> delegate = delegate_.lock()) {
    delegate->actionSheet(*this, index);
  }
}

void ActionSheet::notifyDismissed(int index) {
  if (std::shared_ptr<ActionSheetDelegate> delegate = delegate_.lock()) {
    delegate->actionSheetDidDismissWithButtonIndex(*this, index);
  }
}

std::shared_ptr<ActionSheet> ActionSheet::topActionSheet() {
  std::vector<std::shared_ptr<AlertPanel>> panels = visiblePanels();
  // Walks from the newest panel down, so the highest sheet wins and any alert views above it are
  // skipped.
  for (auto it = panels.rbegin(); it != panels.rend(); ++it) {
    if (auto sheet = std::dynamic_pointer_cast<ActionSheet>(*it)) return sheet;
  }
  return nullptr;
}

}  // namespace kovo
