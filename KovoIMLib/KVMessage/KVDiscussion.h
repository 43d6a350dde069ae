#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One discussion (a multi-user conversation) with its members and
// settings. A plain value object with public fields.
class KVDiscussion {
 public:
  KVDiscussion() = default;
  // The seven fields in this order; the last becomes
  // pushMessageNotificationStatus. The member list is kept as given.
  KVDiscussion(std::optional<std::string> discussionId, std::optional<std::string> discussionName,
               std::optional<std::string> creatorId, int32_t conversationType,
               std::vector<std::string> memberIdList, int32_t inviteStatus,
               int32_t msgNotificationStatus);

  // The member list of the core's discussion record: one user id a line.
  // Empty lines name no member and are left out.
  static std::vector<std::string> memberIdListFromText(const std::string& text);

  std::optional<std::string> discussionId;
  std::optional<std::string> discussionName;
  std::optional<std::string> creatorId;
  int32_t conversationType = 0;
  std::vector<std::string> memberIdList;
  int32_t inviteStatus = 0;  // 0 open for invitations by members, 1 closed
  int32_t pushMessageNotificationStatus = 0;
};
