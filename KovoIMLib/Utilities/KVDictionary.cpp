/*
 * Implements the typed reads of KVDictionary. Both initialisers accept only JSON objects, and
 * every accessor goes through objectForKey, whose nullptr for a missing key each typed read turns
 * into absent.
 */
#include "KovoIMLib/Utilities/KVDictionary.h"

// A null pointer and a non-object value both give none; otherwise the object is copied into the
// new reader.
std::optional<KVDictionary> KVDictionary::initWithDictionary(const kovo::Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  return KVDictionary(*value);
}

std::optional<KVDictionary> KVDictionary::initWithDictionary(kovo::Json&& value) {
  if (!value.is_object()) return std::nullopt;
  return KVDictionary(std::move(value));
}

// The is_object check covers a non-object set through setDictionary. The returned pointer points
// into this reader's own object, so it stays valid only until the reader is destroyed or
// setDictionary replaces the object.
const kovo::Json* KVDictionary::objectForKey(const std::string& key) const {
  if (!dictionary_.is_object()) return nullptr;
  auto it = dictionary_.find(key);
  return it == dictionary_.end() ? nullptr : &*it;
}

std::optional<std::string> KVDictionary::stringObjectForKey(const std::string& key) const {
  const kovo::Json* value = objectForKey(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  // A nested object comes back as its JSON text instead of absent, while arrays, numbers and null
  // fall through to none.
  if (value->is_object()) return kovo::JsonText::dump(*value);
  return std::nullopt;
}

std::optional<kovo::Json> KVDictionary::numberObjectForKey(const std::string& key) const {
  const kovo::Json* value = objectForKey(key);
  if (!value || !(value->is_number() || value->is_boolean())) return std::nullopt;
  return *value;
}

// Both failures give none: a parse failure here, and a parsed value that is not an object through
// initWithDictionary.
std::optional<KVDictionary> KVDictionary::withJSONData(const std::vector<uint8_t>& bytes) {
  std::optional<kovo::Json> parsed = kovo::JsonText::parse(bytes);
  if (!parsed) return std::nullopt;
  return initWithDictionary(std::move(*parsed));
}
