#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/client/CHeldSends.h"
#include "core/client/CMessageDelivery.h"
#include "core/client/CMessageStoring.h"
#include "core/client/CRedeliveryMemory.h"
#include "core/client/CSendResults.h"
#include "core/transport/KvMutex.h"

namespace KovoCloud {

class AccountListener;
class BizAckListener;
class BlacklistInfoListener;
class CChatMessageCommand;
class CEnviormentChangeNotifyCallback;
class CreateDiscussionListener;
class DiscussionInfoListener;
class HistoryMessageListener;
class ImageListener;
class PushSettingListener;
class TokenListener;
class UserInfoListener;
struct CGroupRecord;
class CProtoEnv;
class CProtoMessage;
class CWork;
class ConnectAckListener;
class EnvironmentChangeNotifyListener;
class ExceptionListener;
class ICallback;
class MessageListener;
class NaviDataListener;
class PublishAckListener;
struct CMessageRecord;

// The one client object of the messaging core: identity and paths, the
// signed-in user, the channel, the client library's listeners, the
// registered content types, the state of message pulls and the worker thread.
//
// Thread contract: Init and the setters run on the caller's thread; the
// transport's callbacks, command answers and everything they reach on the
// channel's work thread, except that received messages (pushed or pulled)
// are stored, acknowledged and queued on the storing thread
// (CMessageStoring), as are send results, written and heard there
// (WriteSendResult); the worker loop on the worker thread; the message
// listener on the delivery thread (CMessageDelivery), which also ends each
// pull. Every field shared between these threads is an atomic or sits under
// state_mutex_; no listener is called while state_mutex_ is held.
//
// Made once per process and never destroyed there; the destructor exists for
// tests (it writes and answers the send results queued, stops the
// deliveries and the worker and forgets the process-wide pointer).
class KCloudClient {
 public:
  KCloudClient();
  ~KCloudClient();
  KCloudClient(const KCloudClient&) = delete;
  KCloudClient& operator=(const KCloudClient&) = delete;

  // The client that Init made process-wide; null before.
  static KCloudClient* GetInstance();

  // Upgrades every stored user database, keeps the texts, becomes the
  // process-wide client, installs the transport's callbacks, registers the
  // body schema (a failure is only logged) and starts the worker. False,
  // with nothing changed, when a text is null or longer than its limit.
  bool Init(const char* appKey, const char* appName, const char* deviceId, const char* localPath,
            const char* documentsPath);
  void DatabaseUpgrade(const char* appKey, const char* documentsPath);

  void SetMessageListener(MessageListener* listener) { messageListener_ = listener; }
  void SetExceptionListener(ExceptionListener* listener) { exceptionListener_ = listener; }
  void SetNaviDataListener(NaviDataListener* listener) { naviListener_ = listener; }
  // False for null or an over-long id (kept unchanged).
  bool SetDeviceId(const char* deviceId);
  void SetDeviceInfo(const char* manufacturer, const char* model, const char* osVersion,
                     const char* network, const char* carrier);

  bool IsConnected() const { return connected_; }
  // Whether a message sent for its user now goes out or waits for a login
  // under way (a reconnect's, say) rather than being refused at once.
  bool IsConnectedOrSigningIn() const { return connected_ || held_.LoginPending(); }
  // Row `messageId` of `userId`'s store was just saved sending, and its
  // send is to come: no reset marks it failed before then (for as long as
  // a login may take).
  void ExpectSend(const std::string& userId, int64_t messageId) {
    held_.ExpectSend(userId, messageId);
  }
  int64_t GetTimeDelta() const { return timeDelta_; }
  void SetTimeDelta(int64_t delta) { timeDelta_ = delta; }
  bool AccountsLoaded() const { return accountsLoaded_; }
  void SetAccountsLoaded(bool loaded) { accountsLoaded_ = loaded; }
  void OnNaviData(const char* xml);

