#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVGroupItem.h"
#include "KovoIMLib/KVStatusTeller.h"
#include "KovoIMLib/KVUserLine.h"
#include "KovoIMLib/Utilities/KVContentClass.h"
#include "platform/Application.h"
#include "platform/DispatchQueue.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"

class KVConnectAckListener;
class KVConnectionStatusChangeDelegate;
class KVConnectionStatusChangeListener;
class KVConversation;
class KVDiscussion;
class KVEnvironmentChangeNotifyListener;
class KVIMClientReceiveMessageDelegate;
class KVImageMessage;
class KVMessage;
class KVMessageContent;
class KVNaviDataInfo;
class KVNaviDataListener;
class KVPublicServiceDataSource;
class KVPublicServiceProfile;
class KVPublicServiceWebViewController;
class KVReceiveMessageListener;
class KVUploadImageStatusListener;
class KVUserData;
class KVUserInfo;
class KVWatchKitStatusDelegate;

namespace KovoCloud {
struct CDataBuffer;
}
namespace kovo {
struct LocalNotification;
class Reachability;
class Timer;
}  // namespace kovo

// The process-wide client facade of the messaging client library over the
// core's flat function interface: start, connect, reconnection, the receive
// path, and (in further files) the operations on messages, conversations,
// discussions, groups, settings and public-service accounts.
//
// Thread contract: every public member may be called from any thread; this
// system calls them on the main thread. The core's answers arrive on its
// own threads; the connect acknowledgement, connection exceptions, timers,
// and the application and reachability notifications continue on the main
// queue; connect callbacks run on the global queue. Who the signed-in user
// is, as the application hears it (the end of a user, the next user's
// sign-in), and the hand-on of every message the core delivers are
// decided on one serial line (KVUserLine), in the order the core made
// them; which connect a login and its answer belong to is decided by the
// acknowledgement adapter (KVConnectAckListener). The facade's fields sit
// under one mutex (or are atomics), and no delegate, observer or callback
// is ever called while it is held.
//
// The server requests the application makes (every operation that asks
// the server, sends aside, which go out as their message's sender) go out
// only as the user named here (currentUserInfo): while the core is signed
// in as another (a connect for them has begun, their sign-in not told here
// yet), each is refused before the call returns, as an at-once refusal of
// the core (30001; a server-history request, whatever its failure, 33007),
// and nothing of it goes out or is stored. With nobody named, they go out
// as whoever is signed in.
//
// Operations of other files of this class: KVIMClient+Reconnect.cpp (timed
// retry, exceptions, application phases, network changes, device token),
// KVIMClient+Receive.cpp, KVIMClient+Send.cpp, KVIMClient+Discussion.cpp,
// KVIMClient+Local.cpp, KVIMClient+Settings.cpp, KVIMClient+Push.cpp,
// KVIMClient+PublicService.cpp, KVIMClient+Location.cpp, KVIMClient+User.cpp
// (what ends with a user).
class KVIMClient : public std::enable_shared_from_this<KVIMClient> {
 public:
  using SuccessBlock = std::function<void(const std::string& userId)>;
  using ErrorBlock = std::function<void(KVErrorCode status)>;
  using TokenIncorrectBlock = std::function<void()>;
  using EnvironmentCompletion = std::function<void(int32_t code, const std::optional<std::string>& data)>;

  // The facade, made once (the receive and acknowledgement adapters and the
  // three serial queues with it).
  static KVIMClient& sharedKVIMClient();
  // Test-only: stops timers and observations and drops the facade; the next
  // sharedKVIMClient() makes a new one. The core keeps pointers to the old
  // facade's adapters, so a test first ends the core's client.
  static void resetForTesting();

  // --- Start and connection ------------------------------------------------
  // Observes the application and reachability notifications, starts the
  // monitor, and (with an app key) starts the core, registers the built-in
  // contents, wires the receive path, location sharing, the navigation data
  // and the usage-statistics reporter. Meant to run once.
  void init(const std::optional<std::string>& appKey);

  // Registers a content class with the registry (first name wins) and its
  // persistent flag with the core.
  void registerMessageType(const KVContentClass& contentClass);
  template <typename T>
  void registerMessageType() {
    registerMessageType(KVContentClass::of<T>());
  }

