#pragma once

#include <memory>
#include <string>

#include "platform/Label.h"
#include "platform/View.h"

namespace kovo {

enum class TableViewCellStyle { kDefault, kValue1, kValue2, kSubtitle };
enum class TableViewCellAccessory { kNone, kDisclosureIndicator, kCheckmark };
enum class TableViewCellSelectionStyle { kNone, kBlue, kGray, kDefault };

// One row of a table: a text label and its look. Main thread only.
class TableViewCell : public View {
 public:
  TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);

  TableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  // Part of the cell (not one of its subviews).
  const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
  TableViewCellAccessory accessoryType() const { return accessory_; }
  void setAccessoryType(TableViewCellAccessory accessory);
  TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(TableViewCellSelectionStyle style);

  std::string displayText() const override { return textLabel_->text(); }

 private:
  TableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<Label> textLabel_;
  TableViewCellAccessory accessory_ = TableViewCellAccessory::kNone;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::kDefault;
};

}  // namespace kovo