  bool StartWorker();
  // Seam for tests: with false, Init starts no worker and the test calls
  // WorkerTick itself. Production never calls it.
  static void SetWorkerEnabledForTesting(bool enabled);
  // One pass of the worker: a forced pull when connected and more than 180
  // seconds passed since the last pull started; the sends that have
  // waited for a login as long as one may take are refused. The worker
  // runs it every second, and when the oldest waiting send's time is up.
  void WorkerTick();
  // Seam for tests: with false, Init starts no storing and no delivery
  // thread: received messages and send results are stored and reach their
  // listeners on the thread that received them, before the call that
  // received them returns, unless another thread is storing then (it stores
  // them too) or the call comes from a listener (they follow once it
  // returns). Production never calls it.
  static void SetDeliveryThreadEnabledForTesting(bool enabled);

  // --- Connection ----------------------------------------------------------
  // Starts a connect; the listener hears the result once. A null or
  // over-long token is refused at once with 33003, and every connect once
  // the client is going with 33001. Connects reach the transport one at a
  // time (the turn), so that the channel recorded is the one the transport
  // keeps: a connect made on another thread meanwhile waits until this one
  // has its channel (a second or so when a signed-in channel is replaced).
  // A result the transport gives inside its call, on this thread, is told
  // (listener, held sends) only after that, outside the turn. A connect
  // with the token in force (a reconnect) keeps the user and the channel
  // until its login is answered; another token sets both aside at once.
  void Connect(const char* token, ConnectAckListener* listener);
  bool FindUserByToken(const char* token, std::string* userId);
  // For taking a connect's result (ConnectCallback): returns once a connect
  // in progress on another thread has recorded the channel it made
  // (bounded; the result may arrive on the channel's thread before, and
  // requests sent on it need the channel), holding off the start of any
  // other connect until the returned lock is released. `*current` tells
  // whether the result is the current connect's: false when `answering`,
  // the channel whose thread reports it (null for any other thread), is not
  // the client's channel (a later connect replaced it, or a disconnect
  // ended it). `*signIn` names the sign-in the result belongs to, and
  // `*ends` the connection ends told before it, for CountConnectedIfStill
  // and SignInStands.
  // `*insideConnect`: the result is given inside the transport's call of a
  // connect on this thread (see AfterConnect).
  std::unique_lock<std::mutex> HoldForConnectResult(const CWork* answering, bool* current,
                                                    uint64_t* signIn, uint64_t* ends,
                                                    bool* insideConnect);
  // For a result given inside the transport's call of a connect on this
  // thread: `finish` (what reaches the application's code) runs once that
  // connect has recorded its channel and given the turn back, before it
  // returns; a listener may wait for a connect on another thread.
  void AfterConnect(std::function<void()> finish);
  // Counts the client connected after a successful connect result, before
  // its listener hears it, unless a connect or disconnect came after
  // `signIn`, or the connection's end was told since `ends` (a channel given
  // again that dropped meanwhile): false then, and nothing changes.
  bool CountConnectedIfStill(uint64_t signIn, uint64_t ends);
  // After the listener of that success has heard it: whether the sign-in
  // still stands, no connect or disconnect having come after `signIn`, nor
  // an end of the connection told since `ends` (before the success was, or
  // while it was). In the second case alone, `*endedSince` is the code of
  // the last end told (else 0): the listener may have heard it before the
  // success, and hears it again (RetellEnd) so that the end stands over it.
  bool SignInStands(uint64_t signIn, uint64_t ends, int32_t* endedSince);
  // Tells the exception listener the end `code` of the client's connection
  // once more.
  void RetellEnd(int32_t code);
  // Makes the user's folders and opens the user's store; false when the id
  // is not a safe folder name, a folder is too long or cannot be made, or
  // the store does not open.
  bool SetUserId(const std::string& userId);
  // Ends the connection (the channel destroyed with `code`; offline) and
  // refuses the sends held for a login still unanswered (AttachSender).
  // Signing out (kSignOutReason) also ends the deliveries of what was
  // stored so far (CMessageDelivery).
  void Disconnect(int32_t code);
  // Disconnect for a re-login of the same user (a new push device token):
  // all of it, kSignOutReason included (the server hears this device sign
  // out), except that the user stays the user of the deliveries, so what
  // is stored keeps reaching the listener, and that the sends waiting, and
  // those made from now on, wait for the next login (as for a login under
  // way, at most CHeldSends::kWaitMs) instead of being refused. The next
  // login's SetUserId keeps the deliveries going for the same user and
  // ends them for another.
  void DisconnectForRelogin(int32_t code);
  void SetConnected(bool connected);
  // A status the transport tells, on the thread of the channel it is about
  // (or any thread, for the client's own): what a channel that a later
  // connect or a disconnect has set aside still tells is ignored, so that a
  // late drop of an old connection neither marks a new login offline nor
  // reaches the listener. The codes that mean the connection is gone mark
  // the client offline before the listener hears them.
  void OnException(int32_t code, const char* text);
  void OnConnectFailed(int32_t code);
  void EnvironmentChangeNotify(int32_t code, const char* data, int32_t length,
                               EnvironmentChangeNotifyListener* listener);
  void DownloadAccounts();

