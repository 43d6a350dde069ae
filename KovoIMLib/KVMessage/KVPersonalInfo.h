#pragma once

#include <optional>
#include <string>

// The user's personal details, held by the user-data record. Plain value;
// every field a text, the age and the birthday included.
struct KVPersonalInfo {
  std::optional<std::string> realName;
  std::optional<std::string> sex;
  std::optional<std::string> birthday;
  std::optional<std::string> age;
  std::optional<std::string> job;
  std::optional<std::string> portraitUri;
  std::optional<std::string> comment;
};
