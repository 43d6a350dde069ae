#pragma once

#include <list>
#include <map>
#include <string>

namespace KovoCloud {

// The per-user file "storage": its schema versions and the SQL texts that
// create each table and carry rows from one version to the next.

inline constexpr const char kLatestDatabaseVersion[] = "1.2000";
inline constexpr const char kDatabaseFileName[] = "storage";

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
