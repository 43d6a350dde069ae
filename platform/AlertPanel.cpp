/*
 * Keeps one process-wide list of shown panels, newest last, holding each panel alive while it is
 * on screen. show appends and tells the screen presenter. A click notifies the concrete panel
 * first, then dismisses. Dismissal removes the panel from the list, tells the presenter and then
 * notifies the panel.
 */
#include "platform/AlertPanel.h"

#include <algorithm>

#include "platform/ScreenPresenter.h"

namespace kovo {
namespace {

std::vector<std::shared_ptr<AlertPanel>>& Visible() {
  // The list is heap-allocated and never freed, so it stays usable during static destruction.
  static auto* panels = new std::vector<std::shared_ptr<AlertPanel>>;
  return *panels;
}

}  // namespace

void AlertPanel::setTitle(std::string title) {
  title_ = std::move(title);
  setNeedsDisplay();
}

void AlertPanel::setMessage(std::string message) {
  message_ = std::move(message);
  setNeedsDisplay();
}

int AlertPanel::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  setNeedsDisplay();
  // The index is the new size minus one: the third button added gets 2.
  return static_cast<int>(buttons_.size()) - 1;
}

std::string AlertPanel::buttonTitleAtIndex(int index) const {
  if (index < 0 || index >= numberOfButtons()) return {};
  return buttons_[static_cast<size_t>(index)];
}

void AlertPanel::show() {
  if (isVisible()) return;
  // shared_from_this needs the panel to be owned by a shared_ptr already, which is why panels are
  // made with std::make_shared.
  Visible().push_back(std::static_pointer_cast<AlertPanel>(shared_from_this()));
  ScreenPresenter::shared()->alertShown(*this);
}

bool AlertPanel::isVisible() const {
  const auto& panels = Visible();
  return std::any_of(panels.begin(), panels.end(),
                     [this](const auto& panel) { return panel.get() == this; });
}

bool AlertPanel::clickButtonAtIndex(int index) {
  if (!isVisible() || index < 0 || index >= numberOfButtons()) return false;
  // Held so the panel survives the click handlers and the list removal in the dismissal below.
  std::shared_ptr<View> keep = shared_from_this();
  notifyClicked(index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

bool AlertPanel::clickButtonTitled(const std::string& title) {
  auto it = std::find(buttons_.begin(), buttons_.end(), title);
  if (it == buttons_.end()) return false;
  return clickButtonAtIndex(static_cast<int>(it - buttons_.begin()));
}

void AlertPanel::dismissWithClickedButtonIndex(int index, bool /*animated*/) {
  auto& panels = Visible();
  auto it = std::find_if(panels.begin(), panels.end(),
                         [this](const auto& panel) { return panel.get() == this; });
  if (it == panels.end()) return;
  // This copy keeps the panel alive after erase drops the list's reference, through the presenter
  // and dismiss notices.
  std::shared_ptr<AlertPanel> keep = *it;
  panels.erase(it);
  ScreenPresenter::shared()->alertDismissed(*this, index);
  notifyDismissed(index);
}

// Returns a copy, so callers may show or dismiss panels while iterating.
std::vector<std::shared_ptr<AlertPanel>> AlertPanel::visiblePanels() { return Visible(); }

std::shared_ptr<AlertPanel> AlertPanel::topPanel() {
  return Visible().empty() ? nullptr : Visible().back();
}

void AlertPanel::resetForTesting() { Visible().clear(); }

}  // namespace kovo
