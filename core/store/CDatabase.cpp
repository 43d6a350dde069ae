/*
 * Manages one SQLite file at a time for the per-user stores. SetPath picks
 * <base>/<folder>/<database file>, or an in-memory database when the base is empty; Open and Close
 * wrap the connection. Further helpers answer schema questions about the version table and its
 * "_back" copies. UpgradeAll and FindUserByToken reuse this one object for every user folder found
 * under the base, opening and closing each in turn. Afterwards the object is closed and points at
 * the last folder tried.
 */
#include "core/store/CDatabase.h"

#include <sqlite3.h>

#include <list>
#include <vector>

#include "core/store/Schema.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"

namespace KovoCloud {

namespace {


// First column of the last row of a one-column query; empty when none.
std::string ReadLastText(sqlite3* db, const char* sql, const char* operation) {
  // Every row is stepped through and the last one is kept, so with several version rows the latest
  // inserted text wins. A step error ends the loop with what was read so far.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    KV_CLOG_AS(operation, "%s\n", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return std::string();
  }
  std::string text;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(stmt, 0);
    text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  sqlite3_finalize(stmt);
  return text;
}

}  // namespace

CDatabase::~CDatabase() {
  if (open_) Close();
}

// ":memory:" makes each Open of an empty base a new, empty database.
void CDatabase::SetPath(const std::string& basePath, const std::string& folder) {
  folder_ = folder;
  path_ = basePath.empty() ? std::string(":memory:")
                           : basePath + "/" + folder + "/" + kDatabaseFileName;
}

// A handle that is already open is closed once, without Close's retries. SQLite may still return a
// handle when the open fails, so it is closed below.
bool CDatabase::Open() {
  if (db_ != nullptr) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  int rc = OpenStoreFile(path_, &db_);
  if (rc == SQLITE_OK) {
    open_ = true;
    return true;
  }
  KV_CLOG_AS("Open", "SQLITE:Can't open database: %s,error message:%s \n\n", path_.c_str(),
             db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  sqlite3_close(db_);
  db_ = nullptr;
  open_ = false;
  return false;
}

// A busy close is retried up to four more times, a second apart, so this can block about four
// seconds. The handle is dropped either way.
void CDatabase::Close() {
  if (db_ != nullptr) {
    int rc = sqlite3_close(db_);
    for (int retry = 0; rc != SQLITE_OK && retry < 4; ++retry) {
      KV_CLOG_AS("Close", "sqlite3_close():%d,count=%d\n\n", rc, retry);
      SleepMilliseconds(1000);
      rc = sqlite3_close(db_);
    }
    if (rc != SQLITE_OK) {
      KV_CLOG_AS("Close", "SQLITE:Can't close database: %s,error message:[%d]:%s \n\n",
                 path_.c_str(), rc, sqlite3_errmsg(db_));
      // Let SQLite finish the close once the last statement is gone, so the
      // connection is not leaked.
      sqlite3_close_v2(db_);
    }
    db_ = nullptr;
  }
  open_ = false;
}

// sqlite3_free accepts null, so it is called whether or not SQLite produced a message.
bool CDatabase::Exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    KV_CLOG_AS("Exec", "%s\n", error != nullptr ? error : sqlite3_errmsg(db_));
  }
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

// The name is put into the SQL by text replacement, and the table exists when at least one row
// comes back.
bool CDatabase::IsTableExist(const std::string& name) {
  std::string sql = "SELECT name FROM sqlite_master WHERE type='table' AND name = '#TABLE_NAME#'";
  ReplaceAll(sql, "#TABLE_NAME#", name);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    KV_CLOG_AS("IsTableExist", "%s\n", sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
    return false;
  }
  bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

std::string CDatabase::GetDatabaseVersion() {
  if (!IsTableExist(kVersionTableName)) return std::string();
  return ReadLastText(db_, "SELECT database_version FROM KVT_VERSION", "GetDatabaseVersion");
}

std::string CDatabase::GetDatabaseBackVersion() {
  if (!IsTableExist(std::string(kVersionTableName) + kBackupSuffix)) return std::string();
  return ReadLastText(db_, "SELECT database_version FROM KVT_VERSION_back",
                      "GetDatabaseBackVersion");
}

bool CDatabase::RenameTable(const std::string& from, const std::string& to) {
  return Exec("ALTER TABLE " + from + " RENAME TO " + to);
}

// Each backup is keyed by its base name, for example "KVT_USER_back" under "KVT_USER". Entries are
// added to the caller's map, and the result tells whether any backup was found.
bool CDatabase::LoadBackupTables(std::map<std::string, std::string>& tables) {
  sqlite3_stmt* stmt = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db_,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE "
                         "'KVT_%_back'",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    KV_CLOG_AS("LoadBackupTables", "%s\n", sqlite3_errmsg(db_));
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(stmt, 0);
      std::string name = value != nullptr ? reinterpret_cast<const char*>(value) : "";
      if (name.size() < 5) continue;
      tables[name.substr(0, name.size() - 5)] = name;
      found = true;
    }
  }
  sqlite3_finalize(stmt);
  return found;
}

bool CDatabase::DropBackupTables() {
  std::map<std::string, std::string> tables;
  LoadBackupTables(tables);
  bool dropped = true;
  // Exec runs before the &&, so every drop is attempted even after a failure. The result is true
  // only if all drops succeeded or there were none.
  for (const auto& entry : tables) dropped = Exec("DROP TABLE " + entry.second) && dropped;
  return dropped;
}

void CDatabase::UpgradeAll(const std::string& basePath, const std::string& latestVersion,
                           const std::string& sdkVersion) {
  std::list<std::string> folders;
  ScanUserFolders(basePath, folders);
  for (const std::string& folder : folders) {
    SetPath(basePath, folder);
    // A file that does not open is left for the next start.
    if (Open()) Upgrade(latestVersion, sdkVersion);
    // Close runs even when Open failed, which also resets open_.
    Close();
  }
}

std::string CDatabase::FindUserByToken(const std::string& basePath,
                                       const std::string& sessionId) {
  std::list<std::string> folders;
  ScanUserFolders(basePath, folders);
  for (const std::string& folder : folders) {
    SetPath(basePath, folder);
    // IsTokenMatch runs only on an opened file, and the file is closed before the folder is
    // returned.
    const bool match = Open() && IsTokenMatch(sessionId);
    Close();
    if (match) return folder;
  }
  return std::string();
}

bool CDatabase::IsTokenMatch(const std::string& sessionId) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM KVT_SESSION WHERE session_id = ?", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    KV_CLOG_AS("IsTokenMatch", "%s\n", sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
    return false;
  }
  // SQLITE_STATIC is sufficient because sessionId outlives the statement, which is finalized
  // before return.
  sqlite3_bind_text(stmt, 1, sessionId.data(), static_cast<int>(sessionId.size()),
                    SQLITE_STATIC);
  bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

}  // namespace KovoCloud