  // --- Incoming publishes and pulls ----------------------------------------
  enum class SaveOutcome { kNotStored, kStored, kDuplicate, kFailed };

  // A received PUBLISH. Handled on the storing thread (CMessageStoring), in
  // the order received: stored first, then acknowledged through `receipt`,
  // then delivered; one that cannot be stored is neither acknowledged nor
  // delivered. `redelivered` is the packet's DUP flag: a redelivery of a
  // publish stored earlier whose PUBACK did not go out is acknowledged
  // only (CRedeliveryMemory). A message that comes on a channel another
  // login or a disconnect has set aside is neither stored nor acknowledged
  // (PublishUser), and holds the pull position until a pull has brought it
  // (TakesPublishOf).
  // With `gathered` set the publish waits for the end of its read pass
  // (OnReceivePass) and is stored with the others of that pass.
  void OnNotify(CWork* channel, const char* topic, const char* targetId, int32_t qos,
                bool redelivered, const unsigned char* payload, uint64_t length,
                PublishReceipt receipt = {}, bool gathered = false);
  // The end of a read pass that brought publishes: store them now.
  void OnReceivePass();
  // A pull answer (DownStreamMessages) of a pull made for `userId` (the
  // command's user, CCommand), stored on the storing thread in one
  // transaction with the new pull position (when `movesPosition`) into that
  // user's store only, then queued for paced delivery while `wanted` holds
  // (empty: always), in the delivery session of that user's messages when
  // they are stored: heard unless another user signs in, or the user signs
  // out, after that (CMessageDelivery). `done` runs after the last
  // delivery, `failed` when nothing could be stored, and also when the
  // store open by then is another user's, or none: nothing of the answer is
  // stored and no position moves, so that user's next pull asks for it
  // again.
  struct PulledAnswer {
    std::vector<uint8_t> bytes;
    bool movesPosition = false;
    // The pull's number (SyncMessage); 0 for an answer of no such pull.
    uint64_t pull = 0;
    std::function<bool()> wanted;
    std::function<void()> done;
    std::function<void()> failed;
  };
  void StorePulledAnswer(const std::string& userId, PulledAnswer answer);
  // Records the result of a send by `userId` on its row `messageId` (0:
  // none) of that user's store with `write` (true when it is on the row;
  // empty when there is nothing to keep), then calls `answer`. Both run on
  // the storing thread (CMessageStoring), behind everything queued there
  // before, so results are heard one at a time, in the order given, and
  // never before a message received earlier is stored; the caller never
  // waits, and a result made inside `answer` only joins the queue. What
  // `answer` throws goes no further. A write that fails with the rest of
  // its batch runs again on its own; one that fails again, or finds another
  // user's store open, is kept and written once that user's store takes
  // writes (CSendResults), and `answer` runs all the same. Until the result
  // is on its row, a reset of sending rows leaves that row alone.
  // Destroying the client still writes and answers every result queued by
  // then.
  void WriteSendResult(const std::string& userId, int64_t messageId,
                       std::function<bool()> write, std::function<void()> answer);
  // Nothing received waits to be stored.
  bool StoringIdle() const { return storing_.Idle(); }
  // Stores one received message of `userId` (whose store the caller's
  // transaction has found open) and fills the record (messageId -1 when it
  // was a duplicate or could not be saved). A pushed message (QoS 1) that
  // carries the pull position moves it in the store, unless it is held for
  // a pull (a declined publish, a login: HoldPositionForNextPull);
  // *movedPosition (when given) then turns true, and the caller sets the
  // last pull time once the transaction has committed. A position that
  // cannot be written fails the message.
  SaveOutcome HandleDownStreamMessage(const std::string& userId, const CProtoMessage& message,
                                      CMessageRecord* record, int32_t qos,
                                      bool* movedPosition = nullptr);
  // Hands one record of `userId`'s to the message listener at once (on the
  // delivery thread), connected or not; nothing when no listener is set.
  void OnMessage(const CMessageRecord* record, int32_t left, const std::string& userId);
  // Queues stored messages for OnMessage, after everything queued before.
  void QueueDelivery(CMessageDelivery::Batch batch);
  // Queues one pushed message (nothing to come after it).
  void QueueDelivery(std::unique_ptr<CMessageRecord> record, uint64_t session);
  // Nothing queued for the listener and nothing being delivered.
  bool DeliveriesIdle() const { return delivery_.Idle(); }
  // Starts a pull unless one runs (`force`: whether or not one runs).
  void SyncMessage(bool force);
  // Pull number `pull` (SyncMessage) has ended: no pull runs any more,
  // then with `next` the notifications that waited for it are pulled
  // (PullPending); nothing at all when a newer pull has started since.
  void EndPull(uint64_t pull, bool next);
  // While connected and no pull runs, starts one pull for all pending
  // notifications later than the position (the earlier ones are dropped):
  // it covers them all, so they stop waiting as it starts; offline, they
  // wait for the next login's forced pull.
  void PullPending();
  // The oldest pending notification time, 0 when there is none.
  int64_t PopPendingTime();
  void AddChatCommand(CChatMessageCommand* command);
  // Cancels the listed chat-room pulls and every chat-room delivery queued
  // so far (see GetChatPullEpoch).
  void CancelChatCommand();
  void CancelChatCommand(CChatMessageCommand* command);
  void AddRelation(const char* targetId, int32_t category);

