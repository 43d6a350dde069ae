#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/CDatabase.h"
#include "core/store/ConversationEntry.h"
#include "core/store/Records.h"
#include "core/store/Statement.h"
#include "core/store/StatementCache.h"
#include "core/store/StoreSupport.h"
#include "core/transport/KvMutex.h"

struct sqlite3;

namespace KovoCloud {



// The process-wide store of the signed-in user: one SQLite connection to the
// user's file "storage", guarded by one non-recursive KvMutex.
//
// Thread contract: every member may be called from any thread. An operation
// either makes its statements with the lock flag (each holds the mutex for
// its life) or holds the mutex itself around several statements made
// without it. Members taking a `lock` flag lock only when it is set; with
// it clear the caller must already hold the mutex. No member called while
// the mutex is held may lock it again.
class CMessageDatabase {
 public:
  using ConversationMap = KovoCloud::ConversationMap;

  static CMessageDatabase* GetInstance();

  CMessageDatabase();
  ~CMessageDatabase();
  CMessageDatabase(const CMessageDatabase&) = delete;
  CMessageDatabase& operator=(const CMessageDatabase&) = delete;

  // --- The database object -------------------------------------------------
  bool IsOpen() const;
  // Opens `folder` + "storage" for `userId` (folder ends in "/"), creating
  // the latest schema in a new file, and fails every sending message but
  // those of `sparedRows`. A file left by an interrupted upgrade is finished
  // first; one that cannot be, or a new file that cannot be written, is
  // refused (false) and left as it is.
  bool InitDir(const char* folder, const char* userId,
               const std::vector<int64_t>& sparedRows = {});
  // Closes the signed-in user's file: IsOpen() turns false and nothing is
  // written anywhere until the next InitDir. For a user switch that failed
  // before the new file could be opened.
  void Close();
  // Switches the handle to the stored path: 0, or the failing SQLite result.
  int OpenDB();
  std::string GetDatabaseVersion();
  bool IsTableExist(const char* name);
  bool ExecuteNoneQuery(const char* sql, bool lock);
  // Fails every sending message but those of `sparedRows`, whose results
  // the caller knows and will write.
  void ResetSendingMessages(const std::vector<int64_t>& sparedRows = {});
  bool SaveSession(const char* sessionId);
  // Runs `body` on this thread inside one transaction, with the store's lock
  // held throughout: every store operation `body` makes is part of it, and
  // other threads' operations wait. COMMIT when `body` answers true, else
  // (or when the commit fails) ROLLBACK, so nothing of it stays. True only
  // when committed. `body` must not start a transaction of its own.
  bool RunTransaction(const std::function<bool()>& body);
  // Whether the open file is `userId`'s.
  bool IsOpenFor(const std::string& userId);
  // Runs `body` inside one transaction (as RunTransaction, committing what
  // it did) only while the open file is `userId`'s, checked under the same
  // hold of the lock, so no switch comes between the check and `body`.
  // False, with nothing run, when another user's file is open, none is, or
  // the transaction cannot start; false too, with nothing of it kept, when
  // the commit fails.
  bool RunForUser(const std::string& userId, const std::function<void()>& body);
  // The user whose file holds the rows saved so far: the open file's, or
  // while a switch is under way the one before it; empty when none is open
  // (or the last switch failed). Never waits for the store's lock.
  std::string OpenUserId() const;
  bool GetSyncTime(int64_t* syncTime);
  bool SetSyncTime(int64_t syncTime);
  bool RestoreSyncTable();
  int64_t GetSendTimeByMsgId(int64_t messageId);
  int64_t GetMaxSendTime();

  // --- Conversation rows ---------------------------------------------------
  bool IsConversationExist(const char* targetId, int category, bool lock);
  // True only when this call inserted the row.
  bool CreateConversation(const char* targetId, int category, bool lock);
  bool SetConversationTitle(const char* targetId, int category, const char* title, bool lock);
  // category 0 or below: any category.
  bool IsUserExist(const char* userId, int category, bool lock);