  // Connects with the token. A token that is absent, empty or has white
  // space at an end, a repeat of the token in force, and a connect while
  // one runs (or while a sign-out on another thread has yet to clear its
  // token) are refused with -1000 (a connect runs from its start until
  // its answer has set the status: one made from the error or
  // token-incorrect block of a failed login, or from the status delegate
  // hearing it, goes on). A token refused so leaves status 11 and no token
  // in force, unless a connect runs: that one keeps both. The other
  // refusals tell the status delegate the status, unchanged. A connect
  // that goes on tells "connecting" (twice) once it is the status, so that
  // whoever hears it reads it. Success and error come on the global
  // queue (-1000 for the first two refusals at once on the caller's
  // thread), token-incorrect on the global queue. Every connect that is
  // not refused is answered exactly once: by the login that signs in or
  // fails for it, which the library's own reconnects carry on (after a
  // network change while it waits, say), or with error(-1000) when the
  // application signs out, or connects again, before its success is given
  // (from its sign-in observer or its status delegate, say). Only this connect's own answer
  // is told: once the application has signed out or connected again, the
  // answer of this one is nobody's (no status, no login).
  //
  // A connect with another user's stored login ends the current user's
  // state first (see kCurrentUserEndedNotification), and their term before
  // anybody hears of the connect (see currentUserTerm); that login's user is
  // the current user from here on (the sender of messages made meanwhile,
  // their rows and image cache folder), whatever the login's answer. For a
  // token the core does not know, only the current user's location shares
  // are quit at once (it may be another user's); the current user stays
  // the sender, and keeps everything else, until the answer names the
  // user: the same user (a refreshed token) ends nothing, another ends
  // the current user then, before the first message the core delivers
  // for them is handed on. A message made meanwhile is the current user's,
  // and fails (never goes out) should the answer name another. Whoever is
  // told of the connect or its answer (the end of a user, the status
  // delegate) may sign out from the call: no connection is then made, or
  // the login is not told successful.
  void connectWithToken(const std::optional<std::string>& token, SuccessBlock success,
                        ErrorBlock error, TokenIncorrectBlock tokenIncorrect);
  // Signs out: what belongs to the current user ends (see
  // kCurrentUserEndedNotification) and the connection ends (core code 2
  // with true, 4 with false), status 12. The status delegate is told
  // nothing of it, unless the last status it heard is "connecting": at
  // any stage of that login (before or after its CONNECT went out, its
  // answer heard or not), it then hears "signed out", once and after the
  // call under way (a sign-out made from the delegate's own call, or on
  // another thread, is told on the main thread once that call returns),
  // and nothing more of the login. A later connect tells its own statuses.
  void disconnect(bool keepPush);
  void disconnect();  // code 2
  void logout();      // code 4

  // Posted on the user line when what belonged to the current user has
  // ended: at a sign-out (once the connection has ended and the token is
  // cleared, so an observer may connect again from its call), at the start
  // of a connect with another user's stored login, and when a login is
  // answered for another user than the current one; never while nobody is
  // current, and never for the same user's re-login. Object none; userInfo
  // {"userId": the user that ended, or null}. Observers reset what they
  // keep for the user.
  //
  // The user line runs on the thread that signs out or connects, on the
  // main thread for a login's answer, or on the thread that delivers
  // received messages when one of them comes first. It tells one thing at
  // a time, in the order they happened: a user's end before the next
  // user's sign-in, both before the next user's first message is handed
  // on, and none of a user's messages once their end is told, nor once a
  // sign-out has begun.
  static const char* const kCurrentUserEndedNotification;
  // Posted on the user line for every login answered for a user (a
  // connect's, a reconnect's, a retry's), once that user is the current
  // one and before the status delegate hears 0 (on the main queue, after
  // it; for a login answered as a reconnect that carries it on has begun,
  // once that reconnect is answered), and before the first message the
  // core delivers for the user is handed on. Object none; userInfo
  // {"userId": the user}. Observers set what they keep for the user.
  static const char* const kCurrentUserSignedInNotification;
  // The term of the user last told of (kCurrentUserEndedNotification,
  // kCurrentUserSignedInNotification): a number that stays through the
  // same user's re-logins and changes at the end of the user, and 0 from
  // the moment a sign-out begins (logout(), disconnect()), or a connect
  // with another user's stored login begins, until the line tells that
  // end; none of the user's messages is handed on meanwhile. Whoever acts
  // on a message later (the kit's notification or sound) takes the term as
  // the message is handed on (during the receive delegate's call, which
  // runs inside it) and does nothing once it has changed.
  uint64_t currentUserTerm() const;

  // The connection-status delegate (not owned).
  void setKVConnectionStatusChangeDelegate(std::weak_ptr<KVConnectionStatusChangeDelegate> delegate);
  int64_t getConnectionStatus() const;

  // Tells the core an environment code (102, 103, 107); the completion hears
  // the core's answer, when it gives one.
  void setEnviromentChangedListener(uint32_t code, const std::optional<std::string>& attachment,
                                    EnvironmentCompletion completion);
  // Hands the device facts to the core for the next CONNECT.
  void setDeviceInfo();
  void clearCurrentToken();

  // Whether the kit is present (it says so when it is made).
  static bool isKVIMKitExist();
  static void setKVIMKitExist(bool exists);

  // --- Receive path ----------------------------------------------------------
  // The one receive delegate and its user object (neither owned); the last
  // call wins, none clears.
  void setReceiveMessageDelegate(std::weak_ptr<KVIMClientReceiveMessageDelegate> delegate,
                                 std::weak_ptr<void> object);

  // --- Reconnection and phases (KVIMClient+Reconnect.cpp) --------------------
  // A new push device token: kept, stored under "kvDeviceToken", handed to
  // the core, and a reconnect follows. When connected, the connection ends
  // first (the server hears the old device sign out) and the same user
  // signs in again with the new device: nothing of the user's ends. A
  // login under way goes on; should it have connected with the old device,
  // the re-login follows its answer.
  void setDeviceToken(const std::optional<std::string>& deviceToken);
  // The monitor's status, unmapped.
  uint32_t getCurrentNetworkStatus() const;

