#pragma once

// Copies of the facade's arguments into the core's fixed-width records and
// buffers. Nothing is ever cut to fit: what does not fit is refused, and the
// caller answers its operation's failure value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/Records.h"

// Entries the core's lists take at most in one call: user ids of a
// discussion call, groups of one synchronisation call, conversation types.
constexpr size_t kKVMaxListEntries = 300;

// One entry per user id, the id in the entry's id field, in list order;
// none for more than kKVMaxListEntries ids or an id that does not fit its
// field (63 bytes) or holds a NUL.
std::optional<std::vector<KovoCloud::CGroupRecord>> KVUserIdEntries(
    const std::vector<std::string>& userIds);

// A group entry; none when the id (63 bytes) or the name (255 bytes) does
// not fit or holds a NUL.
std::optional<KovoCloud::CGroupRecord> KVGroupEntry(const std::string& groupId,
                                                    const std::string& groupName);

// The conversation types as the core's category numbers, in list order;
// none for more than kKVMaxListEntries types.
std::optional<std::vector<int32_t>> KVCategoryList(const std::vector<uint64_t>& types);

// The text cut to at most `units` UTF-16 code units, never inside a code
// point (a character outside the basic plane counts two units).
std::string KVCutToUtf16Units(const std::string& text, size_t units);
