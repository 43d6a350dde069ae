#pragma once

#include <optional>
#include <string>

#include "platform/Json.h"

namespace kovo {

// The application bundle's facts: its info dictionary, the property list
// "Info.plist" among the bundle resources. Read on each call. Safe from any
// thread.
class Bundle {
 public:
  // The identifier when the info dictionary names none.
  static constexpr const char* kDefaultIdentifier = "io.yxquov.app";

  // The info dictionary's value; none when the file or the key is missing.
  static std::optional<Json> objectForInfoDictionaryKey(const std::string& key);
  // "CFBundleIdentifier" of the info dictionary when it is a text, else the
  // default.
  static std::string bundleIdentifier();
};

}  // namespace kovo
