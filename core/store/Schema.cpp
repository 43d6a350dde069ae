/*
 * Holds the table layouts of each database version as CREATE texts, with copy texts that refill a
 * rebuilt table from its "_back" table. The texts are grouped into per-version rows over nine
 * table keys, and GetCreateSqls and GetCopySqls turn one row into a key-to-text map. VersionChain
 * orders the versions. VersionRank, TableVersionAt and StepRebuilding use that order to find which
 * layout a table has at a version and which version next changes it. LayoutVersionOf finds a
 * table's version from the column set that ColumnsOfCreateText reads from a CREATE text. Helpers
 * for scanning user folders and checking or creating files finish the file.
 */
#include "core/store/Schema.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <utility>

namespace KovoCloud {

namespace {

// CREATE texts. The index text and the version table's text end without ";".
constexpr const char kC1[] = "CREATE TABLE KVT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,PRIMARY KEY (target_id, category_id));";
constexpr const char kC2[] = "CREATE TABLE KVT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,PRIMARY KEY (target_id, category_id));";
constexpr const char kC3[] = "CREATE TABLE KVT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT,PRIMARY KEY (target_id, category_id));";
constexpr const char kG1[] = "CREATE TABLE KVT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,create_time INTEGER);";
constexpr const char kG3[] = "CREATE TABLE KVT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,member_names TEXT,portrait_urls TEXT,remark_names TEXT,invite_status INTEGER DEFAULT 1,block_push INTEGER DEFAULT 0,group_settings TEXT,create_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
constexpr const char kB1[] = "CREATE TABLE KVT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id VARCHAR (64) NOT NULL,PRIMARY KEY (user_id, group_id));";
constexpr const char kM1[] = "CREATE TABLE KVT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024));";
constexpr const char kM3[] = "CREATE TABLE KVT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024),extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
constexpr const char kI[] = "CREATE INDEX kvt_mi ON KVT_MESSAGE (target_id, category_id, send_time)";
constexpr const char kS1[] = "CREATE TABLE KVT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,session_id VARCHAR (255),session_time TIMESTAMP,PRIMARY KEY (target_id,category_id));";
constexpr const char kY1[] = "CREATE TABLE KVT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER, PRIMARY KEY (user_id));";
constexpr const char kU1[] = "CREATE TABLE KVT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER);";
constexpr const char kU3[] = "CREATE TABLE KVT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER,block_push INTEGER DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
constexpr const char kV1[] = "CREATE TABLE KVT_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT NULL,sdk_version VARCHAR(32) NOT NULL,create_time INTEGER)";

// Copy texts: each fills a table from its "_back" table. The first version
// reads the layout that files had before they carried a version table.
constexpr const char kK1[] = "INSERT INTO KVT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top) SELECT target_id,category_id,conversation_title,draft_message,is_top FROM KVT_CONVERSATION_back";
// Unlike kK1, this also fills last_time, with the copy moment in milliseconds since the old layout
// has no such column.
constexpr const char kK2[] = "INSERT INTO KVT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top,last_time) SELECT target_id,category_id,conversation_title,draft_message,is_top,CAST(strftime('%s','now') AS INTEGER)*1000 FROM KVT_CONVERSATION_back";
constexpr const char kKG[] = "INSERT INTO KVT_GROUP(group_id,category_id,group_name,member_count,admin_id,member_ids,create_time) SELECT group_id,category_id,group_name,member_count,admin_id,member_ids,create_time FROM KVT_GROUP_back";
constexpr const char kKB[] = "INSERT INTO KVT_MEMBER(user_id,group_id) SELECT user_id,group_id FROM KVT_MEMBER_back";
// The old message layout named two columns object_name and sender_user_id; the copy moves them
// into clazz_name and sender_id.
constexpr const char kKM1[] = "INSERT INTO KVT_MESSAGE(id,target_id,category_id,message_direction,read_status,receive_time,send_time,clazz_name,content,send_status,sender_id,extra_content) SELECT id,target_id,category_id,message_direction,read_status,receive_time,send_time,object_name,content,send_status,sender_user_id,extra_content FROM KVT_MESSAGE_back";
constexpr const char kKM3[] = "INSERT INTO KVT_MESSAGE(id,target_id,category_id,message_direction,read_status,receive_time,send_time,clazz_name,content,send_status,sender_id,extra_content) SELECT id,target_id,category_id,message_direction,read_status,receive_time,send_time,clazz_name,content,send_status,sender_id,extra_content FROM KVT_MESSAGE_back";
// Every copied session gets category_id 1, as the old layout has no category.
constexpr const char kKS[] = "INSERT INTO KVT_SESSION(target_id,category_id,session_id,session_time) SELECT target_id,1 AS category_id,session_id,session_time FROM KVT_SESSION_back";
constexpr const char kKY[] = "INSERT INTO KVT_SYNC(user_id,sync_time) SELECT user_id,last_sync_time FROM KVT_SYNC_back";
// The old user layout named the category column buddy_category.
constexpr const char kKU[] = "INSERT INTO KVT_USER(user_id,user_name,category_id,portrait_url,remark_name,update_time) SELECT user_id,user_name,buddy_category,portrait_url,remark_name,update_time FROM KVT_USER_back";
constexpr const char kKU3[] = "INSERT INTO KVT_USER(user_id,user_name,category_id,portrait_url,remark_name,update_time) SELECT user_id,user_name,category_id,portrait_url,remark_name,update_time FROM KVT_USER_back";

// Nine keys, matching the nine slots of every texts array; the position of a key is its column in
// each table below.
constexpr const char* kKeys[] = {"KVT_CONVERSATION", "KVT_GROUP",   "KVT_MEMBER",
                                 "KVT_MESSAGE",      "KVT_MESSAGE_INDEX", "KVT_SESSION",
                                 "KVT_SYNC",         "KVT_USER",    "KVT_VERSION"};

// One row per version, columns in kKeys order.
struct VersionTexts {
  // Matched by exact string comparison, so a version must be written just as it appears in
  // VersionChain.
  const char* version;
  // An empty text means that version does not change the table with that key.
  const char* texts[9];
};

constexpr VersionTexts kCreateTexts[] = {
    {"1.0100", {kC1, kG1, kB1, kM1, "", kS1, kY1, kU1, kV1}},
    {"1.0200", {kC2, "", "", "", "", "", "", "", ""}},
    {"1.0300", {kC3, kG3, "", kM3, "", "", "", kU3, ""}},
    {"1.1000", {"", "", "", "", "", "", "", "", ""}},
    {"1.2000", {"", "", "", "", kI, "", "", "", ""}},
};
// For each key this is the last non-empty text in kCreateTexts, so a fresh database gets every
// table in its newest layout.
constexpr const char* kLatestCreateTexts[9] = {kC3, kG3, kB1, kM3, kI, kS1, kY1, kU3, kV1};

// Copy texts; the KVT_VERSION column is filled from GetVersionSql.
constexpr VersionTexts kCopyTexts[] = {
    {"1.0100", {kK1, kKG, kKB, kKM1, "", kKS, kKY, kKU, ""}},
    {"1.0200", {kK2, "", "", "", "", "", "", "", ""}},
    {"1.0300", {kK2, kKG, "", kKM3, "", "", "", kKU3, ""}},
    {"1.1000", {"", "", "", "", "", "DELETE FROM KVT_SESSION", "", "", ""}},
    {"1.2000", {"", "", "", "", "", "", "", "", ""}},
};

// Each text holds two statements joined by ';': it replaces the single version row with this
// version and the creation time in milliseconds.
constexpr std::pair<const char*, const char*> kVersionRows[] = {
    {"1.0100", "DELETE FROM KVT_VERSION;INSERT INTO KVT_VERSION(database_version,sdk_version,create_time) VALUES('1.0100','0900',CAST(strftime('%s','now') AS INTEGER)*1000)"},
    {"1.0200", "DELETE FROM KVT_VERSION;INSERT INTO KVT_VERSION(database_version,sdk_version,create_time) VALUES('1.0200','0900',CAST(strftime('%s','now') AS INTEGER)*1000)"},
    {"1.0300", "DELETE FROM KVT_VERSION;INSERT INTO KVT_VERSION(database_version,sdk_version,create_time) VALUES('1.0300','0900',CAST(strftime('%s','now') AS INTEGER)*1000)"},
    {"1.1000", "DELETE FROM KVT_VERSION;INSERT INTO KVT_VERSION(database_version,sdk_version,create_time) VALUES('1.1000','1200',CAST(strftime('%s','now') AS INTEGER)*1000)"},
    {"1.2000", "DELETE FROM KVT_VERSION;INSERT INTO KVT_VERSION(database_version,sdk_version,create_time) VALUES('1.2000','2000',CAST(strftime('%s','now') AS INTEGER)*1000)"},
};

// Reads exactly nine texts, one for each key; a shorter array would be read past its end.
SqlMap MakeMap(const char* const* texts) {
  SqlMap map;
  for (size_t i = 0; i < std::size(kKeys); ++i) map[kKeys[i]] = texts[i];
  return map;
}

// An unknown version gives a map with every key present and every text empty, not an empty map.
SqlMap MapOf(const VersionTexts* table, size_t rows, const std::string& version) {
  for (size_t i = 0; i < rows; ++i) {
    if (version == table[i].version) return MakeMap(table[i].texts);
  }
  static constexpr const char* kNone[9] = {"", "", "", "", "", "", "", "", ""};
  return MakeMap(kNone);
}

}  // namespace

SqlMap GetCreateSqls(const std::string& version, bool latest) {
  // With latest set, version is ignored.
  if (latest) return MakeMap(kLatestCreateTexts);
  return MapOf(kCreateTexts, std::size(kCreateTexts), version);
}

SqlMap GetCopySqls(const std::string& version) {
  SqlMap map = MapOf(kCopyTexts, std::size(kCopyTexts), version);
  // The index key never gets copy text, since an index has no rows to copy.
  map.erase("KVT_MESSAGE_INDEX");
  // For a version missing from kVersionRows this slot is empty.
  map["KVT_VERSION"] = GetVersionSql(version, false);
  return map;
}

std::string GetVersionSql(const std::string& version, bool latest) {
  // With latest set, the latest database version is used in place of the version argument.
  const std::string wanted = latest ? std::string(kLatestDatabaseVersion) : version;
  for (const auto& row : kVersionRows) {
    if (wanted == row.first) return row.second;
  }
  return std::string();
}

// Ordered oldest first; the empty string at rank 0 stands for a file without any version.
const std::vector<std::string>& VersionChain() {
  static const std::vector<std::string> kChain = {"", "1.0100", "1.0200", "1.0300", "1.1000",
                                                  "1.2000"};
  return kChain;
}

// Returns -1 for any string not in the chain, which ranks below every known version.
int VersionRank(const std::string& version) {
  const std::vector<std::string>& chain = VersionChain();
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] == version) return static_cast<int>(i);
  }
  return -1;
}

