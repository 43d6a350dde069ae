#pragma once

#include <cstring>
#include <string_view>

#include "core/store/Records.h"

namespace KovoCloud {

// The id and name fields of a caller's fixed-width entry, each up to its NUL
// and never past its field.
inline std::string_view GroupEntryId(const CGroupRecord& entry) {
  return std::string_view(entry.id, strnlen(entry.id, sizeof entry.id));
}
inline std::string_view GroupEntryName(const CGroupRecord& entry) {
  return std::string_view(entry.name, strnlen(entry.name, sizeof entry.name));
}
// True when both fields end within their width: a longer text cannot have
// come from a well-formed entry and is refused rather than cut.
inline bool GroupEntryFits(const CGroupRecord& entry) {
  return GroupEntryId(entry).size() < sizeof entry.id &&
         GroupEntryName(entry).size() < sizeof entry.name;
}

}  // namespace KovoCloud
