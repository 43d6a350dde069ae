#pragma once

#include <string>

namespace kovo {

// The app's string tables: "<bundle resources>/<table>.strings", a property
// list (XML or binary) whose dictionary maps keys to display texts.
class StringTable {
 public:
  // The table's text for `key`; when the table or the entry is missing,
  // `value` unless it is empty, else the key itself. Read from the file on
  // every call (lookups are rare). Safe from any thread.
  static std::string localizedString(const std::string& key, const std::string& value,
                                     const std::string& table);
};

}  // namespace kovo
