/*
 * Copies ids, names and type lists into the core's fixed-width records. Anything longer than its
 * field, or a list over the limit, is refused rather than cut. Also cuts UTF-8 text to a count of
 * UTF-16 units.
 */
#include "KovoIMLib/KVFixedRecords.h"

#include <cstring>

namespace {

// Copies the text with its NUL when it fits the field.
bool CopyField(const std::string& text, char* field, size_t width) {
  // A text fits only if its bytes plus the NUL fit in `width`; an inner NUL is refused because it
  // would end the C text early.
  if (text.size() >= width || text.find('\0') != std::string::npos) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::optional<std::vector<KovoCloud::CGroupRecord>> KVUserIdEntries(
    const std::vector<std::string>& userIds) {
  if (userIds.size() > kKVMaxListEntries) return std::nullopt;
  // The entries start zeroed, so the bytes after each copied NUL stay zero.
  std::vector<KovoCloud::CGroupRecord> entries(userIds.size(), KovoCloud::CGroupRecord{});
  for (size_t i = 0; i < userIds.size(); ++i) {
    if (!CopyField(userIds[i], entries[i].id, sizeof entries[i].id)) return std::nullopt;
  }
  return entries;
}

std::optional<KovoCloud::CGroupRecord> KVGroupEntry(const std::string& groupId,
                                                    const std::string& groupName) {
  KovoCloud::CGroupRecord entry{};
  if (!CopyField(groupId, entry.id, sizeof entry.id) ||
      !CopyField(groupName, entry.name, sizeof entry.name)) {
    return std::nullopt;
  }
  return entry;
}

std::optional<std::vector<int32_t>> KVCategoryList(const std::vector<uint64_t>& types) {
  if (types.size() > kKVMaxListEntries) return std::nullopt;
  std::vector<int32_t> categories;
  categories.reserve(types.size());
  // Each type is cast one for one to the core's int32_t category number, keeping list order.
  for (uint64_t type : types) categories.push_back(static_cast<int32_t>(type));
  return categories;
}

std::string KVCutToUtf16Units(const std::string& text, size_t units) {
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A byte that starts no sequence counts as one character of its own.
    const size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4
                          : lead >= 0xE0               ? 3
                          : lead >= 0xC0               ? 2
                                                       : 1;
    // Only a four-byte sequence lies outside the basic plane and takes a surrogate pair, so it
    // counts two units.
    const size_t width = length == 4 ? 2 : 1;
    // For "a😀" with units 2: 'a' uses 1 unit and the emoji needs 2 more, making 3 > 2, so "a"
    // comes back.
    if (used + width > units) return text.substr(0, at);
    used += width;
    at += length;
  }
  // Reached when everything fits; a last sequence cut short at the end is kept whole as it is.
  return text;
}
