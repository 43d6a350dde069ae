// An upgrade killed at every statement, and files that upgrades interrupted
// before each step was one transaction: every row and the index must be
// there at the latest version afterwards, or the file must stay untouched.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/store/CDatabase.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/SpawnArguments.h"

namespace KovoCloud::testing_store {
namespace {

constexpr int kKilled = 42;
constexpr int kFinished = 43;

// Runs the store work `mode` of tests/store/KilledStoreChild.cpp on `where`
// and `user` in a process ended as a kill would at the start of its n-th
// statement; true when it was (false when the work finished first).
bool KilledAt(int n, const std::string& mode, const std::string& where,
              const std::string& user) {
  const KovoTest::SpawnArguments spawn(
      {KOVO_STORE_KILLED_CHILD, mode, where, user, std::to_string(n)}, {});
  pid_t pid = 0;
  if (posix_spawn(&pid, spawn.program(), nullptr, nullptr, spawn.argv(), spawn.envp()) != 0) {
    ADD_FAILURE() << "cannot start " << spawn.program();
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) &&
              (WEXITSTATUS(status) == kKilled || WEXITSTATUS(status) == kFinished))
      << "child ended with status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

// A file of the latest version whose index was never made.
std::vector<std::string> LatestSchemaWithoutIndex() {
  std::vector<std::string> texts = SchemaOfVersion("1.2000");
  texts.erase(std::remove_if(texts.begin(), texts.end(),
                             [](const std::string& t) { return t.find("INDEX") != t.npos; }),
              texts.end());
  return texts;
}

// Rows every fixture holds, in each layout's own columns.
void FillLegacy(const RawSql& sql) {
  sql.Exec("INSERT INTO KVT_MESSAGE(id,target_id,category_id,message_direction,object_name,"
           "content,send_status,sender_user_id,send_time) VALUES(7,'p',1,1,'KV:TxtMsg','a',30,"
           "'p',1000),(8,'p',1,1,'KV:TxtMsg','b',30,'p',1001),(9,'g',3,1,'KV:TxtMsg','c',30,"
           "'q',1002)");
  sql.Exec("INSERT INTO KVT_USER(user_id,user_name,buddy_category) VALUES('p','Ann',1)");
  sql.Exec("INSERT INTO KVT_SYNC VALUES('u',1234)");
  sql.Exec("INSERT INTO KVT_CONVERSATION(target_id,category_id,conversation_title) "
           "VALUES('p',1,'Ann'),('g',3,'G')");
  sql.Exec("INSERT INTO KVT_GROUP(group_id,category_id,group_name) VALUES('g',3,'G')");
}

void FillVersioned(const RawSql& sql) {
  sql.Exec("INSERT INTO KVT_MESSAGE(id,target_id,category_id,message_direction,clazz_name,"
           "content,send_status,sender_id,send_time) VALUES(7,'p',1,1,'KV:TxtMsg','a',30,'p',"
           "1000),(8,'p',1,1,'KV:TxtMsg','b',30,'p',1001),(9,'g',3,1,'KV:TxtMsg','c',30,'q',"
           "1002)");
  sql.Exec("INSERT INTO KVT_USER(user_id,user_name,category_id) VALUES('p','Ann',1)");
  sql.Exec("INSERT INTO KVT_SYNC VALUES('u',1234)");
  sql.Exec("INSERT INTO KVT_CONVERSATION(target_id,category_id,conversation_title) "
           "VALUES('p',1,'Ann'),('g',3,'G')");
  sql.Exec("INSERT INTO KVT_GROUP(group_id,category_id,group_name) VALUES('g',3,'G')");
}

class UpgradeRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogSinkForTesting([](std::string_view) {}); }
  void TearDown() override { SetLogSinkForTesting(nullptr); }

  std::string Base() const { return dir_.path() + "/base"; }
  std::string PathOf(const std::string& user) const { return Base() + "/" + user + "/storage"; }

  // Makes <base>/<user>/storage from schema texts and a filler.
  std::string MakeFile(const std::string& user, const std::vector<std::string>& texts,
                       const std::function<void(const RawSql&)>& fill = nullptr) {
    dir_.MakeSubdir("base/" + user);
    RawFile file(PathOf(user));
    for (const std::string& text : texts) file.sql().Exec(text);
    if (fill) fill(file.sql());
    return PathOf(user);
  }