  // --- Commands ------------------------------------------------------------
  bool RegisterMessageType(const char* objectName, int32_t flags);
  // The flags registered for the name; 0 (and *registered false) when none.
  int32_t GetTypeFlags(const std::string& objectName, bool* registered = nullptr) const;
  // With `senderUserId` (the user the message was made for), sent only as
  // that user (CMessageCommand, AttachSender): decided by the answer of a
  // login still unanswered, refused with 30001 when another user, or none,
  // is signed in. Without it, the same holds for the user whose store is
  // open (it holds the row); with no store open, it goes out as whoever is
  // signed in. Sends go out in the order made: while another thread
  // lets the sends that waited for a login go, this call waits for it to
  // finish (at most CHeldSends::kWaitMs, and no longer than those sends
  // take: milliseconds).
  void SendMessage(const char* targetId, int32_t category, int32_t transferType,
                   const char* objectName, const char* content, const char* pushText,
                   const char* appData, int64_t messageId, PublishAckListener* listener,
                   const char* senderUserId = nullptr);

  // Posting methods of the server operations (defined in
  // KCloudClientPosting.cpp): each makes its command, attaches it, hands it
  // its argument record and sends it. The function interface has already
  // refused bad arguments; the listener may hear the result before return.
  void GetUserInfo(const char* userId, UserInfoListener* listener);
  void GetDiscussionInfo(const char* discussionId, int32_t category,
                         DiscussionInfoListener* listener);
  void CreateInviteDiscussion(const char* name, const CGroupRecord* userIds, int32_t count,
                              CreateDiscussionListener* listener);
  void InviteMemberToDiscussion(const char* discussionId, const CGroupRecord* userIds,
                                int32_t count, PublishAckListener* listener);
  void QuitDiscussion(const char* discussionId, PublishAckListener* listener);
  void RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                  PublishAckListener* listener);
  void RenameDiscussion(const char* discussionId, const char* name, PublishAckListener* listener);
  void SetInviteStatus(const char* discussionId, int32_t status, PublishAckListener* listener);
  void AddToBlacklist(const char* userId, PublishAckListener* listener);
  void RemoveFromBlacklist(const char* userId, PublishAckListener* listener);
  void GetBlacklistStatus(const char* userId, BizAckListener* listener);
  void GetBlacklist(BlacklistInfoListener* listener);
  void SetBlockPush(const char* targetId, int32_t category, bool block, BizAckListener* listener);
  void GetBlockPush(const char* targetId, int32_t category, BizAckListener* listener);
  void SyncGroups(const CGroupRecord* groups, int32_t count, PublishAckListener* listener);
  void SyncGroupsBatch(const CGroupRecord* groups, int32_t count, const CGroupRecord* keep,
                       int32_t keepCount, PublishAckListener* listener);
  void JoinGroup(const CGroupRecord& group, PublishAckListener* listener);
  void QuitGroup(const CGroupRecord& group, PublishAckListener* listener);
  void JoinChatRoom(const char* chatRoomId, int32_t category, int32_t messageCount,
                    PublishAckListener* listener);
  void QuitChatRoom(const char* chatRoomId, int32_t category, PublishAckListener* listener);
  void AddPushSetting(const char* startTime, int32_t minutes, PublishAckListener* listener);
  void RemovePushSetting(PublishAckListener* listener);
  void QueryPushSetting(PushSettingListener* listener);
  void LoadHistoryMessage(const char* targetId, int32_t category, int64_t recordTime,
                          int32_t rowCount, HistoryMessageListener* listener);
  void SubscribeAccount(const char* accountId, int32_t category, bool subscribe,
                        PublishAckListener* listener);
  void SearchAccount(const char* key, int32_t businessType, int32_t searchType,
                     AccountListener* listener);
  void SetUserData(const char* data, PublishAckListener* listener);
  void GetUserData(CreateDiscussionListener* listener);
  void UploadUserInfo(const char* name, const char* data, bool upload, TokenListener* listener);
  // With `senderUserId`, the upload of that user's message `messageId` (0:
  // none): asked for, uploaded and cached only as that user
  // (CSendFileCommand), as SendMessage's send.
  void SendFileWithUrl(const char* targetId, int32_t category, int32_t mediaType,
                       const void* data, int64_t length, ImageListener* listener,
                       const char* senderUserId = nullptr, int64_t messageId = 0);
  void DownFileWithUrl(const char* targetId, int32_t category, int32_t mediaType,
                       const char* url, ImageListener* listener);

