#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/CMessageDatabase.h"
#include "tests/support/TempBase.h"

struct sqlite3;

namespace KovoCloud::testing_store {

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  // Under `base`: memory-backed by default where the machine offers it (a
  // store syncs at every commit, and need not wait for a busy disk).
  explicit TempDir(const std::string& base = KovoTest::FastTempBase());
  ~TempDir();
  const std::string& path() const { return path_; }
  // Makes path()/name (and parents) and returns it.
  std::string MakeSubdir(const std::string& name) const;

 private:
  std::string path_;
};

using Rows = std::vector<std::vector<std::string>>;

// Direct SQL on a connection, for building fixtures and checking results
// apart from the store's own reads. NULL columns read as "<null>".
class RawSql {
 public:
  explicit RawSql(sqlite3* db) : db_(db) {}
  bool Exec(const std::string& sql) const;
  Rows Query(const std::string& sql) const;
  int64_t Int(const std::string& sql) const;  // first column of the first row
  std::string Text(const std::string& sql) const;

 private:
  sqlite3* db_;
};

// A connection of its own to a file, closed on destruction.
class RawFile {
 public:
  explicit RawFile(const std::string& path);
  ~RawFile();
  RawSql sql() const { return RawSql(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// The schema of `version` as a file of that version has it: for every table
// the newest CREATE text up to that version, and the version row (none for
// "" - the layout before versions, whose legacy column names the test
// gives). Returns the texts in key order.
std::vector<std::string> SchemaOfVersion(const std::string& version);
// name -> sql of every table and index of the file, SQLite's own excluded.
std::map<std::string, std::string> SchemaOf(const RawSql& sql);
// The same for a file made at the latest version.
std::map<std::string, std::string> LatestSchema();

// The layout files had before they carried a version table, derived from the
// first version's texts with the legacy column names put back.
std::vector<std::string> LegacySchema();

// Test fixture: a fresh store object opened on a temporary folder for user
// "me", with a fixed clock.
inline constexpr int64_t kTestNow = 1700000000000LL;

class StoreTest : public ::testing::Test {
 public:
  static constexpr int64_t kNow = kTestNow;

 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Folder() const { return dir_.path() + "/"; }
  RawSql sql() const { return RawSql(store_.GetHandle()); }
  // A received text message to a private conversation unless told otherwise.
  int64_t SaveReceived(const std::string& target, int32_t category, const std::string& content,
                       int64_t sentTime, const std::string& sender = "peer",
                       bool* created = nullptr);
  int64_t SaveSent(const std::string& target, int32_t category, const std::string& content,
                   int64_t sentTime, int32_t sentStatus = 30);

  TempDir dir_;
  CMessageDatabase store_;
};

}  // namespace KovoCloud::testing_store
