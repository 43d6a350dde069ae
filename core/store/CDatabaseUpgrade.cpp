// The upgrade chain of a user's file. Each step is one transaction, so a
// process killed at any statement leaves the file at its old version or at
// the new one; the steps also finish or undo what an upgrade interrupted
// before steps were atomic left behind, without losing a row.
#include <sqlite3.h>

#include "core/store/CDatabase.h"
#include "core/store/Schema.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

namespace {

std::string BackupOf(const std::string& key) { return key + kBackupSuffix; }

std::string VersionAfter(const std::string& version) {
  const std::vector<std::string>& chain = VersionChain();
  const int rank = VersionRank(version);
  return rank >= 0 && rank + 1 < static_cast<int>(chain.size()) ? chain[rank + 1] : std::string();
}

std::string VersionBefore(const std::string& version) {
  const int rank = VersionRank(version);
  return rank > 0 ? VersionChain()[rank - 1] : std::string();
}

// The keys of real tables other than the version table.
bool IsDataTableKey(const std::string& key) {
  return key != kVersionTableName && key != kMessageIndexKey && !RowKeyColumns(key).empty();
}

// The single integer of a one-row query; -1 when it fails.
int64_t QueryInt(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  } else {
    KV_CLOG_AS("QueryInt", "%s\n", sqlite3_errmsg(db));
  }
  sqlite3_finalize(stmt);
  return value;
}

}  // namespace

template <typename Body>
bool CDatabase::InTransaction(const char* what, Body body) {
  switch (RunSqlTransaction(db_, [this](const char* sql) { return Exec(sql); }, body)) {
    case TransactionEnd::kCommitted:
      return true;
    case TransactionEnd::kNotStarted:
      KV_CLOG_AS("UpgradeTo", "%s not started\n", what);
      return false;
    case TransactionEnd::kRolledBack:
      KV_CLOG_AS("UpgradeTo", "%s failed, the file is unchanged\n", what);
      return false;
  }
  return false;
}

bool CDatabase::ReadColumns(const std::string& table, std::set<std::string>* columns) {
  // `table` is always one of the store's fixed table names.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt,
                         nullptr) != SQLITE_OK) {
    KV_CLOG_AS("ReadColumns", "%s\n", sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
    return false;
  }
  bool found = false;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(stmt, 1);
    if (name != nullptr) columns->insert(reinterpret_cast<const char*>(name));
    found = true;
  }
  sqlite3_finalize(stmt);
  return found;
}

std::optional<std::string> CDatabase::TableLayout(const std::string& key) {
  std::set<std::string> columns;
  if (!ReadColumns(key, &columns)) return std::nullopt;
  return LayoutVersionOf(key, columns);
}

bool CDatabase::TablesMatch(const std::string& version) {
  for (const auto& [key, sql] : GetCreateSqls(std::string(), true)) {
    if (!IsDataTableKey(key)) continue;
    const std::optional<std::string> layout = TableLayout(key);
    if (!layout || *layout != TableVersionAt(key, version)) return false;
  }
  return true;
}

int64_t CDatabase::CountRows(const std::string& table) {
  return QueryInt(db_, "SELECT COUNT(*) FROM " + table);
}

bool CDatabase::BackupRowsPresent(const std::string& key) {
  std::string match;
  std::string columns = RowKeyColumns(key) + ",";
  for (size_t at = columns.find(','); at != std::string::npos; at = columns.find(',')) {
    const std::string column = columns.substr(0, at);
    columns.erase(0, at + 1);
    if (!match.empty()) match += " AND ";
    match += "t." + column + " IS b." + column;
  }
  return QueryInt(db_, "SELECT COUNT(*) FROM " + BackupOf(key) + " b WHERE NOT EXISTS (SELECT 1 FROM " +
                           key + " t WHERE " + match + ")") == 0;
}

bool CDatabase::IndexExists() {
  return QueryInt(db_, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                   "name = '") +
                           kMessageIndexName + "'") > 0;
}