  // Null when the schema could not be registered.
  const CProtoEnv* GetProtoEnv() const;
  // Null once the client is going: a command made then (by a listener
  // heard while it goes) is refused at once instead of outliving it.
  CWork* GetChannel() const { return going_ ? nullptr : channel_.load(); }
  std::string GetUserId() const;
  // The MD5 digest (hex) of the token of the latest connect.
  std::string TokenDigest() const;
  // The user a publish received on `channel` is stored for (null: the
  // client's channel), and the delivery session of their messages, read
  // together (SetUserId changes both at once); the session is never current
  // while their messages are not delivered (signed out). Nobody (empty) for
  // a channel that another login or a disconnect has set aside: what it
  // still brings is its own login's, left unacknowledged for the server to
  // send again.
  std::string PublishUser(const CWork* channel, uint64_t* session) const;
  // The channel with the user signed in on it (`*userId`), read together:
  // the channel is that user's, or null. The user is empty while a connect
  // has not yet named one.
  CWork* GetSignedInChannel(std::string* userId) const;

  // --- Sends that wait for a login --------------------------------------------
  // Decides a send (CCommand::AttachSender): a message send waits while a
  // connect's login is unanswered, whoever it will name, and behind those
  // waiting (CHeldSends); kHeld then, and the send goes on later, on the
  // thread that decides it. Otherwise a bound send (one that names its
  // user, or whose row is in a user's store) is kSignedIn when its user is
  // signed in (`*channel` is their channel, or null) and kOther when
  // another user, or none, is; any other send kSignedIn on the channel
  // there is.
  SenderState AttachSender(CHeldSends::Send send, CWork** channel);
  // The login of sign-in `signIn` (HoldForConnectResult) is decided (a
  // success before its listener hears it, a failure after): what waits for
  // it goes on, outside every lock, unless a later login is under way.
  void DecideHeldSends(uint64_t signIn, bool signedIn);
  // Rows that a reset of sending rows leaves in `userId`'s store: the sends
  // waiting, and the results not on their rows yet.
  std::vector<int64_t> SparedRowsOf(const std::string& userId) const;
  std::string GetLocalPath() const { return localPath_; }
  // For tests: a pull counts as running (a new number) or none does.
  void SetPulling(bool pulling);
  // Seam for tests: runs on the thread that takes a pull notification
  // (one later than the position), in the middle of taking it, so that a
  // test can end the running pull right there. Empty: none. Production
  // never calls it.
  void SetNotificationStepForTesting(std::function<void()> step);
  bool IsPulling() const { return pull_ != 0; }
  // Moves on at every CancelChatCommand(): a chat-room pull delivers only
  // while the epoch it was sent in is current.
  uint64_t GetChatPullEpoch() const { return chatPullEpoch_.load(); }
  std::string GetChatRoomId() const;
  void SetChatRoomId(const std::string& chatRoomId);

