#pragma once

#include <cstdint>

#include "core/transport/CDataBuffer.h"

namespace KovoCloud {

// Records of the core's function interface. The store fills them, so they
// live at the store's level where the client core above can include them.
// Texts are CDataBuffer texts: empty (null data) until set; number fields
// start at 0 so that a field no filler sets never reads as garbage. Arrays are made with
// array new by the filler and freed by the receiver with array delete.

struct CUserRecord {
  CDataBuffer userId;
  int32_t categoryId{0};
  CDataBuffer name;
  CDataBuffer portraitUri;
  int32_t blockPush{0};
  CDataBuffer info;
};

struct CMessageRecord {
  CDataBuffer targetId;
  CDataBuffer senderUserId;
  CDataBuffer objectName;
  CDataBuffer content;
  CDataBuffer extra;
  CDataBuffer pushContent;
  CDataBuffer pushData;
  int32_t categoryId{0};
  int64_t messageId{0};
  bool direction{false};  // false: sent by the own user; true: received
  int32_t readStatus{0};
  int32_t sentStatus{0};
  int64_t sentTime{0};
  int64_t receivedTime{0};
};

struct CConversationRecord {
  CDataBuffer targetId;
  CDataBuffer title;
  CDataBuffer draft;
  int32_t categoryId{0};
  int32_t isTop{0};
  int32_t blockPush{0};
  int32_t refusalStatus{0};
  int32_t unreadCount{0};
  int64_t lastTime{0};
  CMessageRecord lastMessage;
  CUserRecord sender;
};

struct CDiscussionRecord {
  CDataBuffer discussionId;
  CDataBuffer name;
  CDataBuffer creatorId;
  CDataBuffer memberIds;  // user ids joined by "\n"
  int32_t categoryId{0};
  int32_t inviteStatus{0};
  int32_t blockPush{0};
};

struct CAccountRecord {
  CDataBuffer accountId;
  CDataBuffer name;
  int32_t categoryId{0};
  CDataBuffer portraitUrl;
  CDataBuffer info;
};

struct CReceiptRecord {
  CDataBuffer targetId;
  int32_t categoryId{0};
  int64_t sentTime{0};
};

// Fixed-width entry in which callers pass groups and user-id lists: both
// fields NUL-terminated (an id is at most 63 bytes, a name at most 255).
struct CGroupRecord {
  char id[64];
  char name[256];
};

}  // namespace KovoCloud
