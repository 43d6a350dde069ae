/*
 * Provides the helpers behind the store tests. A temporary folder is made with mkdtemp and removed
 * with its whole tree on destruction. RawSql runs SQL directly on a raw connection, reports
 * failures as non-fatal test failures and reads every column as text. The schema builders assemble
 * CREATE texts for each version from GetCreateSqls so they can be compared with sqlite_master.
 * StoreTest::SetUp fixes the clock at kNow and silences the log before opening the store, TearDown
 * restores both, and the two Save helpers forward to SaveMessage with fixed type and status
 * arguments.
 */
#include "tests/store/StoreTestSupport.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"

namespace KovoCloud::testing_store {

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/kovo-store-XXXXXX";
  // mkdtemp rewrites the six X's of pattern's own buffer in place, which is why path_ is copied
  // from pattern afterwards; a failure is recorded without stopping the test.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing inside a destructor; a tree that cannot
  // be removed is left as it is, silently.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::MakeSubdir(const std::string& name) const {
  std::filesystem::create_directories(path_ + "/" + name);
  return path_ + "/" + name;
}

bool RawSql::Exec(const std::string& sql) const {
  char* error = nullptr;
  // SQLite allocates the error text, so it is released with sqlite3_free, which also accepts the
  // null left when there is no error.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) ADD_FAILURE() << "SQL failed: " << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

Rows RawSql::Query(const std::string& sql) const {
  Rows rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "SQL failed: " << sql << ": " << sqlite3_errmsg(db_);
    return rows;
  }
  // Rows are collected until the first step result other than SQLITE_ROW; whatever was read up to
  // then is returned.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQLite hands back a null pointer for a NULL column, stored as "<null>"; numbers arrive as
      // their text, so 1234 reads as "1234".
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

int64_t RawSql::Int(const std::string& sql) const {
  Rows rows = Query(sql);
  // -999 marks "no row or no column", so it cannot be mistaken for a count of zero.
  if (rows.empty() || rows[0].empty()) return -999;
  // A NULL first column reads as 0; std::stoll throws on text that does not start with a number.
  return std::stoll(rows[0][0] == "<null>" ? "0" : rows[0][0]);
}

std::string RawSql::Text(const std::string& sql) const {
  Rows rows = Query(sql);
  return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0];
}

RawFile::RawFile(const std::string& path) {
  // A failed open is reported but the object still exists, and the destructor closes whatever
  // handle sqlite3_open left in db_.
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "open " << path;
}

RawFile::~RawFile() { sqlite3_close(db_); }

std::vector<std::string> SchemaOfVersion(const std::string& version) {
  // Order matters: each version's non-empty texts overwrite the previous one's under the same key,
  // stopping after `version`. For "1.0200", the 1.0100 texts are laid down first and then replaced
  // where 1.0200 has its own; a version not in this list gets all five.
  static const char* kVersions[] = {"1.0100", "1.0200", "1.0300", "1.1000", "1.2000"};
  SqlMap schema;
  for (const char* v : kVersions) {
    for (const auto& [key, sql] : GetCreateSqls(v, false)) {
      if (!sql.empty()) schema[key] = sql;
    }
    if (version == v) break;
  }
  std::vector<std::string> texts;
  for (const auto& entry : schema) texts.push_back(entry.second);
  // The version row is appended last, after the table texts; UpgradeRecoveryTest relies on this
  // when it overwrites texts.back().
  texts.push_back(GetVersionSql(version, false));
  return texts;
}

std::map<std::string, std::string> SchemaOf(const RawSql& sql) {
  std::map<std::string, std::string> schema;
  // Objects with NULL sql and SQLite's internal sqlite_ names are left out, so the map covers only
  // what the schema texts create.
  for (const auto& row : sql.Query("SELECT name,sql FROM sqlite_master WHERE sql IS NOT NULL "
                                   "AND name NOT LIKE 'sqlite_%'")) {
    schema[row[0]] = row[1];
  }
  return schema;
}

std::map<std::string, std::string> LatestSchema() {
  std::map<std::string, std::string> schema;
  for (const auto& [key, sql] : GetCreateSqls("", true)) {
    std::string text = sql;
    // sqlite_master keeps CREATE text without its closing semicolon, and the index is keyed by its
    // object name, so both are adjusted for the maps to compare equal.
    if (!text.empty() && text.back() == ';') text.pop_back();
    schema[key == kMessageIndexKey ? kMessageIndexName : key] = text;
  }
  return schema;
}

std::vector<std::string> LegacySchema() {
  // The first version's texts are turned back into the older layout by renaming columns and
  // dropping category_id from the session key.
  SqlMap first = GetCreateSqls("1.0100", false);
  std::string message = first["KVT_MESSAGE"];
  ReplaceAll(message, "clazz_name", "object_name");
  ReplaceAll(message, "sender_id", "sender_user_id");
  std::string session = first["KVT_SESSION"];
  ReplaceAll(session, "category_id SMALLINT NOT NULL,", "");
  ReplaceAll(session, "PRIMARY KEY (target_id,category_id)", "PRIMARY KEY (target_id)");
  std::string sync = first["KVT_SYNC"];
  ReplaceAll(sync, "sync_time", "last_sync_time");
  std::string user = first["KVT_USER"];
  ReplaceAll(user, "category_id SMALLINT", "buddy_category SMALLINT");
  return {first["KVT_CONVERSATION"], first["KVT_GROUP"], first["KVT_MEMBER"], message,
          session, sync, user};
}

void StoreTest::SetUp() {
  // The clock is fixed before InitDir, so any time the store writes while opening is kNow.
  SetClockForTesting([] { return kNow; });
  SetLogSinkForTesting([](std::string_view) {});
  ASSERT_TRUE(store_.InitDir(Folder().c_str(), "me"));
}

void StoreTest::TearDown() {
  SetClockForTesting(nullptr);
  SetLogSinkForTesting(nullptr);
}

int64_t StoreTest::SaveReceived(const std::string& target, int32_t category,
                                const std::string& content, int64_t sentTime,
                                const std::string& sender, bool* created) {
  bool ignored = false;
  // The only differences from SaveSent are the sender, the true flag after the two null pointers,
  // and the fixed 30 in the position where SaveSent passes its caller's sentStatus.
  return store_.SaveMessage(target.c_str(), category, "KV:TxtMsg", sender.c_str(),
                            content.c_str(), nullptr, nullptr, true, 0, 30, 0, sentTime, 0,
                            created != nullptr ? created : &ignored);
}

int64_t StoreTest::SaveSent(const std::string& target, int32_t category,
                            const std::string& content, int64_t sentTime, int32_t sentStatus) {
  bool ignored = false;
  return store_.SaveMessage(target.c_str(), category, "KV:TxtMsg", "someone", content.c_str(),
                            nullptr, nullptr, false, 0, sentStatus, 0, sentTime, 0, &ignored);
}

}  // namespace KovoCloud::testing_store
