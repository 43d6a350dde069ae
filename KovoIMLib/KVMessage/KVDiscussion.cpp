#include "KovoIMLib/KVMessage/KVDiscussion.h"

KVDiscussion::KVDiscussion(std::optional<std::string> discussionId,
                           std::optional<std::string> discussionName,
                           std::optional<std::string> creatorId, int32_t conversationType,
                           std::vector<std::string> memberIdList, int32_t inviteStatus,
                           int32_t msgNotificationStatus)
    : discussionId(std::move(discussionId)),
      discussionName(std::move(discussionName)),
      creatorId(std::move(creatorId)),
      conversationType(conversationType),
      memberIdList(std::move(memberIdList)),
      inviteStatus(inviteStatus),
      pushMessageNotificationStatus(msgNotificationStatus) {}
