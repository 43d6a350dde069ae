// The database object: opening a user's file, sessions, the pull position,
// send times and the statement wrapper's contract.
#include <sqlite3.h>
#include <sys/stat.h>

#include "core/store/Schema.h"
#include "core/store/Statement.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

using DatabaseObjectTest = StoreTest;

TEST_F(DatabaseObjectTest, NewFileIsPrivateAndSendingMessagesFailOnOpen) {
  struct stat info;
  ASSERT_EQ(stat((Folder() + "storage").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const int64_t sending = SaveSent("p", 1, "{\"a\":1}", 1000, 10);
  const int64_t failed = SaveSent("p", 1, "{\"a\":2}", 1001, 20);
  // The same user again changes nothing, not even the sending message.
  ASSERT_TRUE(store_.InitDir(Folder().c_str(), "me"));
  EXPECT_EQ(sql().Int("SELECT send_status FROM KVT_MESSAGE WHERE id=" + std::to_string(sending)), 10);

  // Another user's file, then back: the reopen fails every sending message.
  TempDir other;
  ASSERT_TRUE(store_.InitDir((other.path() + "/").c_str(), "you"));
  ASSERT_TRUE(store_.InitDir(Folder().c_str(), "me"));
  EXPECT_EQ(sql().Query("SELECT id,send_status FROM KVT_MESSAGE ORDER BY id"),
            (Rows{{std::to_string(sending), "20"}, {std::to_string(failed), "20"}}));
}

TEST_F(DatabaseObjectTest, OpenRunsCreationOnlyForAFileWithoutVersion) {
  TempDir empty;
  {
    // A version table without a row: everything is created again around it.
    RawFile file(empty.path() + "/storage");
    file.sql().Exec(GetCreateSqls("", true)["KVT_VERSION"]);
  }
  CMessageDatabase store;
  ASSERT_TRUE(store.InitDir((empty.path() + "/").c_str(), "me"));
  EXPECT_EQ(store.GetDatabaseVersion(), "1.2000");
  EXPECT_TRUE(store.IsTableExist("KVT_MESSAGE"));

  TempDir old;
  for (const std::string& text : SchemaOfVersion("1.0300")) {
    RawFile(old.path() + "/storage").sql().Exec(text);
  }
  ASSERT_TRUE(store.InitDir((old.path() + "/").c_str(), "other"));
  EXPECT_EQ(store.GetDatabaseVersion(), "1.0300");  // this object never upgrades
  EXPECT_FALSE(store.IsTableExist("KVT_SYNC_back"));
}

TEST_F(DatabaseObjectTest, FailedCloseOfPreviousFileKeepsTheNextUserOutOfIt) {
  // An unfinished statement keeps the previous connection from closing.
  sqlite3_stmt* pending = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(store_.GetHandle(), "SELECT 1", -1, &pending, nullptr), SQLITE_OK);
  TempDir other;
  EXPECT_FALSE(store_.InitDir((other.path() + "/").c_str(), "you"));
  EXPECT_FALSE(store_.IsOpen());
  EXPECT_EQ(SaveSent("p", 1, "{}", 1000), -1);
  EXPECT_FALSE(store_.SaveSession("abc"));
  sqlite3_finalize(pending);

  ASSERT_TRUE(store_.InitDir(Folder().c_str(), "me"));
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 0);
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_SESSION"), 0);
}

TEST_F(DatabaseObjectTest, SessionIsOneRowPerUser) {
  ASSERT_TRUE(store_.SaveSession("aaaa"));
  ASSERT_TRUE(store_.SaveSession("bbbb"));
  EXPECT_EQ(sql().Query("SELECT target_id,category_id,session_id,session_time FROM KVT_SESSION"),
            (Rows{{"me", "1", "bbbb", std::to_string(kNow)}}));
}

TEST_F(DatabaseObjectTest, SyncTimeOnlyMovesForward) {
  int64_t time = -5;
  ASSERT_TRUE(store_.GetSyncTime(&time));
  EXPECT_EQ(time, 0);
  EXPECT_TRUE(store_.SetSyncTime(5000000000000LL));
  EXPECT_FALSE(store_.SetSyncTime(5000000000000LL));
  EXPECT_FALSE(store_.SetSyncTime(4000));
  ASSERT_TRUE(store_.GetSyncTime(&time));
  EXPECT_EQ(time, 5000000000000LL);
  EXPECT_TRUE(store_.SetSyncTime(5000000000001LL));
  EXPECT_EQ(sql().Query("SELECT user_id,sync_time FROM KVT_SYNC"),
            (Rows{{"me", "5000000000001"}}));
  EXPECT_TRUE(store_.RestoreSyncTable());
  EXPECT_EQ(sql().Int("SELECT COUNT(*) FROM KVT_SYNC"), 0);

  CMessageDatabase closed;
  time = -5;
  EXPECT_TRUE(closed.GetSyncTime(&time));
  EXPECT_EQ(time, 0);
}

