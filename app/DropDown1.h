#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/TableView.h"
#include "platform/TextField.h"
#include "platform/View.h"

// A drop-down list: a one-line field that opens a list of entries below it
// when touched and takes the chosen row as its text. The field cannot be
// typed into: while the control exists, any keyboard that starts to show
// in the app is sent away again. Its text changes only by a selection or
// by its owner. Main thread only.
class DropDown1 : public kovo::View,
                  public kovo::TableViewDataSource,
                  public kovo::TableViewDelegate {
 public:
  // Closed height of the control, and the list's row height.
  static constexpr double kFieldHeight = 30;
  static constexpr double kRowHeight = 35;
  // The open control is never shorter than this.
  static constexpr double kMinimumOpenHeight = 200;

  // A closed control at x, y with the width given and height kFieldHeight;
  // `frame.height` sets how tall it opens (at least kMinimumOpenHeight).
  static std::shared_ptr<DropDown1> initWithFrame(kovo::Rect frame);
  ~DropDown1() override;

  const std::shared_ptr<kovo::TextField>& textField() const { return textField_; }
  const std::shared_ptr<kovo::TableView>& tv() const { return tv_; }
  const std::vector<std::string>& tableArray() const { return tableArray_; }
  void setTableArray(std::vector<std::string> entries);

  // The control's height while open, and the list's.
  double frameHeight() const { return frameHeight_; }
  double tabheight() const { return tabheight_; }
  bool showList() const { return showList_; }

  // Opens the list (the field's action for every touch); nothing more when
  // it is open already. An open list without rows closes when a new touch
  // on the field begins.
  void dropdown();

  int tableView(kovo::TableView& tableView, int section) override;
  std::shared_ptr<kovo::TableViewCell> tableViewCellForRowAtIndexPath(
      kovo::TableView& tableView, kovo::IndexPath indexPath) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(kovo::TableView& tableView,
                                                         kovo::IndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(kovo::TableView& tableView,
                                        kovo::IndexPath indexPath) override;

  void keyboardWillShow(const kovo::Notification& notification);

 private:
  explicit DropDown1(kovo::Rect frame);
  void build();
  void setHeights(double controlHeight, double listHeight);
  void close();

  double frameHeight_ = 0;
  double tabheight_ = 0;
  bool showList_ = false;
  bool closingTouch_ = false;  // the current touch closed an empty list
  std::shared_ptr<kovo::TableView> tv_;
  std::shared_ptr<kovo::TextField> textField_;
  std::vector<std::string> tableArray_;
  kovo::NotificationCenter::Token keyboardObservation_;
};