  // --- Sending (KVIMClient+Send.cpp) -------------------------------------------
  // Send callbacks name the message by its local id (0 for a message that
  // was not stored, -1 for one the store refused). They run on the core's
  // threads (the channel's work thread, a transfer thread) or on the send
  // queue when the core refuses a send at once; never on the main thread,
  // but for the refusals below, which are answered before the call returns.
  using SendSuccessBlock = std::function<void(int64_t messageId)>;
  using SendErrorBlock = std::function<void(KVErrorCode code, int64_t messageId)>;
  using SendProgressBlock = std::function<void(int32_t percent, int64_t messageId)>;
  using UploadPrepareBlock =
      std::function<void(const std::shared_ptr<KVUploadImageStatusListener>& uploadListener)>;

  // Builds the outgoing message (direction 1, sent status 10, the current
  // user as sender), stores it when its content class's persistent flag
  // says so, and queues the send on the serial send queue; answers the
  // message at once. None, with nothing stored, sent or called, for an
  // empty target id or no content. A voice content without audio (its
  // encoding has no "content") is refused: none, and the error callback
  // once with -1 and message id 0. Transfer type 1 is a status message, 3
  // an ordinary one; any value is passed on.
  // Made within a user's call (the receive delegate's call for a message of
  // theirs), a message (an image too) is that user's, and goes out only as
  // them: while another user, or nobody, is named here (a login for another
  // has begun from the call, say) it is refused: none, the error callback
  // once with 30001 and message id 0, nothing stored or sent; should
  // another user sign in before it goes out, the core refuses it (30001).
  std::shared_ptr<KVMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         const std::shared_ptr<KVMessageContent>& content,
                                         const std::optional<std::string>& pushContent,
                                         const std::optional<std::string>& pushData,
                                         int64_t transferType, SendSuccessBlock success,
                                         SendErrorBlock error);
  // Transfer type 3.
  std::shared_ptr<KVMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         const std::shared_ptr<KVMessageContent>& content,
                                         const std::optional<std::string>& pushContent,
                                         const std::optional<std::string>& pushData,
                                         SendSuccessBlock success, SendErrorBlock error);
  // Transfer type 3, push data the empty text.
  std::shared_ptr<KVMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         const std::shared_ptr<KVMessageContent>& content,
                                         const std::optional<std::string>& pushContent,
                                         SendSuccessBlock success, SendErrorBlock error);
  // Transfer type 1, push content and push data the empty text.
  std::shared_ptr<KVMessage> sendStatusMessage(uint64_t conversationType,
                                               const std::string& targetId,
                                               const std::shared_ptr<KVMessageContent>& content,
                                               SendSuccessBlock success, SendErrorBlock error);

  // An image message, always stored: the picture is written at full quality
  // to the message's local cache file (the content's image URL names it),
  // then the core uploads it (compressed unless the content is full) on the
  // send queue and, once the upload has an address, the message is sent
  // with that address. After the answer the content names the cache file
  // again.
  std::shared_ptr<KVMessage> sendImageMessage(uint64_t conversationType,
                                              const std::string& targetId,
                                              const std::shared_ptr<KVImageMessage>& content,
                                              const std::optional<std::string>& pushContent,
                                              const std::optional<std::string>& pushData,
                                              SendProgressBlock progress,
                                              SendSuccessBlock success, SendErrorBlock error);
  std::shared_ptr<KVMessage> sendImageMessage(uint64_t conversationType,
                                              const std::string& targetId,
                                              const std::shared_ptr<KVImageMessage>& content,
                                              const std::optional<std::string>& pushContent,
                                              SendProgressBlock progress,
                                              SendSuccessBlock success, SendErrorBlock error);
  // The same, but the application uploads: `uploadPrepare` receives, before
  // this returns, the holder through which it reports the upload.
  std::shared_ptr<KVMessage> sendImageMessage(uint64_t conversationType,
                                              const std::string& targetId,
                                              const std::shared_ptr<KVImageMessage>& content,
                                              const std::optional<std::string>& pushContent,
                                              const std::optional<std::string>& pushData,
                                              UploadPrepareBlock uploadPrepare,
                                              SendProgressBlock progress,
                                              SendSuccessBlock success, SendErrorBlock error);

  // Downloads an image (media type 1) into the core's media cache; any other
  // media type does nothing. Success receives the local path.
  void downloadMediaFile(uint64_t conversationType, const std::optional<std::string>& targetId,
                         uint64_t mediaType, const std::optional<std::string>& mediaUrl,
                         std::function<void(int32_t percent)> progress,
                         std::function<void(const std::string& path)> success,
                         std::function<void(KVErrorCode code)> error);

  // --- Discussions, groups and chat rooms (KVIMClient+Discussion.cpp) ---------
  // Each checks its arguments (missing ids, names or lists: no callback at
  // all), calls the core and answers on the core's thread; an at-once
  // refusal of the core (30001, 33001, 33003) answers before the call
  // returns.
  // Lists and texts that do not fit the core's records (more than 300
  // entries, a user or group id of 64 bytes or more, a group name of 256
  // bytes or more) are refused with -1.
  using OperationSuccessBlock = std::function<void()>;
  using DiscussionBlock = std::function<void(const std::shared_ptr<KVDiscussion>& discussion)>;

  // A discussion stored with its id and name is answered from the store
  // before this returns; otherwise the server is asked.
  void getDiscussion(const std::string& discussionId, DiscussionBlock success, ErrorBlock error);
  // Names are cut to 40 UTF-16 units (never inside a character).
  void setDiscussionName(const std::string& discussionId, const std::optional<std::string>& name,
                         OperationSuccessBlock success, ErrorBlock error);
  void createDiscussion(const std::string& name, const std::vector<std::string>& userIdList,
                        DiscussionBlock success, ErrorBlock error);
  // Add and remove answer with the discussion fetched afresh; quit with none.
  void addMemberToDiscussion(const std::string& discussionId,
                             const std::vector<std::string>& userIdList, DiscussionBlock success,
                             ErrorBlock error);
  void removeMemberFromDiscussion(const std::string& discussionId, const std::string& userId,
                                  DiscussionBlock success, ErrorBlock error);
  void quitDiscussion(const std::string& discussionId, DiscussionBlock success, ErrorBlock error);
  void setDiscussionInviteStatus(const std::string& discussionId, bool isOpen,
                                 OperationSuccessBlock success, ErrorBlock error);

  // The groups in batches of 300, each sent after the previous one was
  // acknowledged; success once after the last, the first failure ends it.
  // Every batch's groups stay in the local store; groups outside the list
  // are removed from it. An empty list succeeds at once.
  void syncGroups(const std::vector<KVGroupItem>& groups, OperationSuccessBlock success,
                  ErrorBlock error);
  // One call of at most `maxCount` groups (more: -1, nothing sent); the
  // local group rows become the list's.
  void syncGroupsWithMaxCount(int32_t maxCount, const std::vector<KVGroupItem>& groups,
                              OperationSuccessBlock success, ErrorBlock error);
  void joinGroup(const std::string& groupId, const std::optional<std::string>& groupName,
                 OperationSuccessBlock success, ErrorBlock error);
  void quitGroup(const std::string& groupId, OperationSuccessBlock success, ErrorBlock error);
  // The message count is limited to -1 .. 50.
  void joinChatRoom(const std::string& chatRoomId, int32_t messageCount,
                    OperationSuccessBlock success, ErrorBlock error);
  // Clears the room's local messages first, whatever the server answers.
  void quitChatRoom(const std::string& chatRoomId, OperationSuccessBlock success,
                    ErrorBlock error);

  // --- Local store (KVIMClient+Local.cpp) ------------------------------------
  // Synchronous reads and writes of the core's store on the caller's thread.
  // Invalid arguments never reach the core: the operation answers its
  // failure value (none, false or 0). A type list holds at most 300 types;
  // a longer one is refused the same way. They act only in the store of
  // the user named here (currentUserInfo; with nobody named, in whichever
  // is open): while another user's store is open (a connect for them has
  // opened it before their sign-in is told here) they read and change
  // nothing, answering as with the store closed (a read empty, a write
  // false, an insert -1).
  using ConversationList = std::vector<std::shared_ptr<KVConversation>>;
  using MessageList = std::vector<std::shared_ptr<KVMessage>>;

  // Pinned first, then newest first; empty when the store cannot be read;
  // none for an empty or too long type list.
  std::optional<ConversationList> getConversationList(const std::vector<uint64_t>& conversationTypes);
  std::shared_ptr<KVConversation> getConversation(uint64_t conversationType,
                                                  const std::string& targetId);
  bool removeConversation(uint64_t conversationType, const std::string& targetId);
  bool setConversationToTop(uint64_t conversationType, const std::string& targetId, bool isTop);
  // Outside chat rooms and customer service; -1 when the store is closed.
  int32_t getTotalUnreadCount();
  int32_t getUnreadCount(uint64_t conversationType, const std::string& targetId);
  int32_t getUnreadCount(const std::vector<uint64_t>& conversationTypes);
  // Newest first; messages whose stored content is no text are left out.
  std::optional<MessageList> getLatestMessages(uint64_t conversationType,
                                               const std::string& targetId, int32_t count);
  // Messages sent before `oldestMessageId` (-1: the newest).
  std::optional<MessageList> getHistoryMessages(uint64_t conversationType,
                                                const std::string& targetId,
                                                int64_t oldestMessageId, int32_t count);
  // Stores a message without sending it; its messageId says the outcome (0
  // not stored, -1 refused by the store, else the row id).
  std::shared_ptr<KVMessage> insertMessage(uint64_t conversationType, const std::string& targetId,
                                           const std::optional<std::string>& senderUserId,
                                           uint64_t sendStatus,
                                           const std::shared_ptr<KVMessageContent>& content);
  bool deleteMessages(const std::vector<int64_t>& messageIds);
  // Posts "KNotificationclearTheConversationMessages" after a successful
  // clear.
  bool clearMessages(uint64_t conversationType, const std::string& targetId);
  bool clearMessagesUnreadStatus(uint64_t conversationType, const std::string& targetId);
  bool clearConversations(const std::vector<uint64_t>& conversationTypes);
  bool setMessageExtra(int64_t messageId, const std::optional<std::string>& value);
  bool setMessageReceivedStatus(int64_t messageId, uint64_t receivedStatus);
  bool setMessageSentStatus(int64_t messageId, uint64_t sentStatus);
  // None for no draft and for an empty one.
  std::optional<std::string> getTextMessageDraft(uint64_t conversationType,
                                                 const std::string& targetId);
  bool saveTextMessageDraft(uint64_t conversationType, const std::string& targetId,
                            const std::optional<std::string>& content);
  bool clearTextMessageDraft(uint64_t conversationType, const std::string& targetId);
  int64_t getMessageSendTime(int64_t messageId);
  // A core text as a string (UTF-8; none for a buffer without data).
  static std::optional<std::string> convertDataBuffer(const KovoCloud::CDataBuffer& buffer);
  // The server's profile of a user, answered on the core's thread.
  void getUserInfo(const std::string& userId,
                   std::function<void(const std::shared_ptr<KVUserInfo>& user)> success,
                   ErrorBlock error);

  // --- Settings (KVIMClient+Settings.cpp) --------------------------------------
  // Server-side settings and services. Callbacks run on the core's thread,
  // or before the call returns for an at-once refusal (30001, 33001, 33003)
  // and a locally answered notification status. Missing ids: no callback at
  // all.
  using StatusBlock = std::function<void(int32_t status)>;

  // 1 notify, 0 do not disturb. A stored value answers before this returns;
  // otherwise the server is asked.
  void getConversationNotificationStatus(uint64_t conversationType, const std::string& targetId,
                                         StatusBlock success, ErrorBlock error);
  void setConversationNotificationStatus(uint64_t conversationType, const std::string& targetId,
                                         bool isBlocked, StatusBlock success, ErrorBlock error);
  void addToBlacklist(const std::string& userId, OperationSuccessBlock success, ErrorBlock error);
  void removeFromBlacklist(const std::string& userId, OperationSuccessBlock success,
                           ErrorBlock error);
  // 101 listed, 0 not.
  void getBlacklistStatus(const std::string& userId, StatusBlock success, ErrorBlock error);
  // None for an empty blacklist.
  void getBlacklist(std::function<void(const std::optional<std::vector<std::string>>& userIds)> success,
                    ErrorBlock error);
  // The core checks the start time ("HH:mm:ss") and span (1 to 1439).
  void setConversationNotificationQuietHours(const std::optional<std::string>& startTime,
                                             int32_t spanMins, OperationSuccessBlock success,
                                             ErrorBlock error);
  void removeConversationNotificationQuietHours(OperationSuccessBlock success, ErrorBlock error);
  // An empty start time and 0 when no quiet hours are set.
  void getNotificationQuietHours(
      std::function<void(const std::optional<std::string>& startTime, int32_t spanMins)> success,
      ErrorBlock error);
  // None when the server keeps no data; an answer that is no JSON object is
  // an error (-1).
  void getUserData(std::function<void(const std::shared_ptr<KVUserData>& userData)> success,
                   ErrorBlock error);
  void syncUserData(const std::shared_ptr<KVUserData>& userData, OperationSuccessBlock success,
                    ErrorBlock error);
  // Uploads the user's details under `name` and answers the page token.
  void uploadUserInfoWithName(const std::optional<std::string>& name,
                              const std::optional<std::string>& data,
                              std::function<void(const std::string& token)> success,
                              std::function<void(KVErrorCode code, const std::string& text)> error);
  // Messages from the server's history before `recordTime` (ms), not
  // stored. 33007 for any failure of the request.
  void getRemoteHistoryMessages(uint64_t conversationType,
                                const std::optional<std::string>& targetId, int64_t recordTime,
                                int32_t count, std::function<void(const MessageList& messages)> success,
                                ErrorBlock error);
  // The hand-shake and suspend signals of a customer-service chat, sent
  // (not stored) as conversation type 5.
  void joinCustomerServiceChat(const std::string& customerServiceId,
                               OperationSuccessBlock success, ErrorBlock error);
  void quitCustomerServiceChat(const std::string& customerServiceId,
                               OperationSuccessBlock success, ErrorBlock error);
  // Whether read receipts are on for the conversation type.
  bool getConversationMessageReceiptStatus(uint64_t conversationType);
  // Sends a read receipt for the conversation's messages up to `time` (ms);
  // the store marks them read by the peer, or keeps the receipt pending
  // when the send fails; both in the store of the user it was sent as
  // (within a user's call, that user: refused while another user, or
  // nobody, is named, it sends and changes nothing).
  void sendReceiptMessage(uint64_t conversationType, const std::string& targetId, int64_t time);
  // The voice converter's two operations.
  std::optional<std::vector<uint8_t>> dcodeAMRToWAVE(const std::vector<uint8_t>& amr);
  std::optional<std::vector<uint8_t>> ecodeWAVEToAMR(const std::vector<uint8_t>& wave,
                                                     int32_t channel, int32_t nBitsPerSample);

  // --- Push payloads and usage statistics (KVIMClient+Push.cpp) ----------------
  // Keys of the launch options: the remote notification's payload, and the
  // local notification (an object whose "userInfo" is its user information).
  static const char* const kLaunchOptionsRemoteNotificationKey;
  static const char* const kLaunchOptionsLocalNotificationKey;

  // The app's extra data ("kv" > "ext") of a payload from a system ("SYS")
  // or push-service ("PH") conversation; none otherwise.
  std::optional<kovo::Json> getPushExtraFromRemoteNotification(const kovo::Json& payload);
  std::optional<kovo::Json> getPushExtraFromLaunchOptions(const kovo::Json& launchOptions);
  // Tell the usage-statistics reporter that such a notification was opened.
  void recordRemoteNotificationEvent(const kovo::Json& payload);
  void recordLocalNotificationEvent(const kovo::LocalNotification* notification);
  // The local notification first, then the remote one.
  void recordLaunchOptionsEvent(const kovo::Json& launchOptions);
  // Forwards to the usage-statistics reporter.
  void recordEvent(const std::string& key, int32_t count);
  void recordEvent(const std::string& key, int32_t count, double sum);
  void recordEventSegmentation(const std::string& key, const kovo::Json& segmentation,
                               int32_t count);
  void recordEventSegmentation(const std::string& key, const kovo::Json& segmentation,
                               int32_t count, double sum);
  void recordLocation(double latitude, double longitude);
  void recordUserDetails(const kovo::Json& userDetails);

  // --- Public-service accounts (KVIMClient+PublicService.cpp) ------------------
  using PublicServiceList = std::vector<std::shared_ptr<KVPublicServiceProfile>>;
  using PublicServiceListBlock = std::function<void(const PublicServiceList& profiles)>;

  // Searches all accounts; every failure, the server's included, answers
  // the error callback once.
  void searchPublicService(int32_t searchType, const std::optional<std::string>& searchKey,
                           PublicServiceListBlock success, ErrorBlock error);
  // App public services for type 7, public services for 8, all otherwise.
  void searchPublicServiceByType(uint64_t conversationType, int32_t searchType,
                                 const std::optional<std::string>& searchKey,
                                 PublicServiceListBlock success, ErrorBlock error);
  // The core stores the account (or removes it with its conversation).
  void subscribePublicService(uint64_t conversationType,
                              const std::optional<std::string>& publicServiceId,
                              OperationSuccessBlock success, ErrorBlock error);
  void unsubscribePublicService(uint64_t conversationType,
                                const std::optional<std::string>& publicServiceId,
                                OperationSuccessBlock success, ErrorBlock error);
  // A stored (subscribed) account's profile; none when it is not stored.
  std::shared_ptr<KVPublicServiceProfile> getPublicServiceProfile(
      uint64_t conversationType, const std::optional<std::string>& publicServiceId);
  // The same, answered before this returns: onError(0) when not stored.
  void getPublicServiceProfile(
      const std::optional<std::string>& publicServiceId, uint64_t conversationType,
      std::function<void(const std::shared_ptr<KVPublicServiceProfile>& profile)> onSuccess,
      ErrorBlock onError);
  // The stored accounts (empty when none); none when the store cannot be read.
  std::optional<PublicServiceList> getPublicServiceList();
  // A new page controller for `url`, not kept here. With `account`, the
  // page's token requests ask for consent for that account.
  std::shared_ptr<KVPublicServiceWebViewController> getPublicServiceWebViewController(
      const std::string& url, std::shared_ptr<const KVPublicServiceProfile> account = nullptr);

  // --- Properties --------------------------------------------------------------
  std::shared_ptr<KVUserInfo> currentUserInfo() const;
  // The application's word for who is signed in: the signed-in user with a
  // name and portrait, as a rule. Also the user whose end is told next,
  // whose messages are handed on, and as whom the application's calls act.
  // Naming another id than the signed-in user's makes the library act as
  // that other user: store calls act only in their store (while the
  // signed-in user's is open, they read and change nothing), requests and
  // sends are refused with 30001 (nothing goes out), and the signed-in
  // user's messages are not handed on; until the signed-in user is named
  // again, here or by a login's answer.
  void setCurrentUserInfo(std::shared_ptr<KVUserInfo> user);
  std::shared_ptr<KVPublicServiceDataSource> publicServiceDataSource() const;
  void setPublicServiceDataSource(std::shared_ptr<KVPublicServiceDataSource> dataSource);
  // 1 in the foreground, 0 in the background (and before init).
  uint64_t sdkRunningMode() const { return sdkRunningMode_.load(); }
  std::shared_ptr<KVWatchKitStatusDelegate> watchKitStatusDelegate() const;
  void setWatchKitStatusDelegate(std::shared_ptr<KVWatchKitStatusDelegate> delegate);
  std::optional<std::string> currentToken() const;
  std::string deviceId() const;

  // The adapters handed to the core and to location sharing; they live as
  // long as the facade.
  KVReceiveMessageListener& kvListener() const { return *kvListener_; }
  KVConnectAckListener& kvConnectAckListener() const { return *kvConnectAckListener_; }
  KVConnectionStatusChangeListener& connectionStatusListener();

  // The serial queues of the facade's operations.
  const kovo::DispatchQueue& sendMessageQueue() const { return sendQueue_; }
  const kovo::DispatchQueue& reconnectQueue() const { return reconnectQueue_; }
  const kovo::DispatchQueue& discussionQueue() const { return discussionQueue_; }

  ~KVIMClient();
  KVIMClient(const KVIMClient&) = delete;
  KVIMClient& operator=(const KVIMClient&) = delete;

 private:
  friend class KVConnectAckListener;
  friend class KVConnectionStatusChangeListener;
  friend class KVReceiveMessageListener;

  KVIMClient();

  // Telling the delegates (outside the lock).
  std::shared_ptr<KVConnectionStatusChangeDelegate> statusDelegate() const;
  // Commits `status` (KVStatusTeller) and tells it; `report`: a network
  // change's reachability, which is not the last status and leaves an owed
  // "signed out" owed.
  void tellStatus(int64_t status, bool report = false);
  // Tells `status`, committed already, to `delegate`, and then "signed
  // out" when a sign-out owes it and no other tell is under way.
  void tellCommitted(const std::shared_ptr<KVConnectionStatusChangeDelegate>& delegate,
                     int64_t status);
  // A refused connect tells the status, which stays: committed in order
  // with sign-outs. A sign-out's status is told once: as the "signed out"
  // it owes, or not again while it is the last word.
  void tellKeptStatus();
  // Tells the "signed out" a sign-out owes (KVStatusTeller), on the main
  // thread, while it is still owed, the status is still "signed out", no
  // sign-out is under way (the last to end tells it then) and no tell is
  // under way (the tell that ends last tells it then).
  void tellOwedSignOut();
  // Tells `delegate` (when there is one); what it throws is logged only.
  static void tellStatusTo(const std::shared_ptr<KVConnectionStatusChangeDelegate>& delegate,
                           int64_t status);
  void notifyWatchKitStatus() const;

  // Continuations on the main queue (KVIMClient.cpp, KVIMClient+Reconnect.cpp).
  // Moves the status to "connecting" from `seen` (the status as read
  // last), re-reading it should it have changed meanwhile; false, with
  // nothing changed, when a connect already runs or the status is one of
  // `refused`. `seen` ends as the status last read: on success, the one
  // replaced.
  bool beginConnecting(int64_t& seen, std::initializer_list<int64_t> refused = {}) {
    return moveStatus(seen, ConnectionStatus_Connecting, refused);
  }
  // Moves the status from `seen` to `to` in the same way: never from one
  // of `refused`, nor while a connect runs unless `whileConnecting`.
  bool moveStatus(int64_t& seen, int64_t to, std::initializer_list<int64_t> refused = {},
                  bool whileConnecting = false);
  // The core's answer to login number `login` (KVConnectAckListener, on
  // the core's thread or inside ConnectTo): its place on the user line is
  // taken now, before the messages the login brings are delivered. On the
  // line, the user it names and their sign-in are told
  // (takeLoginOnTheLine, signInOnTheLine); the main queue then does the
  // rest (handleConnectAck).
  void answerLogin(uint64_t login, int32_t status, std::optional<std::string> userId);
  void takeLoginOnTheLine(uint64_t login, int32_t status, const std::optional<std::string>& userId);
  void signInOnTheLine(uint64_t login, const std::optional<std::string>& userId);
  // The status, the retry and the connect's blocks of login `login`'s
  // answer; nothing when a later connect or a sign-out came after it.
  void handleConnectAck(uint64_t login, int32_t status, const std::optional<std::string>& userId);
  // A status the core told (KVConnectionStatusChangeListener, on the core's
  // thread), handled on the main queue (handleConnectionException) after
  // every login's answer the core gave before it: behind an answer still
  // waiting on the user line, it waits there too, so that a drop or a kick
  // heard as a sign-in waits is not lost under its "connected". It stands
  // for the login whose connection it was about (`login`, the one whose
  // ConnectTo was made last as it was heard): once a later login or a
  // sign-out has begun, it is handled as nothing.
  void hearConnectionException(int32_t code);
  void handleConnectionException(int32_t code, uint64_t login);

  // Application phases and reachability (KVIMClient+Reconnect.cpp).
  void observeNotifications();
  void handleAppSuspend();
  void delaySuspend();
  void delayEndBackgroundTask();
  void handleAppResume();
  void networkChanged(const kovo::Notification& notification);
  void endBackgroundTask();

  // Timed retry (KVIMClient+Reconnect.cpp).
  void startRetry();
  void stopRetry();
  void reconnect();
  void reconnect(SuccessBlock success, ErrorBlock error);
  void connectTimerExpired();
  void clearConnectTimer();
  // Forgets the timer in the slot (a field under mutex_) and invalidates it
  // outside the lock.
  void cancelTimer(std::shared_ptr<kovo::Timer>& slot);
  void stopAllTimers();

  // Location sharing's place in the start (KVIMClient+Location.cpp).
  void startLocationSharing();
  void configureLocationSharing(const KVNaviDataInfo& naviData);

  // A hold on the told user's term (holdTermUntilSwitch), released once:
  // by the switch step it is handed over to, or as it goes.
  class TermHold {
   public:
    TermHold() noexcept : client_(nullptr) {}
    explicit TermHold(KVIMClient* client) : client_(client) {}
    TermHold(TermHold&& other) noexcept : client_(std::exchange(other.client_, nullptr)) {}
    TermHold& operator=(TermHold&&) = delete;
    ~TermHold() {
      if (client_ != nullptr) client_->releaseTermHold();
    }
    // The switch step releases it from now on: whether there was one.
    bool handOver() { return std::exchange(client_, nullptr) != nullptr; }

   private:
    KVIMClient* client_;
  };
  // The one place where a user's state ends (KVIMClient+User.cpp): the
  // two steps below, one after the other; `next` is the current user from
  // then on. With nobody current, nothing ends. `hold` goes to the switch
  // this posts.
  void endCurrentUser(std::shared_ptr<KVUserInfo> next, uint64_t login, TermHold hold = {});
  // A connect with `next`'s stored login has begun: unless `next` is the
  // user made current already (or, with nobody current, the one told), the
  // term of whoever is current or told ends now (currentUserTerm answers 0
  // and none of their messages is handed on) until the line tells the
  // switch, or the hold goes unused.
  TermHold holdTermUntilSwitch(const std::string& next);
  void releaseTermHold();
  // Quits the current user's location shares on their own connection.
  void quitSharesOfCurrentUser();
  // Posts `step` to the user line, to run on this facade while it lives.
  void postToLine(std::function<void(KVIMClient&)> step, bool offMain = false);
  // Runs the line on the main queue (from a core's thread, which must not
  // run the application's code itself).
  void runLineOnMain();
  // Makes `next` the current user and tells it on the user line; for the
  // connect of login `login` (0: a sign-out), only while its sign-in
  // stands: nothing changes once a sign-out or a later connect has begun
  // (a reconnect carrying it on changes nothing).
  void replaceCurrentUser(std::shared_ptr<KVUserInfo> next, uint64_t login = 0,
                          TermHold hold = {});
  // On the user line: `next` is the user the application is told of from
  // here on; another than the one told before ends that one (posts
  // kCurrentUserEndedNotification). `endsSignOut`: this tells the end of a
  // sign-out (none next); `endsHold`: the switch a term hold waits for.
  void switchToldUser(std::shared_ptr<KVUserInfo> next, bool endsSignOut = false,
                      bool endsHold = false);
  // A message the core delivered for `userId` (on its delivery thread):
  // handed on, on the user line, while that user is the one told of and
  // their term goes on; one with no user known (an empty id) always.
  void handOnAs(const std::string& userId, std::shared_ptr<KVMessage> message, int32_t left);
  bool isToldUser(const std::string& userId) const;
  // Posts kCurrentUserEndedNotification for `ended` (none: nothing).
  static void postUserEnded(const std::shared_ptr<KVUserInfo>& ended);
  // Posts `name` with userInfo {"userId": `userId`, or null}; what an
  // observer throws is logged only.
  static void postAboutUser(const char* name, const std::optional<std::string>& userId);
  // Sign-out: status 12, the shares quit, the core's Disconnect, the token
  // cleared, then the user replaced by none and the end posted.
  void signOut(const char* operation, int32_t code);
  // The same user signs in again with the push device now kept: the old
  // device signs out when connected, and a reconnect follows. Nothing
  // while a login is under way (its answer calls this should it have
  // connected with an earlier device), or once signed out or kicked.
  void reloginWithNewDevice();
  // Returns once the sends queued so far have reached the core (bounded).
  void waitForQueuedSends();

  const std::unique_ptr<KVReceiveMessageListener> kvListener_;
  // Made once, right after the facade (it needs the facade's weak reference).
  std::unique_ptr<KVConnectAckListener> kvConnectAckListener_;
  const kovo::DispatchQueue sendQueue_;
  const kovo::DispatchQueue reconnectQueue_;
  const kovo::DispatchQueue discussionQueue_;

  std::atomic<int64_t> lastStatus_{ConnectionStatus_Unconnected};
  // What the status delegate was told last, and what a sign-out owes it.
  KVStatusTeller teller_;
  // Logins' answers posted to the user line whose step has not run yet.
  std::atomic<int> answersOnLine_{0};
  std::atomic<uint64_t> sdkRunningMode_{0};
  // Sign-outs between their status and their token cleared.
  std::atomic<int> signingOut_{0};
  // Sign-outs begun so far.
  std::atomic<uint64_t> signOuts_{0};
  const std::shared_ptr<KVUserLine> userLine_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::shared_ptr<KVUserInfo> currentUserInfo_;
  // The user the application was last told of on the user line (none:
  // nobody yet, or signed out); only the line changes it.
  std::shared_ptr<KVUserInfo> toldUser_;
  // The told user's term (currentUserTerm): its number, one more at every
  // end told; and the sign-outs begun whose end the line has not told yet,
  // which end every term until then (also one the line begins meanwhile,
  // for another user's stored login switched to before the sign-out).
  uint64_t term_ = 1;
  int signOutsUntold_ = 0;
  // Connects with another user's stored login begun whose switch the line
  // has not told yet: they end every term until then, as sign-outs do.
  int switchesUntold_ = 0;
  std::shared_ptr<KVPublicServiceDataSource> publicServiceDataSource_;
  std::shared_ptr<KVWatchKitStatusDelegate> watchKitStatusDelegate_;
  std::optional<std::string> currentToken_;
  std::string deviceId_;
  std::weak_ptr<KVConnectionStatusChangeDelegate> statusDelegate_;
  std::unique_ptr<KVConnectionStatusChangeListener> statusListener_;
  std::unique_ptr<KVEnvironmentChangeNotifyListener> environmentListener_;
  std::unique_ptr<KVNaviDataListener> naviDataListener_;
  std::shared_ptr<kovo::Reachability> reachability_;
  std::vector<kovo::NotificationCenter::Token> observations_;
  // Reconnection state.
  std::shared_ptr<kovo::Timer> retryTimer_;
  int32_t retryIndex_ = 0;
  std::shared_ptr<kovo::Timer> connectTimer_;
  std::shared_ptr<kovo::Timer> suspendTimer_;
  std::shared_ptr<kovo::Timer> endBackgroundTimer_;
  kovo::Application::BackgroundTaskIdentifier backgroundTask_ = kovo::Application::kInvalidBackgroundTask;
  bool suspended_ = false;
};