// Returns the first word of each top-level item between the outer parentheses, skipping items that
// start with a table-constraint keyword. For "T(a INT,b VARCHAR (64),PRIMARY KEY (a,b))" the
// commas inside "(64)" and "(a,b)" are at depth 1 and do not split, so the result is {a, b}. An
// open or close parenthesis that is missing or out of order gives an empty set.
std::set<std::string> ColumnsOfCreateText(const std::string& sql) {
  std::set<std::string> columns;
  const size_t open = sql.find('(');
  const size_t close = sql.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close <= open) return columns;
  int depth = 0;
  size_t start = open + 1;
  const auto take = [&](size_t end) {
    size_t at = start;
    while (at < end && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    size_t stop = at;
    // A name also stops at '(', so "VARCHAR(32)" style items still give their column name.
    while (stop < end && !std::isspace(static_cast<unsigned char>(sql[stop])) && sql[stop] != '(') {
      ++stop;
    }
    const std::string name = sql.substr(at, stop - at);
    if (!name.empty() && name != "PRIMARY" && name != "UNIQUE" && name != "CONSTRAINT" &&
        name != "FOREIGN" && name != "CHECK") {
      columns.insert(name);
    }
  };
  for (size_t i = open + 1; i < close; ++i) {
    if (sql[i] == '(') ++depth;
    if (sql[i] == ')') --depth;
    if (sql[i] == ',' && depth == 0) {
      take(i);
      start = i + 1;
    }
  }
  // The last item has no comma after it and ends at the closing parenthesis.
  take(close);
  return columns;
}

