#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/TableViewCell.h"
#include "platform/View.h"

namespace kovo {

class TableView;

struct IndexPath {
  int section = 0;
  int row = 0;
  bool operator==(const IndexPath&) const = default;
};

// Supplies a table's rows. Operations named as the shared convention
// names delegate selectors (the rows of a section is `tableView`).
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView& /*tableView*/) { return 1; }
  // The number of rows in `section`.
  virtual int tableView(TableView& tableView, int section) = 0;
  // The cell for the row; null shows an empty row.
  virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tableView,
                                                                        IndexPath indexPath) = 0;
};

// Hears a table's selections and sizes its rows.
class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  // The row's height; none uses the table's rowHeight.
  virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView& /*tableView*/,
                                                                 IndexPath /*indexPath*/) {
    return std::nullopt;
  }
  virtual void tableViewDidSelectRowAtIndexPath(TableView& /*tableView*/,
                                                IndexPath /*indexPath*/) {}
};

// A scrolling list of rows from a data source. The data source and the
// delegate are held weakly. Rows are asked for when read (`cellForRow`,
// `visibleCellTexts`); `reloadData` tells the host to read them again.
// Main thread only.
class TableView : public View {
 public:
  using View::View;

  void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
  void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
  std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height);
  std::optional<Color> separatorColor() const { return separatorColor_; }
  void setSeparatorColor(std::optional<Color> color);

  void reloadData();
  int numberOfSections();
  int numberOfRowsInSection(int section);
  double heightForRow(IndexPath indexPath);
  std::shared_ptr<TableViewCell> cellForRow(IndexPath indexPath);
  // The texts of every row, section by section (empty for a missing cell).
  std::vector<std::string> cellTexts();

  // A person's tap on a row inside the table: the delegate hears it.
  // False for a row that does not exist (nothing happens then).
  bool tapRow(IndexPath indexPath);
  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }

 private:
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> delegate_;
  double rowHeight_ = 44;
  std::optional<Color> separatorColor_;
  std::optional<IndexPath> selected_;
};

}  // namespace kovo