  // --- Conversation assembly (caller holds the mutex) ----------------------
  bool ProcessConversation(Statement& statement, ConversationMap& conversations);
  bool LoadConversation(ConversationMap& conversations, const char* targetId, int category);
  // `categoryList`: decimal category numbers joined by ",".
  bool LoadConversations(ConversationMap& conversations, const char* categoryList);
  bool ProcessConversationDetails(Statement& statement, ConversationMap& conversations);
  // Runs sqlHead + "?,...,?)" over the ids (in their order) in batches,
  // calling onRow for each row. The caller holds the store lock.
  void ForEachRowWithIdIn(const char* sqlHead, const std::vector<std::string_view>& ids,
                          const std::function<void(Statement&)>& onRow);
  void ForEachRowWithIdIn(const char* sqlHead, const std::vector<int64_t>& ids,
                          const std::function<void(Statement&)>& onRow);
  bool LoadConversationDetail(ConversationMap& conversations, const char* targetId, int category);
  bool LoadConversationListDetails(ConversationMap& conversations, const char* categoryList);

  // --- Conversation list and single conversation ---------------------------
  // Hands out a new array (also when empty); adds to *recordCount.
  bool GetConversationList(const int32_t* categories, int32_t count,
                           CConversationRecord** records, int32_t* recordCount);
  bool GetConversation(const char* targetId, int32_t category, CConversationRecord* record);

  // --- Messages ------------------------------------------------------------
  // The new row id, or -1 for a duplicate or a failure. *conversationCreated
  // is written only when a conversation row was tried; *duplicate (when
  // given) tells which -1 it was. A time of 0 stands for now, so only this
  // call can tell an undated duplicate.
  int64_t SaveMessage(const char* targetId, int32_t category, const char* objectName,
                      const char* senderId, const char* content, const char* pushText,
                      const char* pushData, bool received, int32_t countFlag,
                      int32_t sentStatus, int64_t receivedTime, int64_t sentTime,
                      int64_t timeDelta, bool* conversationCreated, bool* duplicate = nullptr);
  // Caller holds the mutex.
  bool IsMessageExist(const char* content, int64_t sentTime, const char* senderId,
                      bool received, const char* targetId, int32_t category);
  // Newest first; out values written only when a row was found.
  bool GetHistoricalMessage(const char* targetId, int32_t category, const char* objectName,
                            int64_t beginId, int32_t count, CMessageRecord** records,
                            int32_t* recordCount);
  bool DeleteMessages(const int64_t* ids, int32_t count);
  bool SetReceiptStatus(const char* targetId, int32_t category, int64_t receiptTime,
                        const char* pendingFlag);
  bool QueryReceiptStatus(CReceiptRecord** records, int32_t* recordCount);
  bool UpdateMessageReceiptStatus(const char* targetId, int32_t category, int64_t upToTime);

  // --- Message field writers -----------------------------------------------
  bool SetSendResult(int64_t messageId, int64_t serverTime);
  bool SetSendStatus(int64_t messageId, int32_t sendStatus);
  bool SetReadStatus(int64_t messageId, int32_t readStatus);
  bool SetTextMessageExtra(int64_t messageId, const char* extra);
  bool SetMessageContent(int64_t messageId, const char* content);
  bool UpdateMessageTextField(int64_t messageId, const char* text, const char* sql, bool lock);
  bool UpdateMessageIntField(int64_t messageId, int32_t value, const char* sql, bool lock);

  // --- Conversation upkeep, unread counts and drafts -----------------------
  bool ExecuteTargetStatement(const char* targetId, int32_t category, const char* sql, bool lock);
  bool RemoveConversation(const char* targetId, int32_t category, bool lock);
  bool ClearMessages(const char* targetId, int32_t category);
  bool ClearUnread(const char* targetId, int32_t category);
  bool SetIsTop(const char* targetId, int32_t category, bool top);
  void RemoveAccount(const char* accountId, int32_t category, bool lock);
  int32_t GetTotalUnreadCount();
  int32_t GetUnreadCount(const char* targetId, int32_t category);
  int32_t GetCateUnreadCount(const int32_t* categories, int32_t count);
  bool GetTextMessageDraft(const char* targetId, int32_t category, CDataBuffer* draft);
  bool SetTextMessageDraft(const char* targetId, int32_t category, const char* draft);

  // --- Conversation clearing and status ------------------------------------
  bool ClearConversations(const int32_t* categories, int32_t count, bool lock);
  bool SetConversationStatus(const char* targetId, int32_t category, int32_t status, bool lock);

  // --- User rows -----------------------------------------------------------
  bool GetUserInfo(const char* userId, int32_t category, CUserRecord* record);
  bool SetUserInfo(const char* userId, int32_t category, const CUserRecord* record);

