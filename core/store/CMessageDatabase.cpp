#include "core/store/CMessageDatabase.h"

#include <sqlite3.h>

#include "core/store/CDatabase.h"
#include "core/store/Schema.h"
#include "core/store/StoreSupport.h"
#include "core/store/Statement.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

namespace {
// Every message still marked as sending (10) becomes failed (20).
constexpr const char kResetSendingSql[] =
    "UPDATE KVT_MESSAGE SET send_status = 20 WHERE send_status = 10";
}  // namespace

void CMessageDatabase::ResetSendingLocked(const std::vector<int64_t>& spared) {
  if (spared.empty()) {
    ExecuteNoneQuery(kResetSendingSql, false);
    return;
  }
  // The rows whose result the client knows but could not write yet keep
  // their status; it is written once the file takes writes. Few enough to
  // bind in one statement (the client keeps a bounded number).
  std::string sql = std::string(kResetSendingSql) + " AND id NOT IN(?";
  for (size_t i = 1; i < spared.size(); ++i) sql += ",?";
  sql += ")";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return;
  for (size_t i = 0; i < spared.size(); ++i) {
    statement.bind_int64(static_cast<int>(i + 1), spared[i]);
  }
  statement.step();
}

CMessageDatabase* CMessageDatabase::GetInstance() {
  // Never destroyed: the client core's threads (storing, delivery, the
  // channel's) live as long as the process and may still use the store
  // while static objects are torn down at exit. What is committed is on
  // disk; an open transaction is rolled back at the next open.
  static CMessageDatabase* instance = new CMessageDatabase();
  return instance;
}

CMessageDatabase::CMessageDatabase() = default;

CMessageDatabase::~CMessageDatabase() { CloseHandleLocked(); }

int CMessageDatabase::CloseHandleLocked() {
  statements_.Clear();
  sqlite3* db = db_.exchange(nullptr);
  if (db == nullptr) return SQLITE_OK;
  const int rc = sqlite3_close(db);
  if (rc != SQLITE_OK) sqlite3_close_v2(db);  // ends once its statements do
  return rc;
}

bool CMessageDatabase::IsOpen() const { return db_.load() != nullptr; }

bool CMessageDatabase::InitDir(const char* folder, const char* userId,
                               const std::vector<int64_t>& sparedRows) {
  if (folder == nullptr || userId == nullptr) return false;
  // The whole switch runs under one hold of the lock, every statement inside
  // made without it: no operation sees the new user on the old file, a
  // handle being closed, or a new file whose tables are not made yet.
  HeldLock hold(mutex_);
  if (db_.load() != nullptr && userId_ == userId) return true;
  userId_ = userId;
  path_ = std::string(folder) + kDatabaseFileName;
  KV_CLOG_AS("InitDir", "SQLITE:db path:%s\n\n", path_.c_str());
  if (OpenDBLocked() != 0) {
    SetOpenUser("");
    return false;
  }

  const auto refuse = [this](const char* why) {
    KV_CLOG_AS("InitDir", "SQLITE:%s: %s\n\n", why, path_.c_str());
    CloseHandleLocked();
    userId_.clear();
    SetOpenUser("");
    return false;
  };
  switch (PrepareFile(folder)) {
    case CDatabase::FileState::kNew:
      if (!CreateLatestSchemaLocked()) return refuse("new file not created");
      break;
    case CDatabase::FileState::kNeedsUpgrade:
      // Rows of an older layout, or of a step cut short, that could not be
      // upgraded: using the file would hide or lose them.
      return refuse("older layout not upgraded");
    case CDatabase::FileState::kCurrent:
    case CDatabase::FileState::kOlder:
      break;
  }
  KV_CLOG_AS("InitDir", "SQLITE:latestVersion:%s\n\n", kLatestDatabaseVersion);
  ResetSendingLocked(sparedRows);
  SetOpenUser(userId_);
  return true;
}

void CMessageDatabase::Close() {
  HeldLock hold(mutex_);
  userId_.clear();
  CloseHandleLocked();
  SetOpenUser("");
}

int CMessageDatabase::OpenDB() {
  mutex_.Lock();
  const int rc = OpenDBLocked();
  mutex_.Unlock();
  return rc;
}

