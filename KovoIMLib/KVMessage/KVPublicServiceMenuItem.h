#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"

// One entry of a public-service account's menu: a group of further entries
// (type 0), a page to open (type 1, `url`) or a click sent back (type 2,
// `id`). A plain value.
class KVPublicServiceMenuItem {
 public:
  // Deepest nesting of groups that is read; groups below it get no
  // entries, so hostile menus cannot recurse without bound.
  static constexpr int kMaxDepth = 32;

  // An item from its JSON object: "id", "name", "url" (texts; a number or
  // boolean is kept as its JSON text, so a numeric id still goes out with a
  // click), "type" (its 32-bit value; missing reads 0), and for a group
  // "children".
  static std::shared_ptr<KVPublicServiceMenuItem> menuItemFromJsonDic(const kovo::Json& object);
  // One item per object element, in order; elements that are not objects
  // are skipped; no array gives an empty list.
  static std::vector<std::shared_ptr<KVPublicServiceMenuItem>> menuItemsFromJsonArray(
      const kovo::Json* array);

  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  uint64_t type = 0;
  // Only groups have sub-items.
  std::optional<std::vector<std::shared_ptr<KVPublicServiceMenuItem>>> subMenuItems;

 private:
  static std::shared_ptr<KVPublicServiceMenuItem> fromJson(const kovo::Json& object, int depth);
  static std::vector<std::shared_ptr<KVPublicServiceMenuItem>> fromJsonArray(const kovo::Json* array,
                                                                             int depth);
};
