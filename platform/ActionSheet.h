#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AlertPanel.h"

namespace kovo {

class ActionSheet;

// Hears an action sheet's buttons. Operations named as the shared
// convention names delegate selectors (the click is `actionSheet`).
class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  // A person clicked the button at `buttonIndex`.
  virtual void actionSheet(ActionSheet& /*actionSheet*/, int /*buttonIndex*/) {}
  virtual void actionSheetDidDismissWithButtonIndex(ActionSheet& /*actionSheet*/,
                                                    int /*buttonIndex*/) {}
};

// A list of choices rising from the bottom of a view: the destructive
// button first (when given), then the others, then the cancel button last.
// The delegate is held weakly; a click block may be used beside it.
// Main thread only.
class ActionSheet : public AlertPanel {
 public:
  using Handler = std::function<void(ActionSheet&, int buttonIndex)>;

  ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate = {},
              std::optional<std::string> cancelButtonTitle = std::nullopt,
              std::optional<std::string> destructiveButtonTitle = std::nullopt,
              std::vector<std::string> otherButtonTitles = {});

  std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ActionSheetDelegate> delegate) { delegate_ = std::move(delegate); }
  void setClickHandler(Handler handler) { clickHandler_ = std::move(handler); }
  // -1 when there is none.
  int destructiveButtonIndex() const { return destructiveIndex_; }

  // Shows the sheet over `view` (kept weakly, for the host to place it).
  void showInView(const std::shared_ptr<View>& view);
  std::shared_ptr<View> shownInView() const { return inView_.lock(); }

  static std::shared_ptr<ActionSheet> topActionSheet();

 protected:
  void notifyClicked(int index) override;
  void notifyDismissed(int index) override;

 private:
  std::weak_ptr<ActionSheetDelegate> delegate_;
  Handler clickHandler_;
  int destructiveIndex_ = -1;
  std::weak_ptr<View> inView_;
};

}  // namespace kovo
