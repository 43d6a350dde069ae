#pragma once

#include <map>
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
  void DropBackupTables();

  // One upgrade step to `version`.
  bool UpgradeTo(const std::string& version);
  // The version chain; true when the file ends at `latestVersion`.
  // `sdkVersion` has no effect: each version row carries its own.
  bool Upgrade(const std::string& latestVersion, const std::string& sdkVersion);
  // Upgrade() on every user folder below `basePath`.
  void UpgradeAll(const std::string& basePath, const std::string& latestVersion,
                  const std::string& sdkVersion);
  // The user folder whose stored login carries `sessionId` (the token's
  // MD5 digest), or the empty text. `basePath` may end in "/".
  std::string FindUserByToken(const std::string& basePath, const std::string& sessionId);
  bool IsTokenMatch(const std::string& sessionId);

 private:
  // Drops the tables made in place of `moved` and gives each backup its own
  // name again, last moved first.
  void RestoreMovedTables(const std::vector<std::string>& moved);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::string folder_;
  bool open_ = false;
};

}  // namespace KovoCloud
