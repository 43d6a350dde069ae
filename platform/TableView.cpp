/*
 * Asks the weakly held data source for sections, rows and cells each time they are read. Negative
 * counts are clamped to zero, and a source that has gone away reads as empty. The delegate can
 * size rows and hears taps. Setting a data source reloads, and reloading clears the selection
 * before asking for a redraw.
 */
#include "platform/TableView.h"

#include <algorithm>

namespace kovo {

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
  dataSource_ = std::move(dataSource);
  reloadData();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void TableView::setRowHeight(double height) {
  rowHeight_ = height;
  setNeedsDisplay();
}

void TableView::setSeparatorColor(std::optional<Color> color) {
  separatorColor_ = color;
  setNeedsDisplay();
}

void TableView::reloadData() {
  selected_.reset();
  setNeedsDisplay();
}

int TableView::numberOfSections() {
  std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
  return source ? std::max(0, source->numberOfSectionsInTableView(*this)) : 0;
}

int TableView::numberOfRowsInSection(int section) {
  std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
  // Checks the section against the source's current section count, so a section the source does
  // not have answers 0 without the source being asked.
  if (!source || section < 0 || section >= numberOfSections()) return 0;
  return std::max(0, source->tableView(*this, section));
}

double TableView::heightForRow(IndexPath indexPath) {
  if (std::shared_ptr<TableViewDelegate> delegate = delegate_.lock()) {
    if (std::optional<double> height = delegate->tableViewHeightForRowAtIndexPath(*this, indexPath)) {
      return *height;
    }
  }
  return rowHeight_;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath indexPath) {
  std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
  // Goes through numberOfRowsInSection, which also rejects a bad section, so the source is only
  // asked for cells that exist.
  if (!source || indexPath.row < 0 || indexPath.row >= numberOfRowsInSection(indexPath.section)) {
    return nullptr;
  }
  return source->tableViewCellForRowAtIndexPath(*this, indexPath);
}

std::vector<std::string> TableView::cellTexts() {
  std::vector<std::string> out;
  const int sections = numberOfSections();
  for (int section = 0; section < sections; ++section) {
    const int rows = numberOfRowsInSection(section);
    for (int row = 0; row < rows; ++row) {
      std::shared_ptr<TableViewCell> cell = cellForRow({section, row});
      out.push_back(cell ? cell->textLabel()->text() : std::string());
    }
  }
  return out;
}

bool TableView::tapRow(IndexPath indexPath) {
  if (isHidden() || indexPath.row < 0 ||
      indexPath.row >= numberOfRowsInSection(indexPath.section)) {
    return false;
  }
  // Keeps the table alive while the delegate runs, in case the delegate drops the last owner. The
  // selection is set first, so the delegate already sees it through indexPathForSelectedRow.
  std::shared_ptr<View> keep = shared_from_this();
  selected_ = indexPath;
  if (std::shared_ptr<TableViewDelegate> delegate = delegate_.lock()) {
    delegate->tableViewDidSelectRowAtIndexPath(*this, indexPath);
  }
  return true;
}

}  // namespace kovo
