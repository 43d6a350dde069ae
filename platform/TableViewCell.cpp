/*
 * Builds a cell whose label is created once, at construction, and asks for a redraw when its
 * accessory or selection style changes.
 */
#include "platform/TableViewCell.h"

namespace kovo {

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : style_(style),
      reuseIdentifier_(std::move(reuseIdentifier)),
      textLabel_(std::make_shared<Label>()) {}

void TableViewCell::setAccessoryType(TableViewCellAccessory accessory) {
  accessory_ = accessory;
  setNeedsDisplay();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
  selectionStyle_ = style;
  setNeedsDisplay();
}

}  // namespace kovo
