#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "KovoIMLib/Utilities/KVDictionary.h"
#include "platform/Json.h"

// Contents whose members are plain texts write each set one and read each
// one by the text rule (a text, or a nested object as its JSON text; every
// other value, or none, unsets the field).
inline void KVWriteTextMembers(
    kovo::Json& object,
    std::initializer_list<std::pair<const char*, const std::optional<std::string>*>> members) {
  for (const auto& [key, field] : members) {
    if (*field) object[key] = **field;
  }
}

inline void KVReadTextMembers(
    const KVDictionary& dictionary,
    std::initializer_list<std::pair<const char*, std::optional<std::string>*>> members) {
  for (const auto& [key, field] : members) *field = dictionary.stringObjectForKey(key);
}
