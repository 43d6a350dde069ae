#include "core/store/StoreSupport.h"

#include "core/transport/CoreUtil.h"

namespace KovoCloud {

void AppendToList(std::string& list, const std::string& item) {
  if (!list.empty()) list += ",";
  list += item;
}

std::string JoinCategories(const int32_t* categories, int32_t count) {
  std::string list;
  if (categories == nullptr) return list;
  for (int32_t i = 0; i < count; ++i) AppendToList(list, std::to_string(categories[i]));
  return list;
}

}  // namespace KovoCloud