int CMessageDatabase::OpenDBLocked() {
  sqlite3* previous = db_.load();
  if (previous != nullptr) {
    statements_.Clear();
    const int rc = sqlite3_close(previous);
    if (rc != SQLITE_OK) {
      KV_CLOG_AS("OpenDB", "SQLITE:Can't close database: %s,error [%d] message:%s \n\n",
                 path_.c_str(), rc, sqlite3_errmsg(previous));
      // The previous user's file must not receive the new user's data: the
      // store becomes closed and SQLite ends that connection once it can.
      sqlite3_close_v2(previous);
      db_.store(nullptr);
      return rc;
    }
    db_.store(nullptr);
  }
  sqlite3* db = nullptr;
  const int rc = OpenStoreFile(path_, &db);
  if (rc != SQLITE_OK) {
    KV_CLOG_AS("OpenDB", "SQLITE:Can't open database: %s,error message:%s \n\n", path_.c_str(),
               db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return rc;
  }
  db_.store(db);
  return 0;
}

CDatabase::FileState CMessageDatabase::PrepareFile(const char* folder) {
  // CDatabase takes the base folder and the user's folder name apart.
  std::string userFolder(folder);
  while (!userFolder.empty() && userFolder.back() == '/') userFolder.pop_back();
  const size_t slash = userFolder.rfind('/');
  if (slash == std::string::npos) return CDatabase::FileState::kNeedsUpgrade;
  CDatabase file;
  file.SetPath(userFolder.substr(0, slash), userFolder.substr(slash + 1));
  if (!file.Open()) return CDatabase::FileState::kNeedsUpgrade;
  CDatabase::FileState state = file.Inspect();
  // Each version row carries its own sdk version: none is passed.
  if (state == CDatabase::FileState::kNeedsUpgrade && file.Upgrade(kLatestDatabaseVersion, "")) {
    state = CDatabase::FileState::kCurrent;
  }
  file.Close();
  return state;
}

bool CMessageDatabase::CreateLatestSchemaLocked() {
  // One transaction: a file is either new and empty or complete, never
  // stamped with tables missing. Tables an earlier, interrupted creation
  // made are kept.
  const auto exec = [this](const char* sql) { return ExecuteNoneQuery(sql, false); };
  const auto create = [this] {
    bool done = true;
    for (const auto& [key, sql] : GetCreateSqls(std::string(), true)) {
      const bool exists = key == kMessageIndexKey ? IndexExists(false) : TableExists(key.c_str(), false);
      if (!exists && !ExecuteNoneQuery(sql.c_str(), false)) done = false;
    }
    return done && ExecuteNoneQuery(GetVersionSql(std::string(), true).c_str(), false);
  };
  return RunSqlTransaction(GetHandle(), exec, create) == TransactionEnd::kCommitted;
}

bool CMessageDatabase::IndexExists(bool lock) {
  Statement statement = MakeStatement(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND name = ?", lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, kMessageIndexName);
  return statement.step() == SQLITE_ROW;
}

std::string CMessageDatabase::GetDatabaseVersion() { return ReadDatabaseVersion(true); }

std::string CMessageDatabase::ReadDatabaseVersion(bool lock) {
  if (!IsOpen() || !TableExists("KVT_VERSION", lock)) return std::string();
  Statement statement = MakeStatement("SELECT database_version FROM KVT_VERSION", lock);
  if (statement.status() == SQLITE_OK && statement.step() == SQLITE_ROW) {
    return statement.column_text(0);
  }
  KV_CLOG_AS("GetDatabaseVersion", "%s\n", sqlite3_errmsg(GetHandle()));
  return std::string();
}

bool CMessageDatabase::IsTableExist(const char* name) { return TableExists(name, true); }

bool CMessageDatabase::TableExists(const char* name, bool lock) {
  Statement statement = MakeStatement(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, name);
  return statement.step() == SQLITE_ROW;
}

bool CMessageDatabase::ExecuteNoneQuery(const char* sql, bool lock) {
  if (lock) mutex_.Lock();
  bool ok = false;
  sqlite3* db = GetHandle();
  if (db == nullptr || sql == nullptr) {
    KV_CLOG_AS("ExecuteNoneQuery", "%s\n", "database uninitialized");
  } else {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      KV_CLOG_AS("ExecuteNoneQuery", "%s\n", error != nullptr ? error : sqlite3_errmsg(db));
    }
    sqlite3_free(error);
    ok = rc == SQLITE_OK;
  }
  if (lock) mutex_.Unlock();
  return ok;
}

void CMessageDatabase::ResetSendingMessages(const std::vector<int64_t>& sparedRows) {
  if (!IsOpen()) return;
  mutex_.Lock();
  if (IsOpen()) ResetSendingLocked(sparedRows);
  mutex_.Unlock();
}

bool CMessageDatabase::SaveSession(const char* sessionId) {
  const int64_t now = GetTimeMs();
  Statement statement = MakeStatement("REPLACE INTO KVT_SESSION(target_id,category_id,session_id,session_time) "
                      "VALUES(?,?,?,?)", true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, userId_);
  statement.bind_int(2, 1);
  statement.bind_text(3, sessionId);
  statement.bind_int64(4, now);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::RunTransaction(const std::function<bool()>& body) {
  mutex_.HoldForTransaction();
  const auto exec = [this](const char* sql) { return ExecuteNoneQuery(sql, false); };
  const bool committed = RunSqlTransaction(GetHandle(), exec, body) == TransactionEnd::kCommitted;
  mutex_.ReleaseAfterTransaction();
  return committed;
}

bool CMessageDatabase::IsOpenFor(const std::string& userId) {
  HeldLock hold(mutex_);
  return GetHandle() != nullptr && userId_ == userId;
}

bool CMessageDatabase::RunForUser(const std::string& userId, const std::function<void()>& body) {
  return RunTransaction([&] {
    if (!IsOpenFor(userId)) return false;
    body();
    return true;
  });
}

std::string CMessageDatabase::OpenUserId() const {
  std::lock_guard<std::mutex> lock(openUserMutex_);
  return openUser_;
}

void CMessageDatabase::SetOpenUser(const std::string& userId) {
  std::lock_guard<std::mutex> lock(openUserMutex_);
  openUser_ = userId;
}

bool CMessageDatabase::GetSyncTime(int64_t* syncTime) {
  if (syncTime == nullptr) return false;
  if (!IsOpen()) {
    *syncTime = 0;
    return true;
  }
  Statement statement = MakeStatement("SELECT sync_time FROM KVT_SYNC WHERE user_id = ?", true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, userId_);
  const int rc = statement.step();
  if (rc == SQLITE_ROW) {
    *syncTime = statement.column_int64(0);
    return true;
  }
  if (rc == SQLITE_DONE) {
    *syncTime = 0;
    return true;
  }
  return false;
}

bool CMessageDatabase::SetSyncTime(int64_t syncTime) {
  int64_t stored = 0;
  if (!GetSyncTime(&stored)) {
    RestoreSyncTable();
    stored = 0;
  }
  // The pull position only moves forward.
  if (stored >= syncTime) return false;
  Statement statement = MakeStatement("REPLACE INTO KVT_SYNC(user_id,sync_time) VALUES(?,?)", true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, userId_);
  statement.bind_int64(2, syncTime);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::RestoreSyncTable() {
  Statement statement = MakeStatement("DELETE FROM KVT_SYNC", true);
  if (statement.status() != SQLITE_OK) {
    KV_CLOG_AS("RestoreSyncTable", "failed to prepare statement to delete record: %d\n",
               statement.status());
    return false;
  }
  return statement.step() == SQLITE_DONE;
}

int64_t CMessageDatabase::GetSendTimeByMsgId(int64_t messageId) {
  Statement statement = MakeStatement("SELECT send_time FROM KVT_MESSAGE WHERE id = ?", true);
  if (statement.status() != SQLITE_OK) return 0;
  statement.bind_int64(1, messageId);
  return statement.step() == SQLITE_ROW ? statement.column_int64(0) : 0;
}

int64_t CMessageDatabase::GetMaxSendTime() {
  Statement statement = MakeStatement("SELECT DISTINCT MAX(send_time) FROM KVT_MESSAGE", true);
  if (statement.status() != SQLITE_OK) return 0;
  return statement.step() == SQLITE_ROW ? statement.column_int64(0) : 0;
}

}  // namespace KovoCloud
