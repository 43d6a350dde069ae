// The message store beside the same SQL run directly on SQLite with
// statements prepared once and reused: saving 10,000 received messages
// across 100 conversations, and reading the conversation list of those 100
// conversations. Each benchmark runs the store and the direct SQL turn about,
// one message (one list read) each, on files of their own, and reports both
// times per operation as counters: neighbours on a shared machine then slow
// both alike. The files live on /dev/shm when it exists, so the figures
// compare work, not the disk.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace {

using KovoCloud::CMessageDatabase;
using Clock = std::chrono::steady_clock;

constexpr int kConversations = 100;
constexpr int kMessages = 10000;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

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
int64_t Time(int i) { return 1600000000000LL + i; }

void SaveOne(CMessageDatabase& store, int i) {
  bool created = false;
  const std::string target = Target(i);
  const std::string content = Content(i);
  store.SaveMessage(target.c_str(), 1, "KV:TxtMsg", target.c_str(), content.c_str(), nullptr,
                    nullptr, true, 0, 30, 0, Time(i), 0, &created);
}

// The statements one save runs, on a file of the store's schema, prepared
// once and reused.
class DirectSaves {
 public:
  explicit DirectSaves(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    for (const auto& entry : KovoCloud::GetCreateSqls("", true)) {
      sqlite3_exec(db_, entry.second.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_prepare_v2(db_,
                       "SELECT id FROM KVT_MESSAGE WHERE content = ? AND send_time = ? AND "
                       "sender_id = ? AND message_direction = ? AND target_id = ? AND category_id = ?",
                       -1, &exists_, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO KVT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                       "message_direction,read_status,send_status,receive_time,send_time,"
                       "extra_column1,extra_column4,extra_column6) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_,
                       "SELECT target_id,category_id FROM KVT_CONVERSATION WHERE target_id = ? AND "
                       "category_id = ?",
                       -1, &hasConversation_, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO KVT_CONVERSATION(target_id,category_id,last_time) VALUES(?,?,?)",
                       -1, &createConversation_, nullptr);
  }
  ~DirectSaves() {
    for (sqlite3_stmt* statement : {exists_, insert_, hasConversation_, createConversation_}) {
      sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
  }

  void Save(int i) {
    const std::string target = Target(i);
    const std::string content = Content(i);
    const int64_t time = Time(i);
    sqlite3_bind_text(exists_, 1, content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(exists_, 2, time);
    sqlite3_bind_text(exists_, 3, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(exists_, 4, 1);
    sqlite3_bind_text(exists_, 5, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(exists_, 6, 1);
    const bool duplicate = sqlite3_step(exists_) == SQLITE_ROW;
    sqlite3_reset(exists_);
    if (duplicate) return;
    sqlite3_bind_text(insert_, 1, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert_, 2, 1);
    sqlite3_bind_text(insert_, 3, "KV:TxtMsg", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 4, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 5, content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert_, 6, 1);
    sqlite3_bind_int(insert_, 7, 0);
    sqlite3_bind_int(insert_, 8, 30);
    sqlite3_bind_int64(insert_, 9, time);
    sqlite3_bind_int64(insert_, 10, time);
    sqlite3_bind_int(insert_, 11, 0);
    sqlite3_bind_null(insert_, 12);
    sqlite3_bind_null(insert_, 13);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db_));
    sqlite3_bind_text(hasConversation_, 1, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(hasConversation_, 2, 1);
    const bool known = sqlite3_step(hasConversation_) == SQLITE_ROW;
    sqlite3_reset(hasConversation_);
    if (known) return;
    sqlite3_bind_text(createConversation_, 1, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(createConversation_, 2, 1);
    sqlite3_bind_int64(createConversation_, 3, time);
    sqlite3_step(createConversation_);
    sqlite3_reset(createConversation_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* exists_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* hasConversation_ = nullptr;
  sqlite3_stmt* createConversation_ = nullptr;
};

void BM_SaveMessages(benchmark::State& state) {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  double storeMicros = 0, directMicros = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto storeFolder = std::make_unique<Folder>(), directFolder = std::make_unique<Folder>();
    auto store = std::make_unique<CMessageDatabase>();
    store->InitDir(storeFolder->path().c_str(), "me");
    auto direct = std::make_unique<DirectSaves>(directFolder->path() + "storage");
    state.ResumeTiming();
    for (int i = 0; i < kMessages; ++i) {
      // Turn about which goes first, so neither always finds the caches warm.
      const bool storeFirst = i % 2 == 0;
      const auto start = Clock::now();
      if (storeFirst) SaveOne(*store, i); else direct->Save(i);
      const auto middle = Clock::now();
      if (storeFirst) direct->Save(i); else SaveOne(*store, i);
      const auto end = Clock::now();
      storeMicros += Micros(storeFirst ? middle - start : end - middle);
      directMicros += Micros(storeFirst ? end - middle : middle - start);
    }
    state.PauseTiming();
    direct.reset();
    store.reset();
    storeFolder.reset();
    directFolder.reset();
    state.ResumeTiming();
  }
  const double saves = static_cast<double>(state.iterations()) * kMessages;
  state.counters["store_us"] = storeMicros / saves;
  state.counters["sql_us"] = directMicros / saves;
}
BENCHMARK(BM_SaveMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

// The list's statements, text for text and bound as the store binds them,
// prepared once on a connection of their own and reused; every column is
// read as the store reads it (texts as texts, numbers as numbers).
class DirectList {
 public:
  explicit DirectList(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    const std::string categories = "1,2,3,4,5,6,7,8";
    std::string placeholders;
    for (int i = 0; i < kConversations; ++i) {
      targets_.push_back(Target(i));
      placeholders += i ? ",?" : "?";
    }
    std::sort(targets_.begin(), targets_.end());  // the store binds them in this order
    // The last messages' ids, as the store's content lookup lists them.
    std::string ids;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT MAX(id) FROM KVT_MESSAGE GROUP BY target_id,category_id", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ids += (ids.empty() ? "" : ",") + std::to_string(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
    queries_ = {
        {"SELECT target_id,conversation_title, IFNULL(draft_message,''),category_id,IFNULL(is_top,0),"
         "IFNULL(last_time,?),extra_column1 FROM KVT_CONVERSATION WHERE category_id IN(" +
             categories + ") ORDER BY IFNULL(is_top,0) DESC",
         true, false, {false, false, false, true, true, true, true}},
        {"SELECT target_id,'' AS content,IFNULL(clazz_name,''),IFNULL(sender_id,''),IFNULL(MAX(id),-1),"
         "IFNULL(message_direction,0),category_id,IFNULL(read_status,1),IFNULL(send_status,30),"
         "IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0) AS unread_count,"
         "IFNULL(receive_time,0),IFNULL(send_time,0),IFNULL(extra_column4,''),"
         "IFNULL(extra_column6,'') FROM KVT_MESSAGE WHERE category_id IN(" + categories +
             ") GROUP BY target_id,category_id",
         false, false,
         {false, false, false, false, true, true, true, true, true, true, true, true, false, false}},
        {"SELECT user_id,IFNULL(user_name,''),IFNULL(portrait_url,''),IFNULL(user_settings,'') FROM "
         "KVT_USER WHERE user_id IN(" + placeholders + ")",
         false, true, {false, false, false, false}},
        {"SELECT user_id,block_push FROM KVT_USER WHERE user_id IN(" + placeholders + ")", false,
         true, {false, true}},
        {"SELECT id,IFNULL(content,'') FROM KVT_MESSAGE WHERE id IN(" + ids + ")", false, false,
         {true, false}},
    };
    for (Query& query : queries_) {
      sqlite3_prepare_v2(db_, query.text.c_str(), -1, &query.statement, nullptr);
    }
  }
  ~DirectList() {
    for (Query& query : queries_) sqlite3_finalize(query.statement);
    sqlite3_close(db_);
  }

  void Read() {
    size_t bytes = 0;
    int64_t sum = 0;
    for (Query& query : queries_) {
      sqlite3_stmt* statement = query.statement;
      if (query.bindsTime) sqlite3_bind_int64(statement, 1, KovoCloud::GetTimeMs());
      if (query.bindsTargets) {
        for (size_t i = 0; i < targets_.size(); ++i) {
          sqlite3_bind_text(statement, static_cast<int>(i + 1), targets_[i].c_str(),
                            static_cast<int>(targets_[i].size()), SQLITE_STATIC);
        }
      }
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (size_t c = 0; c < query.number.size(); ++c) {
          if (query.number[c]) {
            sum += sqlite3_column_int64(statement, static_cast<int>(c));
          } else {
            benchmark::DoNotOptimize(sqlite3_column_text(statement, static_cast<int>(c)));
            bytes += static_cast<size_t>(sqlite3_column_bytes(statement, static_cast<int>(c)));
          }
        }
      }
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(sum);
  }

 private:
  struct Query {
    std::string text;
    bool bindsTime;
    bool bindsTargets;
    std::vector<bool> number;  // per column: read as a number, else as text
    sqlite3_stmt* statement = nullptr;
  };
  sqlite3* db_ = nullptr;
  std::vector<std::string> targets_;
  std::vector<Query> queries_;
};

void BM_ConversationList(benchmark::State& state) {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  Folder folder;
  CMessageDatabase store;
  store.InitDir(folder.path().c_str(), "me");
  for (int i = 0; i < kMessages; ++i) SaveOne(store, i);
  DirectList direct(folder.path() + "storage");
  const int32_t categories[] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto readThroughStore = [&] {
    KovoCloud::CConversationRecord* records = nullptr;
    int32_t count = 0;
    store.GetConversationList(categories, 8, &records, &count);
    benchmark::DoNotOptimize(records);
    delete[] records;
  };
  double storeMicros = 0, directMicros = 0;
  bool storeFirst = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (storeFirst) readThroughStore(); else direct.Read();
    const auto middle = Clock::now();
    if (storeFirst) direct.Read(); else readThroughStore();
    const auto end = Clock::now();
    storeMicros += Micros(storeFirst ? middle - start : end - middle);
    directMicros += Micros(storeFirst ? end - middle : middle - start);
    storeFirst = !storeFirst;
  }
  state.counters["store_us"] = storeMicros / static_cast<double>(state.iterations());
  state.counters["sql_us"] = directMicros / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConversationList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return KovoBench::RunWithRatios(
      argc, argv,
      {
          {"saves, store/direct SQL", "BM_SaveMessages/iterations:3#store_us",
           "BM_SaveMessages/iterations:3#sql_us", 1.1},
          {"conversation list, store/direct SQL", "BM_ConversationList/min_time:2.000#store_us",
           "BM_ConversationList/min_time:2.000#sql_us", 1.05},
      });
}
