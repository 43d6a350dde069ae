#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace KovoCloud {

// The per-user file "storage": its schema versions and the SQL texts that
// create each table and carry rows from one version to the next.

inline constexpr const char kLatestDatabaseVersion[] = "1.2000";
inline constexpr const char kDatabaseFileName[] = "storage";
inline constexpr const char kVersionTableName[] = "KVT_VERSION";
// The key of the index text among the table keys; no table has this name.
inline constexpr const char kMessageIndexKey[] = "KVT_MESSAGE_INDEX";
inline constexpr const char kMessageIndexName[] = "kvt_mi";
// A table moved aside during a step carries this suffix until the step ends.
inline constexpr const char kBackupSuffix[] = "_back";

// Table key -> SQL text, walked in byte order of the keys. The key
// "KVT_MESSAGE_INDEX" holds the index text, not a table.
using SqlMap = std::map<std::string, std::string>;

// CREATE texts of `version` (empty text where the version leaves a table
// alone), or the latest text of every key when `latest` is set.
SqlMap GetCreateSqls(const std::string& version, bool latest);
// Copy texts of `version`, filling each table from its "_back" table; the
// key "KVT_VERSION" holds the version-row text.
SqlMap GetCopySqls(const std::string& version);
// Version-row text of `version` ("1.2000" when `latest`); empty when unknown.
std::string GetVersionSql(const std::string& version, bool latest);

// --- Layouts, for finishing or repairing an interrupted upgrade ------------

// The versions in upgrade order, "" (the layout before versions) first.
const std::vector<std::string>& VersionChain();
// Position of `version` in VersionChain(); -1 when unknown.
int VersionRank(const std::string& version);
// Column names of a CREATE TABLE text, in order of appearance; table
// constraints ("PRIMARY KEY (...)") are not columns.
std::set<std::string> ColumnsOfCreateText(const std::string& sql);
// The latest version whose CREATE text of table `key` has exactly these
// columns; "" when none has (a table from before versions, or unknown).
std::string LayoutVersionOf(const std::string& key, const std::set<std::string>& columns);
// The version whose CREATE text of `key` a file at `version` holds: the last
// one at or before it that creates the table; "" before the first.
std::string TableVersionAt(const std::string& key, const std::string& version);
// The first step after `version` that rebuilds table `key`; "" when none.
std::string StepRebuilding(const std::string& key, const std::string& version);
// The columns that identify a row of table `key`, present in every layout
// of that table (for comparing a table with its backup).
std::string RowKeyColumns(const std::string& key);

// Appends every sub-folder of `base` that holds a file "storage", in the
// folder listing's order. False only when `base` cannot be opened.
bool ScanUserFolders(const std::string& base, std::list<std::string>& names);

// Whether the path exists (file or folder); false for an empty path.
bool IsFileExist(const char* path);
bool IsFileExist(const std::string& path);

// Makes a missing database file empty and private (0600) before SQLite
// opens it: SQLite would create it with the process's default mode, and the
// file holds the user's messages. ":memory:" and existing files are left.
void CreatePrivateFile(const std::string& path);

}  // namespace KovoCloud
