// Reuse of prepared statements: one user at a time per kept statement,
// nothing bound or open carried from one use to the next, the least
// recently used text dropped first, and a connection that closes once the
// kept statements are gone.
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/store/Statement.h"
#include "core/store/StatementCache.h"
#include "core/transport/KvMutex.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override {
    cache_.Clear();
    EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);  // nothing kept, nothing leaked
  }

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    return statement;
  }
  // Takes the kept statement of `sql`, or prepares one.
  sqlite3_stmt* Use(const std::string& sql) {
    sqlite3_stmt* statement = cache_.Take(db_, sql);
    return statement != nullptr ? statement : Prepare(sql);
  }

  sqlite3* db_ = nullptr;
  StatementCache cache_;
};

TEST_F(StatementCacheTest, AKeptStatementGoesToOneUserAtATime) {
  const std::string sql = "SELECT ?1";
  EXPECT_EQ(cache_.Take(db_, sql), nullptr);
  sqlite3_stmt* first = Prepare(sql);
  cache_.Give(db_, first);
  EXPECT_EQ(cache_.size(), 1u);

  sqlite3_stmt* again = cache_.Take(db_, sql);
  EXPECT_EQ(again, first);
  EXPECT_EQ(cache_.Take(db_, sql), nullptr);  // in use: a second user prepares its own
  sqlite3_stmt* second = Prepare(sql);
  cache_.Give(db_, second);  // the text is kept already: this copy is finalized
  cache_.Give(db_, again);
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_EQ(cache_.Take(db_, sql), first);
  cache_.Give(db_, first);
}

TEST_F(StatementCacheTest, NothingBoundOrOpenCarriesOver) {
  ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t(v); INSERT INTO t VALUES(1),(2)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = Use("SELECT ?1, v FROM t ORDER BY v");
  sqlite3_bind_text(statement, 1, "bound", -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);  // one row read, one left
  cache_.Give(db_, statement);

  // The connection holds no read open: it can take the write lock at once.
  EXPECT_EQ(sqlite3_get_autocommit(db_), 1);
  EXPECT_EQ(sqlite3_stmt_busy(statement), 0);

  statement = Use("SELECT ?1, v FROM t ORDER BY v");
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(statement, 0), SQLITE_NULL);  // the binding is gone
  EXPECT_EQ(sqlite3_column_int(statement, 1), 1);              // read from the start
  cache_.Give(db_, statement);
}

TEST_F(StatementCacheTest, TheLeastRecentlyUsedTextGoesFirst) {
  std::vector<std::string> texts;
  for (size_t i = 0; i <= StatementCache::kCapacity; ++i) texts.push_back("SELECT " + std::to_string(i));
  for (size_t i = 0; i < StatementCache::kCapacity; ++i) cache_.Give(db_, Use(texts[i]));
  cache_.Give(db_, Use(texts[0]));  // text 0 used again: text 1 is now the oldest
  cache_.Give(db_, Use(texts.back()));
  EXPECT_EQ(cache_.size(), StatementCache::kCapacity);
  EXPECT_EQ(cache_.Take(db_, texts[1]), nullptr);
  for (size_t i : {size_t{0}, size_t{2}, StatementCache::kCapacity}) {
    sqlite3_stmt* kept = cache_.Take(db_, texts[i]);
    EXPECT_NE(kept, nullptr) << texts[i];
    cache_.Give(db_, kept);
  }
}

TEST_F(StatementCacheTest, AnotherConnectionDropsWhatWasKept) {
  cache_.Give(db_, Use("SELECT 1"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &other), SQLITE_OK);
  EXPECT_EQ(cache_.Take(other, "SELECT 1"), nullptr);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);  // its statement was finalized
  db_ = other;
}

TEST_F(StatementCacheTest, AFailedPrepareIsNeverKept) {
  KvMutex mutex;
  std::atomic<sqlite3*> handle{db_};
  for (int i = 0; i < 2; ++i) {
    Statement bad(handle, "SELEC nothing", &mutex, true, &cache_);
    EXPECT_NE(bad.status(), 0);
  }
  EXPECT_EQ(cache_.size(), 0u);
  {
    Statement good(handle, "SELECT 7", &mutex, true, &cache_);
    ASSERT_EQ(good.status(), 0);
    ASSERT_EQ(good.step(), SQLITE_ROW);
    EXPECT_EQ(good.column_int(0), 7);
  }
  EXPECT_EQ(cache_.size(), 1u);
  Statement reused(handle, "SELECT 7", &mutex, true, &cache_);
  EXPECT_EQ(reused.status(), 0);
  ASSERT_EQ(reused.step(), SQLITE_ROW);
  EXPECT_EQ(reused.column_int(0), 7);
}

using StoreStatementReuseTest = StoreTest;

// A duplicate check stops after its first row; another connection must
// still be able to write the file afterwards (no read left open).
TEST_F(StoreStatementReuseTest, StatementsLeftMidwayHoldNoLock) {
  ASSERT_GT(SaveReceived("p", 1, "{\"a\":1}", 1000), 0);
  EXPECT_EQ(SaveReceived("p", 1, "{\"a\":1}", 1000), -1);
  RawFile other(Folder() + "storage");
  EXPECT_TRUE(other.sql().Exec("BEGIN IMMEDIATE; DELETE FROM KVT_MESSAGE; COMMIT"));
  // The store sees the change through the statements it keeps.
  EXPECT_GT(SaveReceived("p", 1, "{\"a\":1}", 1000), 0);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 1);
}

// A schema changed under kept statements: they are prepared again by
// SQLite, and the store's reads and writes stay right.
TEST_F(StoreStatementReuseTest, KeptStatementsFollowASchemaChange) {
  ASSERT_GT(SaveReceived("p", 1, "{\"a\":1}", 1000), 0);
  ASSERT_TRUE(sql().Exec("ALTER TABLE KVT_MESSAGE ADD COLUMN later_column TEXT"));
  ASSERT_GT(SaveReceived("p", 1, "{\"a\":2}", 1001), 0);
  EXPECT_EQ(SaveReceived("p", 1, "{\"a\":2}", 1001), -1);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 2);
}

}  // namespace
}  // namespace KovoCloud::testing_store
