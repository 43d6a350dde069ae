#pragma once

#include <optional>
#include <string>

// A group as the synchronisation operations take it: its id and its name
// (absent ones are sent as the empty text). A plain value.
struct KVGroupItem {
  std::optional<std::string> groupId;
  std::optional<std::string> groupName;
};
