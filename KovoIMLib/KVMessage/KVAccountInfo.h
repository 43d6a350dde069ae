#pragma once

#include <optional>
#include <string>

// The user's account names, held by the user-data record. Plain value.
struct KVAccountInfo {
  std::optional<std::string> userName;
  std::optional<std::string> nickName;
  std::optional<std::string> appUserId;
};
