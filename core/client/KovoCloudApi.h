#pragma once

// The flat function interface of the messaging core: plain unmangled
// functions through which the client library starts the core, connects,
// sends and receives messages and reaches every other server operation.
//
// Each function is one of three kinds:
// - asynchronous (takes a one-shot listener): a null listener is only
//   logged; a bad argument answers 33003 and a missing client 33001 through
//   the listener at once, on the calling thread; otherwise a command is
//   posted and its single answer comes later on the channel's work thread,
//   or at once on the calling thread when the transport refuses (30001,
//   30002). Callers must not assume the answer comes after the return.
// - synchronous store operation: returns the store's result, or its failure
//   value (0, -1, or as noted) with a log line for a bad argument or a
//   closed store;
// - client setting.
// Texts are NUL-terminated UTF-8 and copied before the function returns.
// Boolean results are 1 or 0. Records handed out in arrays are allocated
// with array new and freed by the caller with array delete. Listeners stay
// the caller's: the core never deletes one.

#include <cstdint>

#include "core/store/Records.h"

namespace KovoCloud {
class AccountListener;
class BizAckListener;
class BlacklistInfoListener;
class ConnectAckListener;
class CreateDiscussionListener;
class DiscussionInfoListener;
class EnvironmentChangeNotifyListener;
class ExceptionListener;
class HistoryMessageListener;
class ImageListener;
class KCloudClient;
class MessageListener;
class NaviDataListener;
class PublishAckListener;
class PushSettingListener;
class TokenListener;
class UserInfoListener;
}  // namespace KovoCloud