  // A conversation backup table of user "u" in the layout of `version`,
  // holding `rows` (target, category, title).
  void AddConversationBackup(const std::string& version, const std::string& rows) {
    RawFile file(PathOf("u"));
    file.sql().Exec(std::string(GetCreateSqls(version, false)["KVT_CONVERSATION"])
                        .replace(13, 16, "KVT_CONVERSATION_back"));
    file.sql().Exec(
        "INSERT INTO KVT_CONVERSATION_back(target_id,category_id,conversation_title) VALUES" +
        rows);
  }

  bool Upgrade(const std::string& user) {
    CDatabase database;
    database.SetPath(Base(), user);
    EXPECT_TRUE(database.Open());
    return database.Upgrade(kLatestDatabaseVersion, "1200");
  }

  // The file is at the latest version with every fixture row.
  void ExpectCompleteLatest(const std::string& user, const std::string& trace) {
    SCOPED_TRACE(trace);
    RawFile file(PathOf(user));
    RawSql sql = file.sql();
    EXPECT_EQ(SchemaOf(sql), LatestSchema());
    EXPECT_EQ(sql.Query("SELECT database_version,sdk_version FROM KVT_VERSION"),
              (Rows{{"1.2000", "2000"}}));
    EXPECT_EQ(sql.Query("SELECT id,clazz_name,sender_id,content FROM KVT_MESSAGE ORDER BY id"),
              (Rows{{"7", "KV:TxtMsg", "p", "a"}, {"8", "KV:TxtMsg", "p", "b"},
                    {"9", "KV:TxtMsg", "q", "c"}}));
    EXPECT_EQ(sql.Query("SELECT target_id,conversation_title FROM KVT_CONVERSATION ORDER BY 1"),
              (Rows{{"g", "G"}, {"p", "Ann"}}));
    EXPECT_EQ(sql.Query("SELECT user_id,user_name,category_id FROM KVT_USER"),
              (Rows{{"p", "Ann", "1"}}));
    EXPECT_EQ(sql.Query("SELECT group_id,group_name FROM KVT_GROUP"), (Rows{{"g", "G"}}));
    EXPECT_EQ(sql.Int("SELECT sync_time FROM KVT_SYNC WHERE user_id='u'"), 1234);
  }

  TempDir dir_;
};

struct KillCase {
  const char* name;
  const char* version;  // "" for the layout before versions
};

class UpgradeKilledTest : public UpgradeRecoveryTest,
                          public ::testing::WithParamInterface<KillCase> {};

TEST_P(UpgradeKilledTest, EveryStatementBoundaryRecoversAtTheNextStart) {
  const std::string version = GetParam().version;
  const std::string original =
      version.empty() ? MakeFile("template", LegacySchema(), FillLegacy)
                      : MakeFile("template", SchemaOfVersion(version), FillVersioned);
  dir_.MakeSubdir("base/u");
  int kills = 0;
  for (int n = 1; n < 5000; ++n) {
    std::filesystem::copy_file(original, PathOf("u"),
                               std::filesystem::copy_options::overwrite_existing);
    const bool killed = KilledAt(n, "upgrade", Base(), "u");
    if (killed) {
      ++kills;
      // The next start finishes the upgrade.
      ASSERT_TRUE(Upgrade("u")) << "after a kill at statement " << n;
    }
    ExpectCompleteLatest("u", "killed at statement " + std::to_string(n));
    if (HasFatalFailure() || !killed) break;
  }
  EXPECT_GT(kills, 10);
}

