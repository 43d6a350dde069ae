// The client's posting methods of the server operations: each makes its
// command, attaches the client, hands over the argument record and sends.
// After Encode the command may already have answered and deleted itself, so
// nothing here touches it again. Every one but the file send (a message's
// send, which decides its sender itself) is a request of the caller's:
// inside CallWithStoreOf it goes out only as that call's user.
#include "core/client/ArgumentRecords.h"
#include "core/client/CBlacklistCommands.h"
#include "core/client/CDownFileCommand.h"
#include "core/client/CGroupCommands.h"
#include "core/client/CHistoryCommands.h"
#include "core/client/CSendFileCommand.h"
#include "core/client/CUserInfoCommands.h"
#include "core/client/GroupEntry.h"
#include "core/client/KCloudClient.h"

namespace KovoCloud {

namespace {

// Maps a null C string to an empty literal, so the argument records built below get a valid string
// even when the caller passes no id.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Wraps the user id with OrEmpty, so a null id is sent as an empty string rather than as null; the
// fixed 1 is forwarded unchanged to CUserInfoArgs.
void KCloudClient::GetUserInfo(const char* userId, UserInfoListener* listener) {
  PostRequest<CUserInfoCommand>(this, new CUserInfoArgs(OrEmpty(userId), 1, listener));
}

// Like GetUserInfo, guards the id with OrEmpty; the caller's category goes into the record as
// given.
void KCloudClient::GetDiscussionInfo(const char* discussionId, int32_t category,
                                     DiscussionInfoListener* listener) {
  PostRequest<CDiscussionInfoCommand>(
      this, new CDiscussionInfoArgs(OrEmpty(discussionId), category, listener));
}

// The name and the userIds array with its count go into the record together; count says how many
// CGroupRecord entries userIds holds.
void KCloudClient::CreateInviteDiscussion(const char* name, const CGroupRecord* userIds,
                                          int32_t count, CreateDiscussionListener* listener) {
  PostRequest<CCreateInviteDiscussionCommand>(
      this, new CCreateInviteDiscussionArgs(name, userIds, count, listener));
}

// Same pairing of array and count as CreateInviteDiscussion, but the answer comes back through a
// PublishAckListener instead of a discussion listener.
void KCloudClient::InviteMemberToDiscussion(const char* discussionId, const CGroupRecord* userIds,
                                            int32_t count, PublishAckListener* listener) {
  PostRequest<CInviteMemberDiscussionCommand>(
      this, new CInviteMemberDiscussionArgs(discussionId, userIds, count, listener));
}

// Only the discussion id and listener are needed; each discussion operation from here to
// SetInviteStatus gets its own command and args type.
void KCloudClient::QuitDiscussion(const char* discussionId, PublishAckListener* listener) {
  PostRequest<CQuitDiscussionCommand>(this, new CQuitDiscussionArgs(discussionId, listener));
}

void KCloudClient::RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                              PublishAckListener* listener) {
  PostRequest<CRemoveMemberDiscussionCommand>(
      this, new CRemoveMemberDiscussionArgs(discussionId, userId, listener));
}

void KCloudClient::RenameDiscussion(const char* discussionId, const char* name,
                                    PublishAckListener* listener) {
  PostRequest<CRenameDiscussionCommand>(this,
                                        new CRenameDiscussionArgs(discussionId, name, listener));
}

// The status integer is forwarded untouched; its meaning is left to CInviteStatusDiscussionArgs
// and the server.
void KCloudClient::SetInviteStatus(const char* discussionId, int32_t status,
                                   PublishAckListener* listener) {
  PostRequest<CInviteStatusDiscussionCommand>(
      this, new CInviteStatusDiscussionArgs(discussionId, status, listener));
}

// Add and remove build the identical CBlacklistArgs record; only the command type,
// CAddBlacklistCommand or CRemoveBlacklistCommand, decides which operation is sent.
void KCloudClient::AddToBlacklist(const char* userId, PublishAckListener* listener) {
  PostRequest<CAddBlacklistCommand>(this, new CBlacklistArgs(userId, listener));
}

void KCloudClient::RemoveFromBlacklist(const char* userId, PublishAckListener* listener) {
  PostRequest<CRemoveBlacklistCommand>(this, new CBlacklistArgs(userId, listener));
}

// The status query uses the separate CBlacklistArgsEx record and reports through a BizAckListener,
// unlike add and remove.
void KCloudClient::GetBlacklistStatus(const char* userId, BizAckListener* listener) {
  PostRequest<CBlacklistStatusCommand>(this, new CBlacklistArgsEx(userId, listener));
}

// The record carries nothing but the listener, since the whole list is fetched.
void KCloudClient::GetBlacklist(BlacklistInfoListener* listener) {
  PostRequest<CBlacklistInfoCommand>(this, new CBlacklistInfoArgs(listener));
}

// Setting and querying share CBlockPushCommand; the trailing true marks this record as a set, with
// block as the value to store.
void KCloudClient::SetBlockPush(const char* targetId, int32_t category, bool block,
                                BizAckListener* listener) {
  PostRequest<CBlockPushCommand>(this,
                                 new CBlockPushArgs(targetId, category, block, listener, true));
}

// The trailing false marks a query; block is passed as false only to fill the constructor's slot.
void KCloudClient::GetBlockPush(const char* targetId, int32_t category, BizAckListener* listener) {
  PostRequest<CBlockPushCommand>(this,
                                 new CBlockPushArgs(targetId, category, false, listener, false));
}

// Sends the whole groups array, count entries long, in one CSyncGroupCommand.
void KCloudClient::SyncGroups(const CGroupRecord* groups, int32_t count,
                              PublishAckListener* listener) {
  PostRequest<CSyncGroupCommand>(this, new CGroupArgs(groups, count, listener));
}

// Same sync as SyncGroups, plus a keep list carried in the record's keepIds.
void KCloudClient::SyncGroupsBatch(const CGroupRecord* groups, int32_t count,
                                   const CGroupRecord* keep, int32_t keepCount,
                                   PublishAckListener* listener) {
  auto* args = new CGroupArgs(groups, count, listener);
  // The null check sits in the loop condition, so a null keep, or a keepCount of zero or less,
  // adds no ids; with keepCount 3 the ids of keep[0], keep[1] and keep[2] are appended in that
  // order.
  for (int32_t i = 0; keep != nullptr && i < keepCount; ++i) {
    args->keepIds.emplace_back(GroupEntryId(keep[i]));
  }
  // keepIds must be complete before this call, because the record is handed over here and nothing
  // below reads it again.
  PostRequest<CSyncGroupCommand>(this, args);
}

// A single group is passed as a one-element array: its address with a count of 1.
void KCloudClient::JoinGroup(const CGroupRecord& group, PublishAckListener* listener) {
  PostRequest<CJoinGroupCommand>(this, new CGroupArgs(&group, 1, listener));
}

// Uses the same one-element CGroupArgs shape as JoinGroup; only the command type differs.
void KCloudClient::QuitGroup(const CGroupRecord& group, PublishAckListener* listener) {
  PostRequest<CQuitGroupCommand>(this, new CGroupArgs(&group, 1, listener));
}

// messageCount travels in CChatRoomArgs along with the room id and category.
void KCloudClient::JoinChatRoom(const char* chatRoomId, int32_t category, int32_t messageCount,
                                PublishAckListener* listener) {
  PostRequest<CJoinChatRoomCommand>(
      this, new CChatRoomArgs(chatRoomId, category, messageCount, listener));
}

void KCloudClient::QuitChatRoom(const char* chatRoomId, int32_t category,
                                PublishAckListener* listener) {
  // Reuses CChatRoomArgs and passes 0 as the message count, since leaving a room requests no
  // messages.
  PostRequest<CQuitChatRoomCommand>(this, new CChatRoomArgs(chatRoomId, category, 0, listener));
}

// startTime and minutes together describe the push setting window that is sent.
void KCloudClient::AddPushSetting(const char* startTime, int32_t minutes,
                                  PublishAckListener* listener) {
  PostRequest<CAddPushSettingCommand>(this, new CAddPushSettingArgs(startTime, minutes, listener));
}

void KCloudClient::RemovePushSetting(PublishAckListener* listener) {
  PostRequest<CRemovePushSettingCommand>(this, new CRemovePushSettingArgs(listener));
}

void KCloudClient::QueryPushSetting(PushSettingListener* listener) {
  PostRequest<CQueryPushSettingCommand>(this, new CQueryPushSettingArgs(listener));
}

// Besides the paging values recordTime and rowCount, the record stores GetUserId() as read at
// posting time.
void KCloudClient::LoadHistoryMessage(const char* targetId, int32_t category, int64_t recordTime,
                                      int32_t rowCount, HistoryMessageListener* listener) {
  PostRequest<CHistoryCommand>(this, new CHistoryArgs(targetId, category, recordTime, rowCount,
                                                      GetUserId(), listener));
}

// One CSubscribeCommand serves both directions; the subscribe flag in the record chooses between
// them.
void KCloudClient::SubscribeAccount(const char* accountId, int32_t category, bool subscribe,
                                    PublishAckListener* listener) {
  PostRequest<CSubscribeCommand>(this,
                                 new CSubscribeArgs(accountId, category, subscribe, listener));
}

void KCloudClient::SearchAccount(const char* key, int32_t businessType, int32_t searchType,
                                 AccountListener* listener) {
  PostRequest<CSearchAccountCommand>(
      this, new CSearchAccountArgs(key, businessType, searchType, listener));
}

// The data string and listener are the whole record; GetUserData below fetches it back and reports
// through a CreateDiscussionListener.
void KCloudClient::SetUserData(const char* data, PublishAckListener* listener) {
  PostRequest<CUploadUserDataCommand>(this, new CUploadUserDataArgs(data, listener));
}

void KCloudClient::GetUserData(CreateDiscussionListener* listener) {
  PostRequest<CDownloadUserDataCommand>(this, new CDownloadUserDataArgs(listener));
}

// name, data and the upload flag go together into one record, and the result comes back through a
// TokenListener.
void KCloudClient::UploadUserInfo(const char* name, const char* data, bool upload,
                                  TokenListener* listener) {
  PostRequest<CUploadUserInfoCommand>(this, new CUploadUserInfoArgs(name, data, upload, listener));
}

void KCloudClient::SendFileWithUrl(const char* targetId, int32_t category, int32_t mediaType,
                                   const void* data, int64_t length, ImageListener* listener,
                                   const char* senderUserId, int64_t messageId) {
  // GetLocalPath() is taken when the record is built; the data pointer and its 64-bit length are
  // forwarded along with senderUserId and messageId.
  PostCommand<CSendFileCommand>(
      this, new CSendFileArgs(GetLocalPath(), targetId, category, mediaType, data, length,
                              listener, senderUserId, messageId));
}

void KCloudClient::DownFileWithUrl(const char* targetId, int32_t category, int32_t mediaType,
                                   const char* url, ImageListener* listener) {
  // Like the send, it passes GetLocalPath() first, but it goes out through PostRequest, so it is
  // sent as the caller's own request.
  PostRequest<CDownFileCommand>(this, new CDownFileArgs(GetLocalPath(), targetId, category,
                                                        mediaType, url, listener));
}

}  // namespace KovoCloud