  // For tests and diagnostics.
  int64_t GetLastPullTime() const { return lastPullTime_; }
  size_t GetPendingCount() const;
  size_t GetChatCommandCount() const;

 private:
  std::string BaseFolder() const;  // documents path + "/" + app key
  // One turn of PullPending.
  void PullWaiting();
  // SyncMessage; with `coverWaiting`, the pending notifications stop
  // waiting once the pull has started (it covers them). False when no pull
  // started (one runs, and `force` is false).
  bool StartPull(bool force, bool coverWaiting);
  // Tells the exception listener a status of the channel `from` (null: the
  // client's own), after going offline for the codes that mean so; nothing
  // at all when `from` is a channel set aside.
  void ReportStatus(int32_t code, const char* text, const CWork* from);
  // The connected flag, with the pull clock started again; and what follows
  // a change of it (kept results written, and offline, the sending rows
  // failed), which runs outside the caller's locks.
  void MarkConnected(bool connected);
  void AfterConnectedChanged(bool connected);
  // Gives the turn of connect number `connect` back, recording `channel`
  // with `record`, unless a connect made meanwhile on this thread has taken
  // it over; hands over what AfterConnect left.
  std::vector<std::function<void()>> EndConnectTurn(uint64_t connect, CWork* channel,
                                                    bool record);
  // What Disconnect and DisconnectForRelogin share: all but the end of the
  // deliveries. With `relogin`, the sends made from then on wait for the
  // next login instead of being refused.
  void EndConnection(int32_t code, bool relogin);
  // How a send that goes on now stands (CHeldSends::Decide).
  SenderDecision DecideSender(const std::string& userId, bool bound) const;
  // What a save that answered `messageId` did: stored, found stored (a
  // duplicate) or failed.
  static SaveOutcome OutcomeOfSave(int64_t messageId, bool duplicate) {
    return messageId != -1 ? SaveOutcome::kStored
                           : duplicate ? SaveOutcome::kDuplicate : SaveOutcome::kFailed;
  }
  // An "s_ntf" publish: a pull or a chat-room pull when one is due.
  void OnNotifyMessage(const std::vector<uint8_t>& bytes);
  // Posts a write of the kept send results to the storing thread, when
  // there are any.
  void WriteKeptResults();
  // Moves the stored pull position forward to `syncTime` (inside the
  // caller's transaction): true when it is there or beyond afterwards.
  static bool MoveSyncTime(int64_t syncTime);
  // Whether a received publish of `userId` can be stored now: their store
  // is the open one. When it is not, the publish is declined (neither
  // stored nor acknowledged): no push moves the pull position past it
  // until a pull begun after this has been stored (HoldPositionForNextPull),
  // and the worker's next pass pulls. Storing thread.
  bool TakesPublishOf(const std::string& userId);
  // No push moves the pull position until a pull begun after this has
  // been stored (a login holds it so for its own pull). Any thread.
  void HoldPositionForNextPull();
  // Pull number `pull` has been stored and its position taken: a hold it
  // covers ends. Storing thread.
  void ReleasePosition(uint64_t pull);
  // Makes `job` store with `store`, remembering the publish until its PUBACK
  // has gone out, and recognising it when the server sends it again.
  void StoreOnceAcknowledged(CMessageStoring::Job& job,
                             std::function<CMessageStoring::Outcome()> store,
                             CRedeliveryMemory::Key key, bool redelivered);
  // Stores the user's own message echoed back from another login (inside
  // the storing transaction) and makes its record.
  CMessageStoring::Outcome StoreEcho(const std::string& topic, const std::vector<uint8_t>& bytes,
                                     const std::string& userId, const std::string& targetId,
                                     int32_t category, std::unique_ptr<CMessageRecord>* record);

