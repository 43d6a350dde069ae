// Schema creation and the upgrade chain, on real files built from the
// schema texts of each older version.
#include <algorithm>
#include <fstream>
#include <list>
#include <map>
#include <set>

#include "core/store/CDatabase.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreUtil.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {


// Builds store files from the schema texts of older versions, fills them with rows and runs the
// upgrade chain through CDatabase::Upgrade or CMessageDatabase::InitDir. It then compares the
// result with LatestSchema and with the rows that were put in. Each file lives under a TempDir as
// base/<user>/storage, the layout CDatabase::SetPath resolves. The cases cover a new file, every
// older version, a file already current, a step that fails and is retried, a store opening a file
// partway through the chain, backup tables, and the folder scan and session lookup across users.
// Logging goes to an empty sink during each test and is reset afterwards.
class SchemaUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogSinkForTesting([](std::string_view) {}); }
  void TearDown() override { SetLogSinkForTesting(nullptr); }

  // Makes <base>/<user>/storage holding `texts`, and returns its path.
  std::string MakeFile(const std::string& user, const std::vector<std::string>& texts) {
    const std::string path = dir_.MakeSubdir("base/" + user) + "/storage";
    RawFile file(path);
    for (const std::string& text : texts) file.sql().Exec(text);
    return path;
  }
  std::string Base() const { return dir_.path() + "/base"; }

  // Opens the file with CDatabase and runs the whole chain up to "1.2000"; it returns false when a
  // step fails. Open is only an EXPECT, so a failed open still reaches Upgrade and shows up in its
  // result.
  bool Upgrade(const std::string& user) {
    CDatabase database;
    database.SetPath(Base(), user);
    EXPECT_TRUE(database.Open());
    return database.Upgrade("1.2000", "1200");
  }

  TempDir dir_;
};

TEST_F(SchemaUpgradeTest, NewStoreFileHoldsExactlyTheLatestSchemaTexts) {
  CMessageDatabase store;
  ASSERT_TRUE(store.InitDir((dir_.path() + "/").c_str(), "me"));
  RawSql sql(store.GetHandle());
  EXPECT_EQ(SchemaOf(sql), LatestSchema());
  EXPECT_EQ(sql.Query("SELECT database_version,sdk_version FROM KVT_VERSION"),
            (Rows{{"1.2000", "2000"}}));
  EXPECT_EQ(store.GetDatabaseVersion(), "1.2000");
}

// A file without KVT_VERSION goes through every step and its columns are renamed on the way:
// object_name becomes clazz_name, sender_user_id becomes sender_id and buddy_category becomes
// category_id.
TEST_F(SchemaUpgradeTest, LegacyFileWithoutVersionsGoesThroughEveryStep) {
  const std::string path = MakeFile("u", LegacySchema());
  {
    RawFile file(path);
    RawSql sql = file.sql();
    sql.Exec("INSERT INTO KVT_MESSAGE(id,target_id,category_id,message_direction,object_name,"
             "content,send_status,sender_user_id,send_time) VALUES(7,'p',1,1,'KV:TxtMsg','{}',30,"
             "'p',1000)");
    sql.Exec("INSERT INTO KVT_SESSION VALUES('u','abc',5)");
    sql.Exec("INSERT INTO KVT_USER(user_id,user_name,buddy_category) VALUES('p','Ann',1)");
    sql.Exec("INSERT INTO KVT_SYNC VALUES('u',1234)");
    sql.Exec("INSERT INTO KVT_CONVERSATION VALUES('p',1,'Ann',NULL,1)");
    // "a\nb" checks that a newline inside member_ids is carried through the copies.
    sql.Exec("INSERT INTO KVT_GROUP VALUES('g',3,'G',2,'adm','a\nb',99)");
    sql.Exec("INSERT INTO KVT_MEMBER VALUES('p','g')");
  }
  ASSERT_TRUE(Upgrade("u"));

  RawFile file(path);
  RawSql sql = file.sql();
  EXPECT_EQ(SchemaOf(sql), LatestSchema());
  EXPECT_EQ(sql.Query("SELECT database_version,sdk_version FROM KVT_VERSION"),
            (Rows{{"1.2000", "2000"}}));
  EXPECT_EQ(sql.Query("SELECT id,clazz_name,sender_id,content FROM KVT_MESSAGE"),
            (Rows{{"7", "KV:TxtMsg", "p", "{}"}}));
  EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM KVT_SESSION"), 0);  // emptied by "1.1000"
  EXPECT_EQ(sql.Query("SELECT user_id,user_name,category_id FROM KVT_USER"),
            (Rows{{"p", "Ann", "1"}}));
  EXPECT_EQ(sql.Int("SELECT sync_time FROM KVT_SYNC WHERE user_id='u'"), 1234);
  EXPECT_EQ(sql.Query("SELECT conversation_title,is_top,top_time FROM KVT_CONVERSATION"),
            (Rows{{"Ann", "1", "<null>"}}));
  // last_time is renewed to the current clock in milliseconds, so it ends above 1600000000000
  // instead of the NULL that was inserted.
  EXPECT_GT(sql.Int("SELECT last_time FROM KVT_CONVERSATION"), 1600000000000LL);
  EXPECT_EQ(sql.Query("SELECT group_name,member_ids,create_time FROM KVT_GROUP"),
            (Rows{{"G", "a\nb", "99"}}));
  EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM KVT_MEMBER"), 1);
  // No _back table is left behind once the chain has finished.
  EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_back'"), 0);
}