extern "C" {

// --- Lifecycle and settings ---------------------------------------------------
// The process-wide client; null before InitClient.
KovoCloud::KCloudClient* GetClient();
// Makes the one client (or returns the existing one unchanged). Null when a
// text is null or longer than 254 characters, or a folder does not exist.
KovoCloud::KCloudClient* InitClient(const char* appKey, const char* appName, const char* deviceId,
                                    const char* localPath, const char* documentsPath);
void SetDeviceId(const char* deviceId);
void ConnectTo(const char* token, KovoCloud::ConnectAckListener* listener);
// The user whose stored login holds `token`: the user whose store ConnectTo
// with that token opens at once, before the login is answered. 1 with the
// id in `userId`; 0 (buffer unchanged) for a token no stored login holds,
// a null or over-long token, a null buffer or no client. Reads the stored
// logins only; changes nothing.
int GetUserIdOfToken(const char* token, KovoCloud::CDataBuffer* userId);
// Ends the connection: the server hears `code` (4: this device signs out,
// and what is stored stops reaching the message listener until the next
// login; 2: push stays on, and it goes on), sends waiting for a login are
// refused, the client is offline. Only logged without a client.
void Disconnect(int32_t code);
// Disconnect(code) for a re-login of the same user that follows at once (a
// new push device token: with 4 the server hears the old device sign out),
// except that the user stays the user whose stored messages reach the
// message listener: a pull answer being delivered goes on and is heard
// whole. Sends waiting for a login, and those made from now on, wait for
// the next ConnectTo's login (at most 10 s) instead of being refused. The
// next ConnectTo that signs the same user in keeps those deliveries going
// and lets those sends go; one that signs another user in ends the
// deliveries and refuses the sends. Only logged without a client.
void DisconnectForRelogin(int32_t code);
void SetMessageListener(KovoCloud::MessageListener* listener);
void SetExceptionListener(KovoCloud::ExceptionListener* listener);
void SetNaviDataListener(KovoCloud::NaviDataListener* listener);
void EnvironmentChangeNotify(int32_t code, const char* data, int32_t length,
                             KovoCloud::EnvironmentChangeNotifyListener* listener);
void SetDeviceInfo(const char* manufacturer, const char* model, const char* osVersion,
                   const char* network, const char* carrier);
int RegisterMessageType(const char* objectName, int32_t flags);
int64_t GetDeltaTime();

// --- Whose store ---------------------------------------------------------------------
// Calls `body(context)` on this thread, with the synchronous store
// functions that it calls on this thread acting only in `userId`'s own
// store: each checks that the file open is that user's in the same hold of
// the store's lock as its work, which runs as one transaction, and while
// another user's file is open (a connect for them has opened it), or none
// is, it neither reads nor changes anything and answers its failure value
// (a list or record read hands out nothing). A call within `body` narrows
// further: a store function acts only in a file that is the user of every
// such call under way on the thread (none for two users). SaveMessageAs
// saves only for a sender who is that user. The asynchronous server
// requests that `body` makes on this thread (every one but the sends and
// the file send) go out only as that user: while another user, or nobody
// yet, is signed in (a connect for another has begun), each is answered
// 30001 at once, as a refusal of the transport's, with nothing of it sent
// or stored. The sends it makes on this thread (SendMessage, SendFileWithUrl
// and their As forms) go out only as that user, as SendMessageAs does for
// them; one named for another sender is answered 30001 at once, with
// nothing of it sent or stored. Null or empty `userId`: `body` runs as a
// plain call. Other threads' calls are not affected.
void CallWithStoreOf(const char* userId, void (*body)(void* context), void* context);
// Whether this thread is within CallWithStoreOf: 1, with `userId` (when
// given) set to the user its calls act for, empty when calls for two users
// are nested (they act for nobody); 0 outside any such call.
int GetUserOfThisCall(KovoCloud::CDataBuffer* userId);

// --- Messages -----------------------------------------------------------------------
// Sends go out in the order made, and a send made while earlier ones wait
// for a login waits behind them: while another thread lets such sends go,
// the call waits for it to finish (at most 10 s; milliseconds as a rule).
// SendMessage sends as the user whose store is open when it is called (the
// store that holds the row), as SendMessageAs does for that user; with no
// store open, as whoever is signed in; within CallWithStoreOf, as that
// call's user.
void SendMessage(const char* targetId, int32_t category, int32_t transferType,
                 const char* objectName, const char* content, const char* pushContent,
                 const char* pushData, int64_t messageId, KovoCloud::PublishAckListener* listener);
// As SendMessage, for a message made for the user `senderUserId` (null: as
// SendMessage): it goes out only as that user, and its result goes only to
// that user's row. Posted while a connect's login is unanswered, it waits
// for that login's answer. Unless that user is then the one signed in
// (another user signed in between the message's save and its send, or the
// login failed), it is refused with 30001: nothing goes out, and the row
// reads failed in that user's store only (at once when it is open, else
// from that user's next sign-in).
void SendMessageAs(const char* senderUserId, const char* targetId, int32_t category,
                   int32_t transferType, const char* objectName, const char* content,
                   const char* pushContent, const char* pushData, int64_t messageId,
                   KovoCloud::PublishAckListener* listener);
int64_t SaveMessage(const char* targetId, int32_t category, const char* objectName,
                    const char* senderUserId, const char* content, const char* pushContent,
                    const char* pushData);
// As SaveMessage, for an outgoing message of the user `senderUserId` that
// is to be sent as them (SendMessageAs, SendFileWithUrlAs): saved only into
// that user's own store, checked in the same hold of the store's lock as
// the save. -1, with nothing saved, while another user's store is open (a
// connect for them has opened it) or none is: the send that follows is
// refused then (30001), and its result has no row to land on.
int64_t SaveMessageAs(const char* senderUserId, const char* targetId, int32_t category,
                      const char* objectName, const char* content, const char* pushContent,
                      const char* pushData);
int GetHistoryMessagesEx(const char* targetId, int32_t category, const char* objectName,
                         int64_t beginId, int32_t count, KovoCloud::CMessageRecord** records,
                         int32_t* recordCount);
int DeleteMessage(const int64_t* messageIds, int32_t count);
int SetTextMessageExtra(int64_t messageId, const char* extra);
int SetReadStatus(int64_t messageId, int32_t readStatus);
int SetSendStatus(int64_t messageId, int32_t sentStatus);
int SetMessageContent(int64_t messageId, const char* content);
int64_t GetSendTimeByMsgId(int64_t messageId);

// --- Conversations -----------------------------------------------------------------
int GetConversationListEx(const int32_t* categories, int32_t count,
                          KovoCloud::CConversationRecord** records, int32_t* recordCount);
int GetConversationEx(const char* targetId, int32_t category,
                      KovoCloud::CConversationRecord* record);
int RemoveConversation(const char* targetId, int32_t category);
int ClearUnread(const char* targetId, int32_t category);
int SetIsTop(const char* targetId, int32_t category, bool top);
int32_t GetTotalUnreadCount();
int32_t GetUnreadCount(const char* targetId, int32_t category);
int32_t GetCateUnreadCount(const int32_t* categories, int32_t count);
int GetTextMessageDraft(const char* targetId, int32_t category, KovoCloud::CDataBuffer* draft);
int SetTextMessageDraft(const char* targetId, int32_t category, const char* draft);
int ClearMessages(const char* targetId, int32_t category);
int ClearConversations(const int32_t* categories, int32_t count);

// --- Media and server history ----------------------------------------------------------
void SendFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const void* data,
                     int64_t length, KovoCloud::ImageListener* listener);
// As SendFileWithUrl, for the media of message `messageId` (0: none) made
// for the user `senderUserId` (null: as SendFileWithUrl): the upload token
// is asked for, the bytes uploaded and the cache copy written only as that
// user, as SendMessageAs decides; when refused (30001), nothing is asked
// for and the message's row reads failed in that user's store only.
void SendFileWithUrlAs(const char* senderUserId, int64_t messageId, const char* targetId,
                       int32_t category, int32_t mediaType, const void* data, int64_t length,
                       KovoCloud::ImageListener* listener);
void DownFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const char* url,
                     KovoCloud::ImageListener* listener);
// 1 only when the request was posted.
int LoadHistoryMessage(const char* targetId, int32_t category, int64_t recordTime,
                       int32_t rowCount, KovoCloud::HistoryMessageListener* listener);

// --- Discussions (category 2); user ids travel in the id fields of entries ---------
void CreateInviteDiscussion(const char* name, const KovoCloud::CGroupRecord* userIds,
                            int32_t count, KovoCloud::CreateDiscussionListener* listener);
void InviteMemberToDiscussion(const char* discussionId, const KovoCloud::CGroupRecord* userIds,
                              int32_t count, KovoCloud::PublishAckListener* listener);
void QuitDiscussion(const char* discussionId, KovoCloud::PublishAckListener* listener);
void RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                KovoCloud::PublishAckListener* listener);
int RemoveMemberFromDiscussionSync(const char* discussionId, const char* userId);
void GetDiscussionInfo(const char* discussionId, int32_t category,
                       KovoCloud::DiscussionInfoListener* listener);
int GetDiscussionInfoSync(const char* discussionId, int32_t category,
                          KovoCloud::CDiscussionRecord* record);
void RenameDiscussion(const char* discussionId, const char* name,
                      KovoCloud::PublishAckListener* listener);
int UpdateConversationTitle(const char* discussionId, const char* name);
void SetInviteStatus(const char* discussionId, int32_t status,
                     KovoCloud::PublishAckListener* listener);

// --- Groups and chat rooms ----------------------------------------------------------------
void SyncGroups(const KovoCloud::CGroupRecord* groups, int32_t count,
                KovoCloud::PublishAckListener* listener);
// One batch of a synchronisation sent in several: as SyncGroups, but on
// success the local rows of the groups in `keep` (every group of the whole
// synchronisation) stay, so that every batch ends up in the store.
void SyncGroupsBatch(const KovoCloud::CGroupRecord* groups, int32_t count,
                     const KovoCloud::CGroupRecord* keep, int32_t keepCount,
                     KovoCloud::PublishAckListener* listener);
void JoinGroup(KovoCloud::CGroupRecord group, int32_t count,
               KovoCloud::PublishAckListener* listener);
void QuitGroup(KovoCloud::CGroupRecord group, int32_t count,
               KovoCloud::PublishAckListener* listener);
void JoinChatRoom(const char* chatRoomId, int32_t category, int32_t messageCount,
                  KovoCloud::PublishAckListener* listener);
void QuitChatRoom(const char* chatRoomId, int32_t category,
                  KovoCloud::PublishAckListener* listener);

// --- Blacklist and push settings ------------------------------------------------------------
void AddToBlacklist(const char* userId, KovoCloud::PublishAckListener* listener);
void RemoveFromBlacklist(const char* userId, KovoCloud::PublishAckListener* listener);
void GetBlacklistStatus(const char* userId, KovoCloud::BizAckListener* listener);
void GetBlacklist(KovoCloud::BlacklistInfoListener* listener);
void SetBlockPush(const char* targetId, int32_t category, bool block,
                  KovoCloud::BizAckListener* listener);
void GetBlockPush(const char* targetId, int32_t category, KovoCloud::BizAckListener* listener);
int GetBlockPushSync(const char* targetId, int32_t category, int32_t* flag);
void AddPushSetting(const char* startTime, int32_t minutes,
                    KovoCloud::PublishAckListener* listener);
void RemovePushSetting(KovoCloud::PublishAckListener* listener);
void QueryPushSetting(KovoCloud::PushSettingListener* listener);

// --- Public services, users and user data ------------------------------------------------------
void SubscribeAccount(const char* accountId, int32_t category, bool subscribe,
                      KovoCloud::PublishAckListener* listener);
int LoadAccountInfo(KovoCloud::CAccountRecord** records, int32_t* count);
void SearchAccount(const char* key, int32_t businessType, int32_t searchType,
                   KovoCloud::AccountListener* listener);
void GetUserInfo(const char* userId, KovoCloud::UserInfoListener* listener);
int GetUserInfoExSync(const char* userId, int32_t category, KovoCloud::CUserRecord* record);
void SetUserData(const char* data, KovoCloud::PublishAckListener* listener);
void GetUserData(KovoCloud::CreateDiscussionListener* listener);
void UploadUserInfo(const char* name, const char* data, bool asUserInfo,
                    KovoCloud::TokenListener* listener);

// --- Read receipts ---------------------------------------------------------------------------
int SetReceiptStatus(const char* targetId, int32_t category, int64_t sentTime,
                     const char* pending);
int QueryReceiptStatus(KovoCloud::CReceiptRecord** records, int32_t* count);
int UpdateMessageReceiptStatus(const char* targetId, int32_t category, int64_t sentTime);

}  // extern "C"