TEST_F(DatabaseObjectTest, TransactionsKeepAllOrNothing) {
  const auto count = [this] { return sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"); };
  // Committed when the body answers true.
  EXPECT_TRUE(store_.RunTransaction([this] { return SaveReceived("p", 1, "{\"n\":1}", 1) > 0; }));
  EXPECT_EQ(count(), 1);
  // Rolled back when it answers false.
  EXPECT_FALSE(store_.RunTransaction([this] {
    SaveReceived("p", 1, "{\"n\":2}", 2);
    return false;
  }));
  EXPECT_EQ(count(), 1);
  // A full disk or an I/O error can make SQLite roll the transaction back by
  // itself: what the body does after that must not commit on its own, and
  // the transaction is not reported as committed.
  bool laterSave = true;
  EXPECT_FALSE(store_.RunTransaction([this, &laterSave] {
    SaveReceived("p", 1, "{\"n\":3}", 3);
    sql().Exec("ROLLBACK");  // as SQLite does after SQLITE_FULL
    laterSave = SaveReceived("p", 1, "{\"n\":4}", 4) > 0;
    return true;
  }));
  EXPECT_FALSE(laterSave);
  EXPECT_EQ(count(), 1);
  // Outside a transaction writes commit as before.
  EXPECT_GT(SaveReceived("p", 1, "{\"n\":5}", 5), 0);
  EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseObjectTest, SendTimesUseSixtyFourBitIds) {
  sql().Exec("INSERT INTO KVT_MESSAGE(id,target_id,send_time) VALUES(4294967297,'p',77)");
  sql().Exec("INSERT INTO KVT_MESSAGE(id,target_id,send_time) VALUES(1,'p',99)");
  EXPECT_EQ(store_.GetSendTimeByMsgId(4294967297LL), 77);
  EXPECT_EQ(store_.GetSendTimeByMsgId(12345), 0);
  EXPECT_EQ(store_.GetMaxSendTime(), 99);
  sql().Exec("DELETE FROM KVT_MESSAGE");
  EXPECT_EQ(store_.GetMaxSendTime(), 0);
}

TEST_F(DatabaseObjectTest, StatementContract) {
  {
    Statement bad(store_.GetHandle(), "SELEC nothing", &store_.GetMutex(), true);
    EXPECT_NE(bad.status(), 0);
  }
  // The failed statement gave the lock back: a locking operation works.
  EXPECT_TRUE(store_.SaveSession("abc"));

  Statement statement(store_.GetHandle(), "SELECT ?, NULL, ?", &store_.GetMutex(), true);
  ASSERT_EQ(statement.status(), 0);
  const std::string text = "x";
  statement.bind_text(1, static_cast<const char*>(nullptr));
  statement.bind_text(2, text);
  ASSERT_EQ(statement.step(), SQLITE_ROW);
  EXPECT_TRUE(statement.column_is_null(0));
  EXPECT_EQ(statement.column_text(0), "");
  EXPECT_EQ(statement.column_text(1), "");
  EXPECT_EQ(statement.column_text(2), "x");
  EXPECT_EQ(statement.step(), SQLITE_DONE);
}

TEST_F(DatabaseObjectTest, ClosedStoreAnswersFailureValues) {
  CMessageDatabase closed;
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_EQ(closed.GetDatabaseVersion(), "");
  closed.ResetSendingMessages();
  EXPECT_FALSE(closed.SaveSession("abc"));
  EXPECT_EQ(closed.GetSendTimeByMsgId(1), 0);
  bool created = false;
  EXPECT_EQ(closed.SaveMessage("p", 1, "KV:TxtMsg", "p", "{}", nullptr, nullptr, true, 0, 30, 0,
                               0, 0, &created),
            -1);
  EXPECT_FALSE(closed.ExecuteNoneQuery("SELECT 1", true));
}

}  // namespace
}  // namespace KovoCloud::testing_store