// The last matching version wins. For an unchanged column set that is the newest version with a
// CREATE text for the key, and an empty result means no known layout matches.
std::string LayoutVersionOf(const std::string& key, const std::set<std::string>& columns) {
  std::string found;
  for (const auto& row : kCreateTexts) {
    const std::string text = MakeMap(row.texts)[key];
    if (!text.empty() && ColumnsOfCreateText(text) == columns) found = row.version;
  }
  return found;
}

// The newest version, at or before the given one, that defines this key's table. For example
// KVT_CONVERSATION at "1.1000" gives "1.0300", and KVT_MESSAGE_INDEX at "1.1000" gives "". An
// unknown version ranks -1 and gives "".
std::string TableVersionAt(const std::string& key, const std::string& version) {
  std::string found;
  const int rank = VersionRank(version);
  for (const auto& row : kCreateTexts) {
    // The rows of kCreateTexts are in chain order, so the first row ranked too high ends the
    // search.
    if (VersionRank(row.version) > rank) break;
    if (!MakeMap(row.texts)[key].empty()) found = row.version;
  }
  return found;
}

// The first version after the given one that defines this key's table. For example
// KVT_CONVERSATION from "1.0200" gives "1.0300". An empty result means no later version changes
// the table.
std::string StepRebuilding(const std::string& key, const std::string& version) {
  const int rank = VersionRank(version);
  for (const auto& row : kCreateTexts) {
    if (VersionRank(row.version) > rank && !MakeMap(row.texts)[key].empty()) return row.version;
  }
  return std::string();
}

