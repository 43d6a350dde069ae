#pragma once

#include <optional>
#include <string>

// The user's contact details, held by the user-data record. Plain value.
struct KVContactInfo {
  std::optional<std::string> tel;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> qq;
  std::optional<std::string> weiBo;
  std::optional<std::string> weiXin;
};
