#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/View.h"

namespace kovo {

// What AlertView and ActionSheet share: a title, a message and a row of
// buttons, shown over everything until a button is clicked or the code
// dismisses it. Shown panels are kept alive by the list of visible panels
// (the latest on top). A person's click tells the click first, then the
// panel goes away; a dismissal by code never tells a click. Make panels
// with std::make_shared. Main thread only.
class AlertPanel : public View {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::string& message() const { return message_; }
  void setMessage(std::string message);

  // The new button's index.
  int addButtonWithTitle(std::string title);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  // Empty for an index outside the buttons.
  std::string buttonTitleAtIndex(int index) const;
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  // -1 when there is none.
  int cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int index) { cancelIndex_ = index; }

  // Puts the panel on top of the screen; nothing when already shown.
  void show();
  bool isVisible() const;

  // A person's click: the click is told, then the panel goes away with
  // that index. False (nothing happens) when the panel is not shown or has
  // no such button.
  bool clickButtonAtIndex(int index);
  bool clickButtonTitled(const std::string& title);
  // Takes the panel away without a click; nothing when it is not shown.
  void dismissWithClickedButtonIndex(int index, bool animated);

  // Panels on screen, bottom first; the top one, or null.
  static std::vector<std::shared_ptr<AlertPanel>> visiblePanels();
  static std::shared_ptr<AlertPanel> topPanel();
  // Test hook: forgets every shown panel without telling anyone.
  static void resetForTesting();

  std::string displayText() const override { return title_; }

 protected:
  AlertPanel(std::string title, std::string message)
      : title_(std::move(title)), message_(std::move(message)) {}

  // Told to the delegate and blocks of the concrete panel.
  virtual void notifyClicked(int index) = 0;
  virtual void notifyDismissed(int index) = 0;

 private:
  std::string title_;
  std::string message_;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
};

}  // namespace kovo
