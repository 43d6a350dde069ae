/*
 * Thin wrappers over kovo::JsonText that pass an absent input straight through as none and
 * otherwise parse or write JSON text.
 */
#include "KovoIMLib/Utilities/KVJSONConverter.h"

std::optional<kovo::Json> jsonObject(const std::string& text) { return kovo::JsonText::parse(text); }

std::optional<std::vector<uint8_t>> jsonString(const kovo::Json& value) {
  return kovo::JsonText::dumpBytes(value);
}

// Checks only for absence, not for kind, so an array passed here is written exactly as
// jsonStringWithArray would write it.
std::optional<std::string> KVJSONConverter::jsonStringWithDictionary(
    const std::optional<kovo::Json>& dictionary) {
  if (!dictionary) return std::nullopt;
  return createJSONStringFromData(*dictionary);
}

std::optional<std::string> KVJSONConverter::jsonStringWithArray(const std::optional<kovo::Json>& array) {
  if (!array) return std::nullopt;
  return createJSONStringFromData(*array);
}

std::optional<std::string> KVJSONConverter::createJSONStringFromData(const kovo::Json& value) {
  return kovo::JsonText::dump(value);
}

std::optional<kovo::Json> KVJSONConverter::dictionaryWithJSONString(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return jsonObject(*text);
}
