/*
 * Reads menu items from JSON. The public entry points start at depth 0, and the private pair
 * recurses through group children, stopping at kMaxDepth.
 */
#include "KovoIMLib/KVMessage/KVPublicServiceMenuItem.h"

std::shared_ptr<KVPublicServiceMenuItem> KVPublicServiceMenuItem::menuItemFromJsonDic(
    const kovo::Json& object) {
  return fromJson(object, 0);
}

std::vector<std::shared_ptr<KVPublicServiceMenuItem>> KVPublicServiceMenuItem::menuItemsFromJsonArray(
    const kovo::Json* array) {
  return fromJsonArray(array, 0);
}

std::shared_ptr<KVPublicServiceMenuItem> KVPublicServiceMenuItem::fromJson(const kovo::Json& object,
                                                                          int depth) {
  auto item = std::make_shared<KVPublicServiceMenuItem>();
  // Only menuItemFromJsonDic can hand in a non-object. It gets back an empty item of type 0 with
  // no sub-item list.
  if (!object.is_object()) return item;
  item->id = kovo::JsonValue::scalarTextMember(object, "id");
  item->name = kovo::JsonValue::scalarTextMember(object, "name");
  item->url = kovo::JsonValue::scalarTextMember(object, "url");
  auto type = object.find("type");
  // The cast through 32 bits keeps only the low half, so a "type" of -1 reads as 4294967295 and is
  // not treated as a group.
  item->type = type == object.end()
                   ? 0
                   : static_cast<uint64_t>(static_cast<uint32_t>(kovo::JsonValue::intValue(*type)));
  // Every group gets a sub-item list, which is empty when "children" is absent or the depth limit
  // is reached. Other types leave subMenuItems unset.
  if (item->type == 0) {
    auto children = object.find("children");
    item->subMenuItems = depth < kMaxDepth && children != object.end()
                             ? fromJsonArray(&*children, depth + 1)
                             : std::vector<std::shared_ptr<KVPublicServiceMenuItem>>();
  }
  return item;
}

std::vector<std::shared_ptr<KVPublicServiceMenuItem>> KVPublicServiceMenuItem::fromJsonArray(
    const kovo::Json* array, int depth) {
  std::vector<std::shared_ptr<KVPublicServiceMenuItem>> items;
  if (!array || !array->is_array()) return items;
  for (const kovo::Json& element : *array) {
    // Elements that are not objects are dropped without leaving a gap, so the indexes shift.
    if (element.is_object()) items.push_back(fromJson(element, depth));
  }
  return items;
}
