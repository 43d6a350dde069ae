#pragma once

#include <functional>
#include <string>

namespace kovo {

enum class BarButtonSystemItem {
  kNone,  // a titled item
  kDone,
  kCancel,
  kEdit,
  kSave,
  kAdd,
  kRefresh,
  kAction,
  kCamera,
  kTrash,
};

// A button of a navigation bar: a title or a system kind, and its action.
// Main thread only.
class BarButtonItem {
 public:
  using Action = std::function<void(BarButtonItem&)>;

  BarButtonItem(std::string title, Action action)
      : title_(std::move(title)), action_(std::move(action)) {}
  BarButtonItem(BarButtonSystemItem systemItem, Action action)
      : systemItem_(systemItem), action_(std::move(action)) {}

  const std::string& title() const { return title_; }
  BarButtonSystemItem systemItem() const { return systemItem_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // A person's tap: runs the action unless the item is disabled.
  void tap();

 private:
  std::string title_;
  BarButtonSystemItem systemItem_ = BarButtonSystemItem::kNone;
  Action action_;
  bool enabled_ = true;
};

}  // namespace kovo
