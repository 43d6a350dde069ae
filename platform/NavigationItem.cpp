/*
 * Stores what a screen shows in the navigation bar. Each setter stores its value and then calls
 * changed, which reports the bar to the presenter for the owner's navigation controller. When the
 * owner is in no navigation controller, the change is only stored.
 */
#include "platform/NavigationItem.h"

#include "platform/NavigationController.h"
#include "platform/ScreenPresenter.h"

namespace kovo {

void NavigationItem::changed() {
  // Reports against the owner's navigation controller, not the owner.
  if (std::shared_ptr<NavigationController> navigation = owner_.navigationController()) {
    ScreenPresenter::shared()->navigationBarChanged(*navigation);
  }
}

void NavigationItem::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
  titleView_ = std::move(view);
  changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  left_ = std::move(item);
  changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  right_ = std::move(item);
  changed();
}

void NavigationItem::setHidesBackButton(bool hides) {
  hidesBackButton_ = hides;
  changed();
}

}  // namespace kovo
