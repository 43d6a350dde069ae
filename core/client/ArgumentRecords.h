#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/Records.h"

namespace KovoCloud {

class AccountListener;
class BizAckListener;
class BlacklistInfoListener;
class CreateDiscussionListener;
class DiscussionInfoListener;
class HistoryMessageListener;
class ImageListener;
class PublishAckListener;
class PushSettingListener;
class TokenListener;
class UserInfoListener;

// Argument records: each carries the arguments of one server operation from
// the client's posting method to its command, whose SetArgs copies the
// fields and deletes the record. Texts are owned copies (the caller's
// pointers are never kept); listeners are borrowed, never deleted. A record
// lives on one thread only.

// An outgoing message. The constructor picks the publish topic and QoS from
// the category and the transfer type (1 status message, 2 or 3 ordinary).
class CMessageArgs {
 public:
  CMessageArgs(const char* targetId, int32_t category, int32_t transferType,
               const char* objectName, const char* content, const char* pushText,
               const char* appData, int64_t messageId, int32_t typeFlags,
               PublishAckListener* listener, const char* senderId = nullptr);
  virtual ~CMessageArgs() = default;

  std::string targetId;
  int32_t category;
  std::string topic;
  int32_t qos = 1;
  std::string objectName;
  std::string content;
  std::string pushText;
  std::string appData;
  int64_t messageId;
  int32_t typeFlags;
  PublishAckListener* listener;
  std::string senderId;  // the user the message was made for; empty: not named
};

class CUserInfoArgs {
 public:
  CUserInfoArgs(std::string userId, int32_t category, UserInfoListener* listener)
      : userId(std::move(userId)), category(category), listener(listener) {}
  virtual ~CUserInfoArgs() = default;
  std::string userId;
  int32_t category;
  UserInfoListener* listener;
};

class CDiscussionInfoArgs {
 public:
  CDiscussionInfoArgs(std::string discussionId, int32_t category, DiscussionInfoListener* listener)
      : discussionId(std::move(discussionId)), category(category), listener(listener) {}
  virtual ~CDiscussionInfoArgs() = default;
  std::string discussionId;
  int32_t category;
  DiscussionInfoListener* listener;
};

// A copy of the caller's groups, sorted by id (byte-wise): the group digest
// is taken over the ids in this order.
class CGroupArgs {
 public:
  CGroupArgs(const CGroupRecord* groups, int32_t count, PublishAckListener* listener);
  virtual ~CGroupArgs() = default;
  std::vector<CGroupRecord> groups;
  PublishAckListener* listener;
  // A batch of a longer synchronisation: the ids of every group of it,
  // whose local rows the batch keeps.
  std::vector<std::string> keepIds;
};

// Push blocking of one conversation. The operation code selects the method:
// 0 block / 1 unblock a user-like conversation (categories 1, 5 to 8), 2 block /
// 3 unblock a discussion, group or chat room (2 to 4), 4 and 5 the two
// queries. A category outside 1 to 8 leaves kNoOperation.
class CBlockPushArgs {
 public:
  static constexpr int32_t kNoOperation = -1;
  CBlockPushArgs(const char* targetId, int32_t category, bool block, BizAckListener* listener,
                 bool set);
  virtual ~CBlockPushArgs() = default;
  int32_t operation = kNoOperation;
  std::string targetId;
  int32_t category;
  BizAckListener* listener;
};

class CSendFileArgs {
 public:
  CSendFileArgs(std::string localPath, const char* targetId, int32_t category, int32_t mediaType,
                const void* bytes, int64_t length, ImageListener* listener,
                const char* senderId = nullptr, int64_t messageId = 0);
  virtual ~CSendFileArgs() = default;
  std::string targetId;
  int32_t category;
  int32_t mediaType;
  std::vector<uint8_t> data;  // `length` bytes, then one NUL
  int64_t length;
  std::string localPath;
  ImageListener* listener;
  std::string senderId;   // the user the upload is made for; empty: not named
  int64_t messageId = 0;  // the stored message it is for; 0: none
};

class CDownFileArgs {
 public:
  CDownFileArgs(std::string localPath, const char* targetId, int32_t category, int32_t mediaType,
                const char* url, ImageListener* listener);
  virtual ~CDownFileArgs() = default;
  std::string targetId;
  int32_t category;
  int32_t mediaType;
  std::string url;
  std::string localPath;
  ImageListener* listener;
};

class CQuitDiscussionArgs {
 public:
  CQuitDiscussionArgs(const char* discussionId, PublishAckListener* listener);
  virtual ~CQuitDiscussionArgs() = default;
  std::string discussionId;
  PublishAckListener* listener;
};

class CRenameDiscussionArgs {
 public:
  CRenameDiscussionArgs(const char* discussionId, const char* name, PublishAckListener* listener);
  virtual ~CRenameDiscussionArgs() = default;
  std::string discussionId;
  std::string name;
  PublishAckListener* listener;
};

class CRemoveMemberDiscussionArgs {
 public:
  CRemoveMemberDiscussionArgs(const char* discussionId, const char* userId,
                              PublishAckListener* listener);
  virtual ~CRemoveMemberDiscussionArgs() = default;
  std::string discussionId;
  std::string userId;
  PublishAckListener* listener;
};

class CInviteStatusDiscussionArgs {
 public:
  CInviteStatusDiscussionArgs(const char* discussionId, int32_t status,
                              PublishAckListener* listener);
  virtual ~CInviteStatusDiscussionArgs() = default;
  std::string discussionId;
  int32_t status;
  PublishAckListener* listener;
};

class CBlacklistArgs {
 public:
  CBlacklistArgs(const char* userId, PublishAckListener* listener);
  virtual ~CBlacklistArgs() = default;
  std::string userId;
  PublishAckListener* listener;
};

class CBlacklistInfoArgs {
 public:
  explicit CBlacklistInfoArgs(BlacklistInfoListener* listener) : listener(listener) {}
  virtual ~CBlacklistInfoArgs() = default;
  BlacklistInfoListener* listener;
};

class CBlacklistArgsEx {
 public:
  CBlacklistArgsEx(const char* userId, BizAckListener* listener);
  virtual ~CBlacklistArgsEx() = default;
  std::string userId;
  BizAckListener* listener;
};

// The user ids are the id fields of the caller's entries, each up to its NUL.
class CInviteMemberDiscussionArgs {
 public:
  CInviteMemberDiscussionArgs(const char* discussionId, const CGroupRecord* users, int32_t count,
                              PublishAckListener* listener);
  virtual ~CInviteMemberDiscussionArgs() = default;
  std::string discussionId;
  std::vector<std::string> userIds;
  PublishAckListener* listener;
};

class CCreateInviteDiscussionArgs {
 public:
  CCreateInviteDiscussionArgs(const char* name, const CGroupRecord* users, int32_t count,
                              CreateDiscussionListener* listener);
  virtual ~CCreateInviteDiscussionArgs() = default;
  std::string name;
  std::vector<std::string> userIds;
  CreateDiscussionListener* listener;
};

class CChatRoomArgs {
 public:
  CChatRoomArgs(const char* chatRoomId, int32_t category, int32_t messageCount,
                PublishAckListener* listener);
  virtual ~CChatRoomArgs() = default;
  std::string chatRoomId;
  int32_t category;
  int32_t messageCount;
  PublishAckListener* listener;
};

// A message pull: its number, by which its end is told apart from a newer
// pull's (KCloudClient::SyncMessage).
class CSyncMessageArgs {
 public:
  explicit CSyncMessageArgs(uint64_t pull) : pull(pull) {}
  virtual ~CSyncMessageArgs() = default;
  uint64_t pull;
};

class CChatMessageArgs {
 public:
  CChatMessageArgs(const char* chatRoomId, int64_t syncTime, int32_t count);
  virtual ~CChatMessageArgs() = default;
  int64_t syncTime;
  std::string chatRoomId;
  int32_t count;
};

class CAddPushSettingArgs {
 public:
  CAddPushSettingArgs(const char* startTime, int32_t minutes, PublishAckListener* listener);
  virtual ~CAddPushSettingArgs() = default;
  std::string startTime;
  int32_t minutes;
  PublishAckListener* listener;
};

class CRemovePushSettingArgs {
 public:
  explicit CRemovePushSettingArgs(PublishAckListener* listener) : listener(listener) {}
  virtual ~CRemovePushSettingArgs() = default;
  PublishAckListener* listener;
};

class CQueryPushSettingArgs {
 public:
  explicit CQueryPushSettingArgs(PushSettingListener* listener) : listener(listener) {}
  virtual ~CQueryPushSettingArgs() = default;
  PushSettingListener* listener;
};

class CHistoryArgs {
 public:
  CHistoryArgs(const char* targetId, int32_t category, int64_t recordTime, int32_t rowCount,
               std::string userId, HistoryMessageListener* listener);
  virtual ~CHistoryArgs() = default;
  std::string targetId;
  int32_t category;
  int64_t recordTime;
  int32_t rowCount;
  std::string userId;
  HistoryMessageListener* listener;
};

// Follow or unfollow a public-service account; the constructor picks the
// method ("mcFollow"/"mcUnFollow" for 7, "mpFollow"/"mpUnFollow" for 8).
class CSubscribeArgs {
 public:
  CSubscribeArgs(const char* accountId, int32_t category, bool subscribe,
                 PublishAckListener* listener);
  virtual ~CSubscribeArgs() = default;
  std::string accountId;
  int32_t category;
  bool subscribe;
  std::string topic;
  PublishAckListener* listener;
};

class CSearchAccountArgs {
 public:
  CSearchAccountArgs(const char* key, int32_t businessType, int32_t searchType,
                     AccountListener* listener);
  virtual ~CSearchAccountArgs() = default;
  std::string key;
  int32_t businessType;
  int32_t searchType;
  AccountListener* listener;
};

class CAddRelationArgs {
 public:
  CAddRelationArgs(const char* targetId, int32_t category);
  virtual ~CAddRelationArgs() = default;
  std::string targetId;
  int32_t category;
};

class CUploadUserDataArgs {
 public:
  CUploadUserDataArgs(const char* data, PublishAckListener* listener);
  virtual ~CUploadUserDataArgs() = default;
  std::string data;
  PublishAckListener* listener;
};

class CDownloadUserDataArgs {
 public:
  explicit CDownloadUserDataArgs(CreateDiscussionListener* listener) : listener(listener) {}
  virtual ~CDownloadUserDataArgs() = default;
  CreateDiscussionListener* listener;
};

class CUploadUserInfoArgs {
 public:
  CUploadUserInfoArgs(const char* name, const char* data, bool upload, TokenListener* listener);
  virtual ~CUploadUserInfoArgs() = default;
  std::string name;
  std::string data;
  bool upload;
  TokenListener* listener;
};

// The publish topic and QoS of an outgoing message (see CMessageArgs).
struct MessageRoute {
  std::string topic;
  int32_t qos;
};
MessageRoute RouteForMessage(int32_t category, int32_t transferType);

}  // namespace KovoCloud
