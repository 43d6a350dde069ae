#pragma once

#include <memory>
#include <vector>

#include "KovoIMLib/KVMessage/KVPublicServiceMenuItem.h"

// A public-service account's menu. A plain value.
class KVPublicServiceMenu {
 public:
  // Sets menuItems from an array of menu item objects.
  void decodeWithJsonDictionaryArray(const kovo::Json& array) {
    menuItems = KVPublicServiceMenuItem::menuItemsFromJsonArray(&array);
  }

  std::vector<std::shared_ptr<KVPublicServiceMenuItem>> menuItems;
};
