#include "core/store/ConversationEntry.h"

namespace KovoCloud {

std::string MakeConversationKey(const std::string& targetId, int32_t category) {
  std::string key = targetId;
  key.push_back(static_cast<char>(category & 0xff));
  return key;
}

namespace {
// The time a list orders by: the last message's, or the conversation's own
// time when it has no message.
int64_t OrderTime(const ConversationEntry& entry) {
  return entry.lastMessageId == -1 ? entry.conversationTime : entry.sentTime;
}
}  // namespace

bool CompareConversationEntry(const ConversationEntry& a, const ConversationEntry& b) {
  if (a.topFlag != b.topFlag) return a.topFlag > b.topFlag;
  return OrderTime(a) > OrderTime(b);
}

}  // namespace KovoCloud