bool CDatabase::FindStartVersion(const std::string& recorded, std::string* start) {
  // Which step moved each backup aside: the first one after the backup's own
  // layout that rebuilds its table.
  std::map<std::string, std::string> backups;
  LoadBackupTables(backups);
  std::set<std::string> makers;
  for (const auto& [key, name] : backups) {
    if (!IsDataTableKey(key)) continue;
    std::set<std::string> columns;
    ReadColumns(name, &columns);
    const std::string maker = StepRebuilding(key, LayoutVersionOf(key, columns));
    if (maker.empty()) return false;
    makers.insert(maker);
  }

  if (!recorded.empty()) {
    if (VersionRank(recorded) < 0) return false;
    const std::string due = VersionAfter(recorded);
    for (const std::string& maker : makers) {
      if (!due.empty() && VersionRank(maker) > VersionRank(due)) return false;
    }
    // Backups of the step that is due: that step finishes itself. Others are
    // leftovers of finished steps, and the tables must then agree with the
    // version row.
    if (makers.count(due) != 0 || TablesMatch(recorded)) {
      *start = recorded;
      return true;
    }
  } else if (!makers.empty()) {
    // The version row was lost inside a step (between its removal and the
    // new row), or the first step was cut short: that step runs again.
    if (makers.size() != 1) return false;
    *start = VersionBefore(*makers.begin());
    return true;
  }

  // No version row to go by, or one that the tables contradict (a step
  // stamped over an older layout): the tables tell.
  const std::optional<std::string> messages = TableLayout("KVT_MESSAGE");
  const std::optional<std::string> conversations = TableLayout("KVT_CONVERSATION");
  if (!messages || !conversations || messages->empty()) {
    // Before versions, or tables missing: the first step takes it (and fails
    // on a missing table).
    *start = std::string();
    return recorded.empty();
  }
  std::string candidate = *conversations;
  // The layouts of "1.0300", "1.1000" and "1.2000" are the same; "1.1000"
  // keeps the stored login that its own step would delete.
  if (candidate == "1.0300") candidate = "1.1000";
  if (!TablesMatch(candidate)) return false;
  *start = candidate;
  return true;
}

bool CDatabase::RunStep(const std::string& version) {
  const SqlMap creates = GetCreateSqls(version, false);
  const SqlMap copies = GetCopySqls(version);
  std::set<std::string> toFill;
  for (const auto& [key, sql] : creates) {
    if (key == kMessageIndexKey || sql.empty()) continue;
    if (key == kVersionTableName) {
      if (!IsTableExist(key) && !Exec(sql)) return false;
      continue;
    }
    const std::string back = BackupOf(key);
    bool hasBackup = IsTableExist(back);
    if (hasBackup) {
      std::set<std::string> columns;
      ReadColumns(back, &columns);
      const std::string maker = StepRebuilding(key, LayoutVersionOf(key, columns));
      if (VersionRank(maker) < VersionRank(version)) {
        // Left by a finished step: its rows are in the table already.
        if (!Exec("DROP TABLE " + back)) return false;
        hasBackup = false;
      } else if (maker != version) {
        KV_CLOG_AS("UpgradeTo", "%s is not a backup of step %s\n", back.c_str(), version.c_str());
        return false;
      }
    }
    const std::optional<std::string> layout = TableLayout(key);
    if (layout && *layout == version) {
      // Rebuilt by an interrupted run of this step: filled unless it is
      // still empty. A table holding rows that its backup lacks cannot be
      // merged safely.
      if (hasBackup) {
        if (CountRows(key) == 0) {
          toFill.insert(key);
        } else if (!BackupRowsPresent(key)) {
          KV_CLOG_AS("UpgradeTo", "%s and its backup differ\n", key.c_str());
          return false;
        }
      }
      continue;
    }
    if (layout) {
      if (hasBackup || VersionRank(*layout) > VersionRank(version)) return false;
      if (!RenameTable(key, back)) return false;
    } else if (!hasBackup) {
      KV_CLOG_AS("UpgradeTo", "table %s is missing\n", key.c_str());
      return false;
    }
    if (!Exec(sql)) return false;
    toFill.insert(key);
  }

  for (const auto& [key, sql] : copies) {
    if (key == kVersionTableName || sql.empty()) continue;
    const auto create = creates.find(key);
    const bool rebuilds = create != creates.end() && !create->second.empty();
    if (rebuilds && toFill.count(key) == 0) continue;
    if (!Exec(sql)) {
      KV_CLOG_AS("UpgradeTo", "copy of %s failed\n", key.c_str());
      return false;
    }
  }
  // A file whose version table was lost gets it back with the row.
  if (!IsTableExist(kVersionTableName) &&
      !Exec(GetCreateSqls(std::string(), true)[kVersionTableName])) {
    return false;
  }
  const auto row = copies.find(kVersionTableName);
  if (row == copies.end() || row->second.empty() || !Exec(row->second)) return false;
  if (!DropBackupTables()) return false;
  const auto index = creates.find(kMessageIndexKey);
  return index == creates.end() || index->second.empty() || IndexExists() || Exec(index->second);
}