// Returns the key columns used for each table name; any other name, KVT_MESSAGE_INDEX among them,
// gives an empty string.
std::string RowKeyColumns(const std::string& key) {
  if (key == "KVT_CONVERSATION") return "target_id,category_id";
  if (key == "KVT_GROUP") return "group_id";
  if (key == "KVT_MEMBER") return "user_id,group_id";
  if (key == "KVT_MESSAGE") return "id";
  if (key == "KVT_SESSION") return "target_id";
  if (key == "KVT_SYNC" || key == "KVT_USER") return "user_id";
  if (key == "KVT_VERSION") return "database_version";
  return std::string();
}

// Appends to names without clearing it: each subfolder of base that holds kDatabaseFileName.
// Returns false only when base cannot be opened.
bool ScanUserFolders(const std::string& base, std::list<std::string>& names) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type to a stat of the entry.
      struct stat info;
      isFolder = stat((base + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (!isFolder) continue;
    if (IsFileExist(base + "/" + name + "/" + kDatabaseFileName)) names.push_back(name);
  }
  closedir(dir);
  return true;
}

void CreatePrivateFile(const std::string& path) {
  // Does nothing for an empty path, for SQLite's ":memory:" name, or for a file that already
  // exists, so no existing file is truncated.
  if (path.empty() || path == ":memory:" || IsFileExist(path)) return;
  // Mode 0600, reduced by the umask, limits the new file to its owner; a failed open is ignored.
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

bool IsFileExist(const char* path) {
  // A null or empty path counts as missing; access with F_OK tests only that the path exists.
  return path != nullptr && path[0] != '\0' && access(path, F_OK) == 0;
}

bool IsFileExist(const std::string& path) { return IsFileExist(path.c_str()); }

}  // namespace KovoCloud