INSTANTIATE_TEST_SUITE_P(
    FromEachOlderLayout, UpgradeKilledTest,
    ::testing::Values(KillCase{"BeforeVersions", ""}, KillCase{"From10100", "1.0100"},
                      KillCase{"From10200", "1.0200"}, KillCase{"From10300", "1.0300"},
                      KillCase{"From11000", "1.1000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeRecoveryTest, NewFileCreationKilledAnywhereIsFinishedByTheNextOpen) {
  const std::string folder = dir_.MakeSubdir("base/u") + "/";
  for (int n = 1; n < 500; ++n) {
    std::filesystem::remove(PathOf("u"));
    const bool killed = KilledAt(n, "create", folder, "u");
    CMessageDatabase store;
    ASSERT_TRUE(store.InitDir(folder.c_str(), "u")) << "after a kill at statement " << n;
    EXPECT_EQ(SchemaOf(RawSql(store.GetHandle())), LatestSchema()) << "killed at " << n;
    EXPECT_EQ(store.GetDatabaseVersion(), kLatestDatabaseVersion);
    if (!killed) break;
  }
}

// Files as upgrades left them before each step was one transaction.
TEST_F(UpgradeRecoveryTest, LeftoverBackupsAtTheLatestVersionAreDroppedAndTheIndexMade) {
  // Killed while the "1.0300" step dropped its backups, then upgraded on by a
  // start that skipped them, then killed before the index: the backups hold
  // stale rows, the tables the current ones.
  MakeFile("u", LatestSchemaWithoutIndex(), FillVersioned);
  AddConversationBackup("1.0200", "('stale',1,'old')");
  ASSERT_TRUE(Upgrade("u"));
  ExpectCompleteLatest("u", "repaired");
}

TEST_F(UpgradeRecoveryTest, VersionRowLostInsideAStepRunsThatStepAgain) {
  // Killed between the removal of the old version row and the new one of the
  // "1.0200" step: the conversations are copied, the backup still there.
  MakeFile("u", SchemaOfVersion("1.0200"), FillVersioned);
  AddConversationBackup("1.0100", "('p',1,'Ann'),('g',3,'G')");
  RawFile(PathOf("u")).sql().Exec("DELETE FROM KVT_VERSION");
  ASSERT_TRUE(Upgrade("u"));
  ExpectCompleteLatest("u", "finished");
}

TEST_F(UpgradeRecoveryTest, StaleBackupOfAFinishedStepDoesNotReplaceNewerRows) {
  // At "1.0200" with the "1.0200" step's backup left behind: the next step
  // must carry the current conversations, not the backup's old ones.
  MakeFile("u", SchemaOfVersion("1.0200"), FillVersioned);
  AddConversationBackup("1.0100", "('gone',1,'old')");
  ASSERT_TRUE(Upgrade("u"));
  ExpectCompleteLatest("u", "upgraded");
}

TEST_F(UpgradeRecoveryTest, OlderLayoutStampedLatestIsUpgradedFromWhatItHolds) {
  std::vector<std::string> texts = SchemaOfVersion("1.0200");
  texts.back() = GetVersionSql("1.2000", false);
  MakeFile("u", texts, FillVersioned);
  ASSERT_TRUE(Upgrade("u"));
  ExpectCompleteLatest("u", "upgraded");
}

TEST_F(UpgradeRecoveryTest, TablesThatContradictTheirBackupsAreLeftUntouchedAndRefused) {
  // The "1.0300" step's backup and a rebuilt table holding other rows: no
  // merge is safe.
  MakeFile("u", SchemaOfVersion("1.0200"), FillVersioned);
  {
    RawFile file(PathOf("u"));
    const RawSql sql = file.sql();
    sql.Exec("ALTER TABLE KVT_MESSAGE RENAME TO KVT_MESSAGE_back");
    sql.Exec(GetCreateSqls("1.0300", false)["KVT_MESSAGE"]);
    sql.Exec("INSERT INTO KVT_MESSAGE(id,target_id,content) VALUES(100,'x','newer')");
  }
  const auto before = std::filesystem::last_write_time(PathOf("u"));
  std::map<std::string, std::string> schema;
  Rows messages;
  {
    RawFile file(PathOf("u"));
    schema = SchemaOf(file.sql());
    messages = file.sql().Query("SELECT * FROM KVT_MESSAGE_back ORDER BY id");
  }
  EXPECT_FALSE(Upgrade("u"));
  CMessageDatabase store;
  EXPECT_FALSE(store.InitDir((Base() + "/u/").c_str(), "u"));
  EXPECT_FALSE(store.IsOpen());

  EXPECT_EQ(std::filesystem::last_write_time(PathOf("u")), before);
  RawFile file(PathOf("u"));
  EXPECT_EQ(SchemaOf(file.sql()), schema);
  EXPECT_EQ(file.sql().Query("SELECT * FROM KVT_MESSAGE_back ORDER BY id"), messages);
}

TEST_F(UpgradeRecoveryTest, StoreFinishesAnInterruptedUpgradeBeforeUsingTheFile) {
  // Index missing at the latest version: the store's open makes it.
  MakeFile("u", LatestSchemaWithoutIndex(), FillVersioned);
  {
    CMessageDatabase store;
    ASSERT_TRUE(store.InitDir((Base() + "/u/").c_str(), "u"));
  }
  ExpectCompleteLatest("u", "opened");
}

}  // namespace
}  // namespace KovoCloud::testing_store