  std::atomic<int64_t> lastPullTime_{0};  // seconds of the monotonic clock; 0: none yet
  std::atomic<uint64_t> pull_{0};       // the running pull's number; 0: none
  std::atomic<uint64_t> pullsMade_{0};
  std::atomic<int64_t> timeDelta_{0};  // local minus server, milliseconds
  std::atomic<CWork*> channel_{nullptr};
  std::atomic<bool> connected_{false};
  std::atomic<bool> accountsLoaded_{false};
  std::atomic<bool> going_{false};  // the destructor has begun
  std::atomic<MessageListener*> messageListener_{nullptr};
  std::atomic<ExceptionListener*> exceptionListener_{nullptr};
  std::atomic<NaviDataListener*> naviListener_{nullptr};
  std::atomic<uint64_t> chatPullEpoch_{0};
  // The number of the first pull that covers what may be missing so far
  // (publishes declined, a login's unread rest: HoldPositionForNextPull);
  // 0: none waits for one.
  std::atomic<uint64_t> positionHeldUntil_{0};

  // Written by Init before any other thread can see the client.
  std::string appName_;
  std::string appKey_;
  std::string localPath_;
  std::string documentsPath_;
  std::unique_ptr<CProtoEnv> protoEnv_;
  bool schemaReady_ = false;

  // State below is protected by state_mutex_.
  mutable std::mutex stateMutex_;
  std::string userId_;
  std::string token_;
  std::string deviceId_ = "kv0device0id1";
  std::deque<int64_t> pendingTimes_;
  std::map<std::string, int32_t> typeFlags_;
  std::vector<CChatMessageCommand*> chatCommands_;
  std::unique_ptr<CEnviormentChangeNotifyCallback> envCallback_;
  std::string chatRoomId_;
  std::function<void()> notificationStep_;  // SetNotificationStepForTesting

  // Recording the channel of a connect in progress.
  // Held while a connect clears the user, sets the previous channel aside,
  // opens the stored user's store and arms the connect callback, and while
  // a connect's result is taken: a result of a replaced channel cannot put
  // its user back beside the next channel.
  std::mutex signInMutex_;
  uint64_t connects_ = 0;     // under signInMutex_
  uint64_t disconnects_ = 0;  // under signInMutex_
  std::mutex channelMutex_;
  std::condition_variable channelKnown_;
  // A connect on connectingThread_ is between its start and the recording
  // of its channel: also the turn that lets one connect at a time reach the
  // transport.
  bool channelPending_ = false;           // under channelMutex_
  std::thread::id connectingThread_;      // under channelMutex_
  std::vector<std::function<void()>> afterConnect_;  // under channelMutex_
  // The ends of the client's connection told so far (ReportStatus), and
  // their count when the connect in progress took its turn: a channel the
  // transport gives again answers inside that connect's call.
  uint64_t endsTold_ = 0;       // under channelMutex_
  int32_t lastEndCode_ = 0;     // under channelMutex_: that of the last end told
  uint64_t endsAtConnect_ = 0;  // under channelMutex_

  std::thread worker_;
  std::atomic<bool> stopWorker_{false};

  // The send results not on their rows yet.
  CSendResults results_;
  // The sends waiting for a login, and those behind them.
  CHeldSends held_{[this](const std::string& userId, bool bound) {
    return DecideSender(userId, bound);
  }};
  CRedeliveryMemory unacknowledged_;

  // Delivers on its own thread, calling OnMessage; stopped first when the
  // client goes.
  CMessageDelivery delivery_{
      [this](const CMessageRecord* record, int32_t left, const std::string& userId) {
        OnMessage(record, left, userId);
      }};
  // Stores what the channel receives, and writes send results, on its own
  // thread; stopped right after the deliveries.
  CMessageStoring storing_;
};

}  // namespace KovoCloud
