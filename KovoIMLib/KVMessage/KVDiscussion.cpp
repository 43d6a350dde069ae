/*
 * Builds discussion records. A constructor takes each field in order, and a splitter turns the
 * core's newline-separated member text into a list of user ids.
 */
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

std::vector<std::string> KVDiscussion::memberIdListFromText(const std::string& text) {
  std::vector<std::string> members;
  size_t start = 0;
  // The loop runs while start <= size so that the text after the last newline is taken. For
  // example, "a\n\nb" (size 4) gives end 1, 2, 4 for start 0, 2, 3 and yields "a" and "b"; the
  // empty middle line is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) members.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return members;
}