// Each older version, its rows, and what the chain must make of them.
struct VersionCase {
  const char* version;
  bool lastTimeReset;    // passes the "1.0300" step, which renews last_time
  bool sessionsEmptied;  // passes the "1.1000" step
};

class UpgradeFromVersionTest : public SchemaUpgradeTest,
                               public ::testing::WithParamInterface<VersionCase> {};

TEST_P(UpgradeFromVersionTest, KeepsRowsAndEndsAtLatestSchema) {
  const VersionCase& c = GetParam();
  const std::string path = MakeFile("u", SchemaOfVersion(c.version));
  // Only the "1.0100" conversation table lacks last_time and top_time, so its row is inserted
  // without them.
  const bool hasLastTime = std::string(c.version) != "1.0100";
  {
    RawFile file(path);
    RawSql sql = file.sql();
    // Id 5000000000 exceeds 32 bits, so this checks that ids survive the copies in full.
    sql.Exec("INSERT INTO KVT_MESSAGE(id,target_id,category_id,clazz_name,sender_id,send_time) "
             "VALUES(5000000000,'p',1,'KV:TxtMsg','p',1000)");
    sql.Exec("INSERT INTO KVT_USER(user_id,user_name,category_id) VALUES('p','Ann',1)");
    sql.Exec("INSERT INTO KVT_SESSION VALUES('u',1,'abc',5)");
    sql.Exec(hasLastTime ? "INSERT INTO KVT_CONVERSATION(target_id,category_id,last_time,"
                           "top_time) VALUES('p',1,42,43)"
                         : "INSERT INTO KVT_CONVERSATION(target_id,category_id) VALUES('p',1)");
  }
  ASSERT_TRUE(Upgrade("u"));

  RawFile file(path);
  RawSql sql = file.sql();
  EXPECT_EQ(SchemaOf(sql), LatestSchema());
  EXPECT_EQ(sql.Query("SELECT database_version,sdk_version FROM KVT_VERSION"),
            (Rows{{"1.2000", "2000"}}));
  EXPECT_EQ(sql.Query("SELECT id,clazz_name FROM KVT_MESSAGE"),
            (Rows{{"5000000000", "KV:TxtMsg"}}));
  EXPECT_EQ(sql.Query("SELECT user_id,user_name,category_id FROM KVT_USER"),
            (Rows{{"p", "Ann", "1"}}));
  EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM KVT_SESSION"), c.sessionsEmptied ? 0 : 1);
  if (c.lastTimeReset) {
    EXPECT_GT(sql.Int("SELECT last_time FROM KVT_CONVERSATION"), 1600000000000LL);
    EXPECT_EQ(sql.Text("SELECT top_time FROM KVT_CONVERSATION"), "<null>");
  } else {
    EXPECT_EQ(sql.Query("SELECT last_time,top_time FROM KVT_CONVERSATION"),
              (Rows{{"42", "43"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UpgradeFromVersionTest,
    ::testing::Values(VersionCase{"1.0100", true, true}, VersionCase{"1.0200", true, true},
                      VersionCase{"1.0300", false, true}, VersionCase{"1.1000", false, false}),
    [](const auto& info) {
      // gtest names allow only letters, digits and underscores, so the dots are removed: "1.0300"
      // becomes "From10300".
      std::string name = info.param.version;
      name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
      return "From" + name;
    });

TEST_F(SchemaUpgradeTest, FileAtLatestVersionIsLeftAlone) {
  const std::string path = MakeFile("u", SchemaOfVersion("1.2000"));
  // create_time 1 marks the version row. It still reads 1 afterwards, so no step rewrote that row.
  RawFile(path).sql().Exec("UPDATE KVT_VERSION SET create_time = 1");
  ASSERT_TRUE(Upgrade("u"));
  EXPECT_EQ(RawFile(path).sql().Int("SELECT create_time FROM KVT_VERSION"), 1);
}

TEST_F(SchemaUpgradeTest, FailedCopyLeavesTheOldTablesAndTheNextRunFinishes) {
  // A legacy message table without extra_content: its copy cannot run.
  std::vector<std::string> schema = LegacySchema();
  // schema[3] is the message table text in LegacySchema.
  ReplaceAll(schema[3], ",extra_content VARCHAR(1024)", "");
  const std::string path = MakeFile("u", schema);
  std::map<std::string, std::string> before;
  {
    RawFile file(path);
    file.sql().Exec("INSERT INTO KVT_MESSAGE(id,target_id,object_name) VALUES(3,'p','KV:TxtMsg')");
    file.sql().Exec("INSERT INTO KVT_CONVERSATION(target_id,category_id) VALUES('p',1)");
    before = SchemaOf(file.sql());
  }
  // The chain reports false when a step fails.
  EXPECT_FALSE(Upgrade("u"));
  {
    RawFile file(path);
    RawSql sql = file.sql();
    // The step was one transaction: the file is exactly as before it.
    EXPECT_EQ(SchemaOf(sql), before);
    EXPECT_EQ(sql.Query("SELECT id,object_name FROM KVT_MESSAGE"), (Rows{{"3", "KV:TxtMsg"}}));
    EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 1);
    // Once the cause is gone, the next start finishes the same step.
    sql.Exec("ALTER TABLE KVT_MESSAGE ADD COLUMN extra_content VARCHAR(1024)");
  }
  // The retry runs the same step again, since no new version was stamped after the failure.
  ASSERT_TRUE(Upgrade("u"));
  RawFile file(path);
  EXPECT_EQ(file.sql().Query("SELECT id,clazz_name FROM KVT_MESSAGE"),
            (Rows{{"3", "KV:TxtMsg"}}));
  EXPECT_EQ(file.sql().Int("SELECT COUNT(*) FROM KVT_CONVERSATION"), 1);
  EXPECT_EQ(file.sql().Text("SELECT database_version FROM KVT_VERSION"), "1.2000");
}

TEST_F(SchemaUpgradeTest, StoreOpeningAnUnfinishedOlderFileUpgradesItOrStaysClosed) {
  // A legacy file whose first step fails. Stamping it "1.2000" would strand
  // its rows for good.
  std::vector<std::string> schema = LegacySchema();
  ReplaceAll(schema[3], ",extra_content VARCHAR(1024)", "");
  const std::string path = MakeFile("u", schema);
  RawFile(path).sql().Exec(
      "INSERT INTO KVT_MESSAGE(id,target_id,object_name) VALUES(3,'p','KV:TxtMsg')");
  EXPECT_FALSE(Upgrade("u"));

  CMessageDatabase store;
  const std::string folder = Base() + "/u/";
  // InitDir refuses to open a file whose upgrade fails, and the file is left without a version
  // table instead of being stamped as current.
  EXPECT_FALSE(store.InitDir(folder.c_str(), "u"));  // still cannot be upgraded
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(RawFile(path).sql().Int("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                    "'KVT_VERSION'"),
            0);

  RawFile(path).sql().Exec("ALTER TABLE KVT_MESSAGE ADD COLUMN extra_content VARCHAR(1024)");
  // Once the cause is gone, InitDir upgrades the file itself and opens it.
  ASSERT_TRUE(store.InitDir(folder.c_str(), "u"));
  EXPECT_EQ(store.GetDatabaseVersion(), "1.2000");
  RawSql sql(store.GetHandle());
  EXPECT_EQ(sql.Query("SELECT id,clazz_name FROM KVT_MESSAGE"), (Rows{{"3", "KV:TxtMsg"}}));
  EXPECT_EQ(SchemaOf(sql), LatestSchema());
}

TEST_F(SchemaUpgradeTest, RowsWrittenAfterAFailedStepSurviveItsRetry) {
  // A "1.0200" user table without remark_name: the user copy of the
  // "1.0300" step fails after the conversations and messages were copied.
  std::vector<std::string> schema = SchemaOfVersion("1.0200");
  // Removes the column from every text that names it.
  for (std::string& text : schema) ReplaceAll(text, "remark_name VARCHAR (64),", "");
  const std::string path = MakeFile("u", schema);
  RawFile(path).sql().Exec(
      "INSERT INTO KVT_MESSAGE(id,target_id,category_id,clazz_name,sender_id,send_time) "
      "VALUES(5,'p',1,'KV:TxtMsg','p',1000)");
  EXPECT_FALSE(Upgrade("u"));

  // The store opens the file in between (it does not upgrade) and may write.
  {
    CMessageDatabase store;
    ASSERT_TRUE(store.InitDir((Base() + "/u/").c_str(), "u"));
    // The failed step left the stamped version at "1.0200", and the store opens the file at that
    // version.
    EXPECT_EQ(store.GetDatabaseVersion(), "1.0200");
    bool created = false;
    store.SaveMessage("p", 1, "KV:TxtMsg", "p", "{}", nullptr, nullptr, true, 0, 30, 0, 2000, 0,
                      &created);
  }
  Rows kept;
  {
    RawFile file(path);
    kept = file.sql().Query("SELECT id,send_time FROM KVT_MESSAGE ORDER BY id");
    const bool backups =
        file.sql().Int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_back'") != 0;
    // The failed step left no _back table behind, so the fix goes to KVT_USER.
    EXPECT_FALSE(backups);
    // The cause goes away wherever the old user rows are.
    file.sql().Exec(std::string("ALTER TABLE ") + (backups ? "KVT_USER_back" : "KVT_USER") +
                    " ADD COLUMN remark_name VARCHAR (64)");
  }
  ASSERT_TRUE(Upgrade("u"));
  // No row the file held before the retry is gone after it.
  EXPECT_EQ(RawFile(path).sql().Query("SELECT id,send_time FROM KVT_MESSAGE ORDER BY id"), kept);
}

TEST_F(SchemaUpgradeTest, MissingLegacyTableStopsTheChainEveryTime) {
  std::vector<std::string> schema = LegacySchema();
  // schema[2] is the member table text.
  schema.erase(schema.begin() + 2);  // the member table
  const std::string path = MakeFile("u", schema);
  EXPECT_FALSE(Upgrade("u"));
  // The second run fails in the same way, because nothing was stamped in between.
  EXPECT_FALSE(Upgrade("u"));
  EXPECT_EQ(RawFile(path).sql().Int("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE "
                                    "'KVT_VERSION%'"),
            0);
}

TEST_F(SchemaUpgradeTest, BackupTablesAndPaths) {
  CDatabase database;
  // An empty base selects an in-memory database.
  database.SetPath("", "u");
  EXPECT_EQ(database.GetPath(), ":memory:");
  ASSERT_TRUE(database.Open());
  std::map<std::string, std::string> tables;
  // Returns false while no table name ends in _back.
  EXPECT_FALSE(database.LoadBackupTables(tables));
  EXPECT_TRUE(database.Exec("CREATE TABLE KVT_USER_back(x);CREATE TABLE KVT_SYNC_back(x)"));
  EXPECT_TRUE(database.LoadBackupTables(tables));
  // Each key is the backup table's name without the _back suffix.
  EXPECT_EQ(tables, (std::map<std::string, std::string>{{"KVT_SYNC", "KVT_SYNC_back"},
                                                        {"KVT_USER", "KVT_USER_back"}}));
  database.DropBackupTables();
  tables.clear();
  EXPECT_FALSE(database.LoadBackupTables(tables));

  database.SetPath("/base", "u1");
  EXPECT_EQ(database.GetPath(), "/base/u1/storage");
}

TEST_F(SchemaUpgradeTest, UpgradeAllAndTokenLookupWalkOnlyUserFolders) {
  MakeFile("alice", SchemaOfVersion("1.1000"));
  MakeFile("bob", SchemaOfVersion("1.2000"));
  dir_.MakeSubdir("base/empty");                          // no storage file
  std::ofstream(Base() + "/plain") << "not a folder";    // a plain file

  std::list<std::string> names;
  // Only folders that hold a storage file are listed.
  ASSERT_TRUE(ScanUserFolders(Base(), names));
  names.sort();
  EXPECT_EQ(names, (std::list<std::string>{"alice", "bob"}));
  names.clear();
  // A base folder that does not exist gives false.
  EXPECT_FALSE(ScanUserFolders(dir_.path() + "/missing", names));

  RawFile(Base() + "/bob/storage")
      .sql()
      .Exec("INSERT INTO KVT_SESSION VALUES('bob',1,'0123456789abcdef0123456789abcdef',1)");
  // UpgradeAll upgrades the file in each user folder under the base; alice starts at "1.1000".
  CDatabase().UpgradeAll(Base(), "1.2000", "1200");
  EXPECT_EQ(RawFile(Base() + "/alice/storage").sql().Text("SELECT database_version FROM KVT_VERSION"),
            "1.2000");

  // Looks up the session id in each user's KVT_SESSION and returns the name of the matching
  // folder. It returns "" when no row matches or the base folder does not exist.
  EXPECT_EQ(CDatabase().FindUserByToken(Base() + "/", "0123456789abcdef0123456789abcdef"), "bob");
  EXPECT_EQ(CDatabase().FindUserByToken(Base() + "/", "ffffffffffffffffffffffffffffffff"), "");
  // A session id is data, never SQL.
  EXPECT_EQ(CDatabase().FindUserByToken(Base() + "/", "x' OR '1'='1"), "");
  EXPECT_EQ(CDatabase().FindUserByToken(dir_.path() + "/missing/", "abc"), "");
}

}  // namespace
}  // namespace KovoCloud::testing_store
