// The message store beside the same SQL run directly on SQLite: saving
// 10,000 received messages across 100 conversations, and reading the
// conversation list of those 100 conversations. The files live on
// /dev/shm when it exists, so the figures compare work, not the disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/CMessageDatabase.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace {

using KovoCloud::CMessageDatabase;

constexpr int kConversations = 100;
constexpr int kMessages = 10000;

class Folder {
 public:
  Folder() {
    const std::string root = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = root + "/kovo-bench-XXXXXX";
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : root;
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string path() const { return path_ + "/"; }

 private:
  std::string path_;
};

std::string Target(int i) { return "user" + std::to_string(i % kConversations); }
std::string Content(int i) { return "{\"content\":\"message " + std::to_string(i) + "\"}"; }

void SaveThroughStore(CMessageDatabase& store) {
  for (int i = 0; i < kMessages; ++i) {
    bool created = false;
    const std::string target = Target(i);
    const std::string content = Content(i);
    store.SaveMessage(target.c_str(), 1, "KV:TxtMsg", target.c_str(), content.c_str(), nullptr,
                      nullptr, true, 0, 30, 0, 1600000000000LL + i, 0, &created);
  }
}

void BM_SaveMessages_Store(benchmark::State& state) {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    CMessageDatabase store;
    store.InitDir(folder.path().c_str(), "me");
    state.ResumeTiming();
    SaveThroughStore(store);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The statements one save runs, prepared once and reused.
void BM_SaveMessages_RawSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder.path() + "storage").c_str(), &db);
    for (const auto& entry : KovoCloud::GetCreateSqls("", true)) {
      sqlite3_exec(db, entry.second.c_str(), nullptr, nullptr, nullptr);
    }
    state.ResumeTiming();
    sqlite3_stmt *exists, *insert, *hasConversation, *createConversation;
    sqlite3_prepare_v2(db,
                       "SELECT id FROM KVT_MESSAGE WHERE content = ? AND send_time = ? AND "
                       "sender_id = ? AND message_direction = ? AND target_id = ? AND category_id = ?",
                       -1, &exists, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO KVT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                       "message_direction,read_status,send_status,receive_time,send_time,"
                       "extra_column1,extra_column4,extra_column6) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db,
                       "SELECT target_id,category_id FROM KVT_CONVERSATION WHERE target_id = ? AND "
                       "category_id = ?",
                       -1, &hasConversation, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO KVT_CONVERSATION(target_id,category_id,last_time) VALUES(?,?,?)",
                       -1, &createConversation, nullptr);
    for (int i = 0; i < kMessages; ++i) {
      const std::string target = Target(i);
      const std::string content = Content(i);
      const int64_t time = 1600000000000LL + i;
      sqlite3_bind_text(exists, 1, content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(exists, 2, time);
      sqlite3_bind_text(exists, 3, target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(exists, 4, 1);
      sqlite3_bind_text(exists, 5, target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(exists, 6, 1);
      const bool duplicate = sqlite3_step(exists) == SQLITE_ROW;
      sqlite3_reset(exists);
      if (duplicate) continue;
      sqlite3_bind_text(insert, 1, target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, 1);
      sqlite3_bind_text(insert, 3, "KV:TxtMsg", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 6, 1);
      sqlite3_bind_int(insert, 7, 0);
      sqlite3_bind_int(insert, 8, 30);
      sqlite3_bind_int64(insert, 9, time);
      sqlite3_bind_int64(insert, 10, time);
      sqlite3_bind_int(insert, 11, 0);
      sqlite3_bind_null(insert, 12);
      sqlite3_bind_null(insert, 13);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      sqlite3_bind_text(hasConversation, 1, target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(hasConversation, 2, 1);
      const bool known = sqlite3_step(hasConversation) == SQLITE_ROW;
      sqlite3_reset(hasConversation);
      if (known) continue;
      sqlite3_bind_text(createConversation, 1, target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(createConversation, 2, 1);
      sqlite3_bind_int64(createConversation, 3, time);
      sqlite3_step(createConversation);
      sqlite3_reset(createConversation);
    }
    for (sqlite3_stmt* statement : {exists, insert, hasConversation, createConversation}) {
      sqlite3_finalize(statement);
    }
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// A store with the 10,000 messages, and its file for the direct reads.
struct Filled {
  Folder folder;
  CMessageDatabase store;
  Filled() {
    KovoCloud::SetLogSinkForTesting([](std::string_view) {});
    store.InitDir(folder.path().c_str(), "me");
    SaveThroughStore(store);
  }
};

void BM_ConversationList_Store(benchmark::State& state) {
  Filled filled;
  const int32_t categories[] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    KovoCloud::CConversationRecord* records = nullptr;
    int32_t count = 0;
    filled.store.GetConversationList(categories, 8, &records, &count);
    benchmark::DoNotOptimize(records);
    delete[] records;
  }
}

// The list's statements, text for text, on a connection of its own, reading
// every column.
void BM_ConversationList_RawSqlite(benchmark::State& state) {
  Filled filled;
  sqlite3* db = nullptr;
  sqlite3_open((filled.folder.path() + "storage").c_str(), &db);
  const std::string categories = "1,2,3,4,5,6,7,8";
  std::string targets;
  for (int i = 0; i < kConversations; ++i) {
    targets += (i ? ",'" : "'") + Target(i) + "'";
  }
  // The last messages' ids, as the store's content lookup lists them.
  std::string ids;
  {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT MAX(id) FROM KVT_MESSAGE GROUP BY target_id,category_id", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ids += (ids.empty() ? "" : ",") + std::to_string(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  const std::vector<std::string> texts = {
      "SELECT target_id,conversation_title, IFNULL(draft_message,''),category_id,IFNULL(is_top,0),"
      "IFNULL(last_time,?),extra_column1 FROM KVT_CONVERSATION WHERE category_id IN(" + categories +
          ") ORDER BY IFNULL(is_top,0) DESC",
      "SELECT target_id,'' AS content,IFNULL(clazz_name,''),IFNULL(sender_id,''),IFNULL(MAX(id),-1),"
      "IFNULL(message_direction,0),category_id,IFNULL(read_status,1),IFNULL(send_status,30),"
      "IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0) AS unread_count,"
      "IFNULL(receive_time,0),IFNULL(send_time,0),IFNULL(extra_column4,''),"
      "IFNULL(extra_column6,'') FROM KVT_MESSAGE WHERE category_id IN(" + categories +
          ") GROUP BY target_id,category_id",
      "SELECT user_id,IFNULL(user_name,''),IFNULL(portrait_url,''),IFNULL(user_settings,'') FROM "
      "KVT_USER WHERE user_id IN(" + targets + ")",
      "SELECT user_id,block_push FROM KVT_USER WHERE user_id IN(" + targets + ")",
      "SELECT id,IFNULL(content,'') FROM KVT_MESSAGE WHERE id IN(" + ids + ")",
  };
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& text : texts) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr);
      if (sqlite3_bind_parameter_count(statement) == 1) {
        sqlite3_bind_int64(statement, 1, KovoCloud::GetTimeMs());
      }
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
          bytes += static_cast<size_t>(sqlite3_column_bytes(statement, c));
        }
      }
      sqlite3_finalize(statement);
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
}

BENCHMARK(BM_SaveMessages_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveMessages_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConversationList_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversationList_RawSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