  // --- Discussion and group rows -------------------------------------------
  bool SetDiscussionInfo(const char* discussionId, const CDiscussionRecord* record,
                         int32_t memberCount);
  bool GetDiscussionInfo(const char* discussionId, CDiscussionRecord* record);
  bool SetInviteStatus(const char* discussionId, int32_t inviteStatus);
  bool AddDiscussionMembers(const char* discussionId, const std::vector<std::string>& userIds);
  bool RemoveDiscussionMember(const char* discussionId, const std::vector<std::string>& userIds);
  bool RenameDiscussion(const char* discussionId, const char* name);
  // 100 blocked, 0 not; false when no row exists.
  bool GetBlockPush(const char* targetId, int32_t category, int32_t* flag);
  bool SetBlockPush(const char* targetId, int32_t category, int32_t flag);
  // Replaces the group rows by `groups`: adds new ones, renames known ones
  // and deletes the others, except those whose ids `keep` lists (the rest
  // of a synchronisation sent in several batches).
  bool SyncGroups(const std::vector<CGroupRecord>& groups,
                  const std::vector<std::string>& keep = {});
  bool JoinGroup(const std::vector<CGroupRecord>& groups);
  bool QuitGroup(const std::vector<CGroupRecord>& groups);
  bool IsGroupExist(const char* groupId, int32_t category, bool lock);
  bool IsDiscussionExist(const char* discussionId, bool lock);
  bool SaveGroup(const char* groupId, int32_t category, const char* name, bool lock);
  bool DeleteGroup(const char* groupId, int32_t category, bool lock);
  std::vector<std::string> GetMemberIds(const char* groupId, int32_t category, bool lock);
  bool AddGroupMembers(const char* groupId, int32_t category, const std::vector<std::string>& ids);
  bool RemoveGroupMembers(const char* groupId, int32_t category,
                          const std::vector<std::string>& ids);
  bool RenameGroup(const char* groupId, int32_t category, const char* name);
  std::vector<std::string> GetGroupIds(bool lock);

  // --- Public-service account rows -----------------------------------------
  // `digest` keeps the caller's text when there is no account.
  bool GetAccountUpdateTimes(std::string* digest, uint64_t* latestUpdateTime);
  void ClearAccounts();
  // Spares the accounts whose save failed since the last ClearAccounts.
  void ClearInvalidAccountMessages();
  bool SaveAccount(const char* accountId, int32_t category, int64_t updateTime,
                   const char* portraitUrl, const char* name, const char* extra);
  bool LoadAccountInfo(CAccountRecord** records, int32_t* count);

  // The open connection (null while closed) and the store's mutex, for the
  // operations built on this object and for tests.
  sqlite3* GetHandle() const { return db_.load(); }
  KvMutex& GetMutex() { return mutex_; }

 private:
  // A statement on the current handle, read once the lock is held; kept for
  // reuse when it is done.
  Statement MakeStatement(const char* sql, bool lock) {
    return Statement(db_, sql, &mutex_, lock, &statements_);
  }
  // Closes the current handle (the caller holds the lock): the kept
  // statements go first, and a connection that still does not close ends
  // once its last statement does. Returns sqlite3_close's result.
  int CloseHandleLocked();
  // Fails the sending messages but `spared`; the caller holds the lock.
  void ResetSendingLocked(const std::vector<int64_t>& spared);
  int OpenDBLocked();
  std::string ReadDatabaseVersion(bool lock);
  // Makes the file at `folder` ready on a connection of its own: what it
  // holds, after the upgrade it needed (kCurrent when that succeeded).
  CDatabase::FileState PrepareFile(const char* folder);
  // The latest schema and version row in one transaction; the caller holds
  // the lock. False when the file could not be written.
  bool CreateLatestSchemaLocked();
  void SetOpenUser(const std::string& userId);
  bool IndexExists(bool lock);
  bool TableExists(const char* name, bool lock);
  int32_t CountUnread(Statement& statement);

  std::atomic<sqlite3*> db_{nullptr};
  std::string path_;
  std::string userId_;
  // userId_ once its file is open and ready, for readers that must not wait
  // for the store; protected by openUserMutex_.
  mutable std::mutex openUserMutex_;
  std::string openUser_;
  StoreMutex mutex_;
  // State below is protected by mutex_.
  StatementCache statements_;
  // The list read's entries, kept with their memory for the next list.
  ConversationMap listEntries_;
  std::set<std::pair<std::string, int32_t>> failedAccountSaves_;
};

}  // namespace KovoCloud