bool CDatabase::Repair() {
  if (!DropBackupTables()) return false;
  // A file at the latest layout has its index, whichever step made it.
  if (TablesMatch(kLatestDatabaseVersion) && !IndexExists() &&
      !Exec(GetCreateSqls(std::string(), true)[kMessageIndexKey])) {
    return false;
  }
  return true;
}

CDatabase::FileState CDatabase::Inspect() {
  std::map<std::string, std::string> backups;
  const bool hasBackups = LoadBackupTables(backups);
  const std::string version = GetDatabaseVersion();
  if (!hasBackups && !version.empty() && version != kLatestDatabaseVersion) {
    // An older version, or one no step knows, is used as it is: the upgrade
    // at start-up has its next chance at the next start.
    return FileState::kOlder;
  }
  if (!hasBackups && version == kLatestDatabaseVersion && TablesMatch(version)) {
    return IndexExists() ? FileState::kCurrent : FileState::kNeedsUpgrade;
  }
  if (!hasBackups && version.empty()) {
    // Tables of the latest layout only (or none): a new file whose creation
    // was cut short.
    bool unfinished = true;
    for (const auto& [key, sql] : GetCreateSqls(std::string(), true)) {
      if (!IsDataTableKey(key)) continue;
      const std::optional<std::string> layout = TableLayout(key);
      if (layout && *layout != TableVersionAt(key, kLatestDatabaseVersion)) unfinished = false;
    }
    if (unfinished) return FileState::kNew;
  }
  return FileState::kNeedsUpgrade;
}

bool CDatabase::UpgradeTo(const std::string& version) {
  return InTransaction(version.c_str(), [&] { return RunStep(version); });
}

bool CDatabase::Upgrade(const std::string& latestVersion, const std::string& /*sdkVersion*/) {
  // A file that is current already is only read.
  if (latestVersion == kLatestDatabaseVersion && Inspect() == FileState::kCurrent) return true;
  std::string current = GetDatabaseVersion();
  if (current.empty() && IsTableExist(BackupOf(kVersionTableName))) {
    const std::string back = GetDatabaseBackVersion();
    if (!back.empty()) current = back;
  }
  std::string start;
  if (!FindStartVersion(current, &start)) {
    KV_CLOG_AS("Upgrade", "%s left unchanged: its tables and version disagree\n", path_.c_str());
    return false;
  }
  if (start == latestVersion) {
    return InTransaction("repair", [&] { return Repair(); });
  }
  const std::vector<std::string>& chain = VersionChain();
  for (size_t rank = static_cast<size_t>(VersionRank(start)) + 1; rank < chain.size(); ++rank) {
    if (!UpgradeTo(chain[rank])) return false;
    if (chain[rank] == latestVersion) break;
  }
  return GetDatabaseVersion() == latestVersion;
}

}  // namespace KovoCloud
