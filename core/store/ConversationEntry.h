#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KovoCloud {

// The store's summary of one conversation while a read assembles it: the
// conversation row, its last message, unread count, sender and push block.
// A value type, copied whole.
struct ConversationEntry {
  std::string targetId;
  int32_t category = 0;
  std::string title;
  int32_t topFlag = 0;
  std::string draft;
  std::string lastContent;
  std::string pushText;
  std::string pushData;
  int64_t lastMessageId = -1;  // -1: the conversation has no message
  int32_t unreadCount = 0;
  int32_t direction = 0;
  int32_t readStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  std::string objectName;
  int32_t sentStatus = 0;
  std::string senderId;
  std::string senderName;
  std::string senderPortrait;
  int64_t conversationTime = 0;
  int32_t blockPush = 0;  // 100 blocked, 0 not
  int32_t status = 0;     // refusal or discussion status of the row
  std::string senderSettings;
};

// Target id followed by one byte holding the category's low 8 bits.
std::string MakeConversationKey(const std::string& targetId, int32_t category);

// Entries of one read by conversation key (byte order).
using ConversationMap = std::map<std::string, ConversationEntry>;

// Strict order of a list: pinned first, then newest first by the last
// message's sent time (the conversation time when it has no message).
bool CompareConversationEntry(const ConversationEntry& a, const ConversationEntry& b);

}  // namespace KovoCloud
