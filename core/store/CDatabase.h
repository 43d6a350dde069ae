#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace KovoCloud {

// Schema upgrade and stored-login lookup over the per-user files, on a
// connection of its own. Each caller makes a short-lived instance and uses
// it on one thread; it takes no lock and owns its connection.
class CDatabase {
 public:
  CDatabase() = default;
  virtual ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // path = base + "/" + folder + "/storage", or ":memory:" for an empty base.
  void SetPath(const std::string& basePath, const std::string& folder);
  // Opens the path (creating a missing file); closes a handle still held.
  bool Open();
  // Closes with up to four one-second retries; the handle is dropped anyway.
  void Close();
  bool IsOpen() const { return open_; }
  const std::string& GetPath() const { return path_; }

  // Runs one text of one or more statements.
  bool Exec(const std::string& sql);
  // `name` is always one of the store's fixed table names.
  bool IsTableExist(const std::string& name);
  // database_version of KVT_VERSION (of KVT_VERSION_back); empty when none.
  std::string GetDatabaseVersion();
  std::string GetDatabaseBackVersion();
  bool RenameTable(const std::string& from, const std::string& to);
  // key = table name without "_back", value = the backup table's name.
  bool LoadBackupTables(std::map<std::string, std::string>& tables);
  // Drops every backup table, going on after a failure (logged); true when
  // all were dropped.
  bool DropBackupTables();

  // One upgrade step to `version`, in one transaction: a failure or a kill
  // at any statement leaves the file as it was before the step. A step
  // finishes what an interrupted run of itself left (tables already moved
  // or rebuilt) and drops backups that earlier, finished steps left.
  bool UpgradeTo(const std::string& version);
  // The version chain; true when the file ends at `latestVersion`.
  // `sdkVersion` has no effect: each version row carries its own. A file at
  // the latest version is only read, unless an interrupted run left it
  // backups or without its index. A file whose tables and version row
  // cannot be told apart safely is left untouched and answers false.
  bool Upgrade(const std::string& latestVersion, const std::string& sdkVersion);
  enum class FileState {
    kNew,           // no version yet, and no table of an older layout
    kCurrent,       // the latest version, every table and the index
    kOlder,         // an older (or unknown) version and no backup table
    kNeedsUpgrade,  // anything else: an older layout, or an interrupted step
  };
  // What the open file holds; reads only.
  FileState Inspect();
  // Upgrade() on every user folder below `basePath`.
  void UpgradeAll(const std::string& basePath, const std::string& latestVersion,
                  const std::string& sdkVersion);
  // The user folder whose stored login carries `sessionId` (the token's
  // MD5 digest), or the empty text. `basePath` may end in "/".
  std::string FindUserByToken(const std::string& basePath, const std::string& sessionId);
  bool IsTokenMatch(const std::string& sessionId);

 private:
  // The step's statements; the caller runs them in a transaction.
  bool RunStep(const std::string& version);
  // BEGIN IMMEDIATE, `body`, COMMIT; ROLLBACK when either fails.
  template <typename Body>
  bool InTransaction(const char* what, Body body);
  // The version the chain starts from: the version row when the tables
  // agree with it, else what the tables and their backups show. False when
  // they contradict each other.
  bool FindStartVersion(const std::string& recorded, std::string* start);
  // The layout version of the live table `key`; nullopt when it is missing.
  std::optional<std::string> TableLayout(const std::string& key);
  // Whether every table of the layout has the columns it has at `version`.
  bool TablesMatch(const std::string& version);
  bool ReadColumns(const std::string& table, std::set<std::string>* columns);
  int64_t CountRows(const std::string& table);
  // Whether every row of `key`_back has a row with the same key in `key`.
  bool BackupRowsPresent(const std::string& key);
  bool IndexExists();
  // Drops leftover backups and makes a missing index of a file whose tables
  // are at the latest layout already.
  bool Repair();

  sqlite3* db_ = nullptr;
  std::string path_;
  std::string folder_;
  bool open_ = false;
};

}  // namespace KovoCloud
