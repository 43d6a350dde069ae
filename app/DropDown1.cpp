/*
 * A drop-down made of a text field over a hidden table view. A touch on the field calls dropdown,
 * which shows the list and grows the control to its open height. Choosing a row copies that row's
 * text into the field and closes the list again. A keyboard observer sends away any keyboard while
 * the control lives.
 */
#include "app/DropDown1.h"

#include <algorithm>

#include "platform/TableViewCell.h"

// Construction takes two steps because shared_from_this in build needs a shared_ptr that already
// owns the object.
std::shared_ptr<DropDown1> DropDown1::initWithFrame(kovo::Rect frame) {
  std::shared_ptr<DropDown1> control(new DropDown1(frame));
  control->build();
  return control;
}

// For example, frame height 150 gives frameHeight_ 200 and tabheight_ 170, and height 300 gives
// 300 and 270.
DropDown1::DropDown1(kovo::Rect frame)
    : View({frame.x, frame.y, frame.width, kFieldHeight}),
      frameHeight_(std::max(frame.height, kMinimumOpenHeight)),
      tabheight_(frameHeight_ - kFieldHeight) {}

DropDown1::~DropDown1() {
  // Removes the keyboard observer so that no notification reaches a destroyed control.
  kovo::NotificationCenter::defaultCenter().removeObserver(keyboardObservation_);
}

void DropDown1::build() {
  const double width = frame().width;
  std::weak_ptr<DropDown1> weakSelf = std::static_pointer_cast<DropDown1>(shared_from_this());

  // The list starts right under the field with zero height, hidden until dropdown.
  tv_ = std::make_shared<kovo::TableView>(kovo::Rect{0, kFieldHeight, width, 0});
  tv_->setDataSource(weakSelf);
  tv_->setDelegate(weakSelf);
  tv_->setRowHeight(kRowHeight);
  tv_->setBackgroundColor(kovo::Color::gray());
  tv_->setSeparatorColor(kovo::Color::lightGray());
  tv_->setHidden(true);
  addSubview(tv_);

  textField_ = std::make_shared<kovo::TextField>(kovo::Rect{0, 0, width, kFieldHeight});
  textField_->setBorderStyle(kovo::TextBorderStyle::kRoundedRect);
  // A touch that starts on an open list without rows closes it; the rest of
  // that touch does not open it again.
  textField_->addTarget(
      [weakSelf](kovo::Control&) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Touch-down decides for the whole touch: the flag stops the all-events action below from
        // reopening the list it just closed.
        self->closingTouch_ = self->showList_ && self->tableArray_.empty();
        if (self->closingTouch_) self->close();
      },
      kovo::kControlEventTouchDown);
  textField_->addTarget(
      [weakSelf](kovo::Control&) {
        auto self = weakSelf.lock();
        if (self && !self->closingTouch_) self->dropdown();
      },
      kovo::kControlEventAllTouchEvents);
  addSubview(textField_);

  // No keyboard may stay up while the control exists: its entries are
  // chosen, never typed.
  keyboardObservation_ = kovo::NotificationCenter::defaultCenter().addObserver(
      std::weak_ptr<void>(weakSelf), kovo::TextField::kKeyboardWillShowNotification, nullptr,
      [weakSelf](const kovo::Notification& notification) {
        if (auto self = weakSelf.lock()) self->keyboardWillShow(notification);
      });
}

void DropDown1::setTableArray(std::vector<std::string> entries) {
  tableArray_ = std::move(entries);
  tv_->reloadData();
}

void DropDown1::setHeights(double controlHeight, double listHeight) {
  kovo::Rect own = frame();
  own.height = controlHeight;
  setFrame(own);
  kovo::Rect list = tv_->frame();
  list.height = listHeight;
  tv_->setFrame(list);
}

void DropDown1::dropdown() {
  textField_->resignFirstResponder();
  // The field gives up focus on every touch, even when the list is already open.
  if (showList_) return;
  // Brought to the front so the open list draws over sibling views below the field.
  if (std::shared_ptr<kovo::View> parent = superview()) parent->bringSubviewToFront(shared_from_this());
  tv_->setHidden(false);
  showList_ = true;
  setHeights(kFieldHeight, 0);
  // Opens in one step: screens here change at once, animated or not.
  setHeights(frameHeight_, tabheight_);
}

int DropDown1::tableView(kovo::TableView&, int) { return static_cast<int>(tableArray_.size()); }

std::shared_ptr<kovo::TableViewCell> DropDown1::tableViewCellForRowAtIndexPath(
    kovo::TableView&, kovo::IndexPath indexPath) {
  // Rows out of range produce no cell.
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(tableArray_.size())) return nullptr;
  auto cell = std::make_shared<kovo::TableViewCell>(kovo::TableViewCellStyle::kDefault, "Cell");
  cell->textLabel()->setText(tableArray_[indexPath.row]);
  cell->textLabel()->setFont({16, false});
  cell->setAccessoryType(kovo::TableViewCellAccessory::kNone);
  cell->setSelectionStyle(kovo::TableViewCellSelectionStyle::kGray);
  return cell;
}

std::optional<double> DropDown1::tableViewHeightForRowAtIndexPath(kovo::TableView&,
                                                                   kovo::IndexPath) {
  return kRowHeight;
}

void DropDown1::tableViewDidSelectRowAtIndexPath(kovo::TableView&, kovo::IndexPath indexPath) {
  // Out-of-range selections leave both the text and the open state unchanged.
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(tableArray_.size())) return;
  textField_->setText(tableArray_[indexPath.row]);
  close();
}

void DropDown1::close() {
  showList_ = false;
  tv_->setHidden(true);
  // Back to the closed height kFieldHeight, with a zero-height list.
  setHeights(kFieldHeight, 0);
}

void DropDown1::keyboardWillShow(const kovo::Notification&) {
  // Ends editing in the parent, then resigns the app's current first responder, whichever field
  // holds it.
  if (std::shared_ptr<kovo::View> parent = superview()) parent->endEditing(true);
  kovo::TextField::resignCurrentFirstResponder();
}
