#pragma once

#include <optional>
#include <string>

// A group as the application describes it to the kit: the kit reads only
// its name. A plain value object.
class KVGroupInfo {
 public:
  KVGroupInfo() = default;
  KVGroupInfo(std::optional<std::string> groupId, std::optional<std::string> groupName,
              std::optional<std::string> portraitUri)
      : groupId(std::move(groupId)), groupName(std::move(groupName)), portraitUri(std::move(portraitUri)) {}

  std::optional<std::string> groupId;
  std::optional<std::string> groupName;
  std::optional<std::string> portraitUri;
};
