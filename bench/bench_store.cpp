// The message store beside the same SQL run directly on SQLite with
// statements prepared once and reused, on files in the build folder (a real
// disk, with SQLite's default journal and syncs):
//  - saving received messages one by one (each its own commit, as a sent
//    message is saved);
//  - storing a pulled answer of 1,000 text messages through the client core
//    (parsed, stored in one transaction with the pull position), beside the
//    same inserts run directly in one transaction and beside the way it was
//    stored before (one commit per message);
//  - reading the conversation list of 100 and of 10,000 conversations,
//    beside the direct read alone and the direct read copying the texts
//    that the records own (the floor of the list's interface).
// Each benchmark runs the contenders turn about on files of their own and
// reports their times as counters: neighbours on a shared machine then slow
// them alike.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/BenchDisk.h"
#include "bench/BenchRatio.h"
#include "bench/DirectSaves.h"
#include "core/client/CMessageDelivery.h"
#include "core/client/CSMsgSchema.h"
#include "core/client/KCloudClient.h"
#include "core/client/ProtoEnv.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Records.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace {

using KovoCloud::CMessageDatabase;
using Clock = std::chrono::steady_clock;

constexpr int kConversations = 100;
constexpr int kMessages = 10000;
// Saves one by one commit each: a real disk makes them slow.
constexpr int kSingleSaves = 1000;
constexpr int kPulled = 1000;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class Folder : public KovoBench::DiskFolder {
 public:
  std::string path() const { return DiskFolder::path() + "/"; }
};

std::string Target(int i, int conversations = kConversations) {
  return "user" + std::to_string(i % conversations);
}
std::string Content(int i) { return "{\"content\":\"message " + std::to_string(i) + "\"}"; }
int64_t Time(int i) { return 1600000000000LL + i; }

void SaveOne(CMessageDatabase& store, int i, int conversations = kConversations) {
  bool created = false;
  const std::string target = Target(i, conversations);
  const std::string content = Content(i);
  store.SaveMessage(target.c_str(), 1, "KV:TxtMsg", target.c_str(), content.c_str(), nullptr,
                    nullptr, true, 0, 30, 0, Time(i), 0, &created);
}

void BM_SaveMessages(benchmark::State& state) {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  double storeMicros = 0, directMicros = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto storeFolder = std::make_unique<Folder>(), directFolder = std::make_unique<Folder>();
    auto store = std::make_unique<CMessageDatabase>();
    store->InitDir(storeFolder->path().c_str(), "me");
    auto direct = std::make_unique<KovoBench::DirectSaves>(directFolder->path() + "storage");
    state.ResumeTiming();
    for (int i = 0; i < kSingleSaves; ++i) {
      // Turn about which goes first, so neither always finds the caches warm.
      const bool storeFirst = i % 2 == 0;
      const auto start = Clock::now();
      if (storeFirst) SaveOne(*store, i); else direct->Save(Target(i), Content(i), Time(i));
      const auto middle = Clock::now();
      if (storeFirst) direct->Save(Target(i), Content(i), Time(i)); else SaveOne(*store, i);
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
  const double saves = static_cast<double>(state.iterations()) * kSingleSaves;
  state.counters["store_us"] = storeMicros / saves;
  state.counters["sql_us"] = directMicros / saves;
}
BENCHMARK(BM_SaveMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

// A client core signed in as "me" with nothing threaded: a pull answer is
// parsed and stored on the calling thread, as the storing thread does it.
// Its messages are then handed on inline too, to no listener, with the
// 10 ms pauses between them passing at once: what is timed is the storing,
// not the pacing of the deliveries (which the app's delivery thread does
// off the storing thread).
class PullingClient {
 public:
  PullingClient() {
    std::string error;
    schema_.Register(KovoCloud::kCSMsgDescriptorSet, KovoCloud::kCSMsgDescriptorSetSize, &error);
    KovoCloud::KCloudClient::SetWorkerEnabledForTesting(false);
    KovoCloud::KCloudClient::SetDeliveryThreadEnabledForTesting(false);
    KovoCloud::SetSleepForTesting([](int32_t ms) {
      if (ms != KovoCloud::CMessageDelivery::kPaceMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      return 0;
    });
    std::filesystem::create_directories(folder_.path() + "Documents");
    std::filesystem::create_directories(folder_.path() + "Caches");
    client_.Init("appkey", "bench", "device1", (folder_.path() + "Caches").c_str(),
                 (folder_.path() + "Documents").c_str());
    client_.RegisterMessageType("KV:TxtMsg", 3);
    ready_ = client_.SetUserId("me");
  }
  ~PullingClient() { KovoCloud::SetSleepForTesting(nullptr); }
  PullingClient(const PullingClient&) = delete;
  PullingClient& operator=(const PullingClient&) = delete;
  bool ready() const { return ready_; }

  // A pull answer of kPulled texts from "peer" numbered from `first`.
  std::string Answer(int first) {
    KovoCloud::CProtoMessage answer =
        schema_.NewMessage(std::string(KovoCloud::kSchemaPackage) + "DownStreamMessages");
    answer.SetInt("syncTime", Time(first + kPulled));
    for (int i = first; i < first + kPulled; ++i) {
      KovoCloud::CProtoMessage entry = answer.AddMessage("list");
      entry.SetText("fromUserId", "peer");
      entry.SetInt("type", 1);
      entry.SetText("classname", "KV:TxtMsg");
      entry.SetText("content", Content(i));
      entry.SetInt("dataTime", Time(i));
    }
    std::string bytes;
    answer.Serialize(&bytes);
    return bytes;
  }
  // As the storing thread stores it: one transaction with the position.
  void Store(const std::string& bytes) {
    KovoCloud::KCloudClient::PulledAnswer pulled;
    pulled.bytes.assign(bytes.begin(), bytes.end());
    pulled.movesPosition = true;
    client_.StorePulledAnswer(client_.GetUserId(), std::move(pulled));
  }
  // As a pull answer was stored before: one commit per message and one for
  // the position.
  void StoreEachAlone(const std::string& bytes) {
    KovoCloud::CProtoMessage answer = schema_.Parse(
        std::string(KovoCloud::kSchemaPackage) + "DownStreamMessages", bytes.data(), bytes.size());
    for (int i = 0; i < answer.Count("list"); ++i) {
      KovoCloud::CMessageRecord record;
      client_.HandleDownStreamMessage(client_.GetUserId(), answer.GetMessage("list", i), &record, 0);
    }
    CMessageDatabase::GetInstance()->SetSyncTime(answer.GetInt("syncTime"));
  }

 private:
  Folder folder_;
  KovoCloud::CProtoEnv schema_;
  KovoCloud::KCloudClient client_;
  bool ready_ = false;
};

void BM_StorePulledAnswer(benchmark::State& state) {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  PullingClient client;
  if (!client.ready()) {
    state.SkipWithError("the store did not open");
    return;
  }
  Folder directFolder;
  KovoBench::DirectSaves direct(directFolder.path() + "storage");
  double storeMs = 0, beforeMs = 0, directMs = 0;
  int first = 0;
  for (auto _ : state) {
    const std::string answer = client.Answer(first);
    const std::string old = client.Answer(first + kPulled);
    auto start = Clock::now();
    client.Store(answer);
    storeMs += Micros(Clock::now() - start) / 1000;
    start = Clock::now();
    direct.Exec("BEGIN");
    for (int i = first; i < first + kPulled; ++i) direct.Save("peer", Content(i), Time(i));
    direct.Exec("COMMIT");
    directMs += Micros(Clock::now() - start) / 1000;
    start = Clock::now();
    client.StoreEachAlone(old);
    beforeMs += Micros(Clock::now() - start) / 1000;
    first += 2 * kPulled;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["store_ms"] = storeMs / runs;
  state.counters["sql_ms"] = directMs / runs;
  state.counters["before_ms"] = beforeMs / runs;
}
BENCHMARK(BM_StorePulledAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

// The list's statements, text for text and bound as the store binds them,
// prepared once on a connection of their own and reused; every column is
// read as the store reads it (texts as texts, numbers as numbers).
//
// Read(records) is also the floor of the records' interface: the same read,
// each of the twelve texts a record owns copied from its row into the
// record of the row's number (no lookups, no order), the texts without a row
// set empty, as the store sets them.
class DirectList {
 public:
  DirectList(const std::string& path, int conversations) {
    sqlite3_open(path.c_str(), &db_);
    const std::string categories = "1,2,3,4,5,6,7,8";
    const std::string conversationRows =
        "SELECT target_id,conversation_title, IFNULL(draft_message,''),category_id,IFNULL(is_top,0),"
        "IFNULL(last_time,?),extra_column1 FROM KVT_CONVERSATION WHERE category_id IN(" +
        categories + ") ORDER BY IFNULL(is_top,0) DESC";
    const std::string messageRows =
        "SELECT target_id,'' AS content,IFNULL(clazz_name,''),IFNULL(sender_id,''),IFNULL(MAX(id),-1),"
        "IFNULL(message_direction,0),category_id,IFNULL(read_status,1),IFNULL(send_status,30),"
        "IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0) AS unread_count,"
        "IFNULL(receive_time,0),IFNULL(send_time,0),IFNULL(extra_column4,''),"
        "IFNULL(extra_column6,'') FROM KVT_MESSAGE WHERE category_id IN(" + categories +
        ") GROUP BY target_id,category_id";
    // The store binds the targets and the senders in the order of the
    // conversation rows, the last messages' ids in ascending order. Here
    // every conversation has messages, and each its own sender.
    std::vector<Id> targets, senders, ids;
    std::map<std::string, std::string> senderOf;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, messageRows.c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      senderOf[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
      ids.emplace_back(sqlite3_column_int64(statement, 4));
    }
    sqlite3_finalize(statement);
    std::sort(ids.begin(), ids.end(),
              [](const Id& a, const Id& b) { return std::get<int64_t>(a) < std::get<int64_t>(b); });
    sqlite3_prepare_v2(db_, conversationRows.c_str(), -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, KovoCloud::GetTimeMs());
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const std::string target = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      targets.emplace_back(target);
      senders.emplace_back(senderOf[target]);
    }
    sqlite3_finalize(statement);

    // Each text column: the record texts it fills in the floor.
    const std::vector<Text> none;
    queries_ = {
        {conversationRows, true, {}, {false, false, false, true, true, true, true}, 0,
         {{[](Record& r) -> Buffer& { return r.targetId; },
           [](Record& r) -> Buffer& { return r.lastMessage.targetId; }},
          {[](Record& r) -> Buffer& { return r.title; }},
          {[](Record& r) -> Buffer& { return r.draft; }}}},
        {messageRows, false, {},
         {false, false, false, false, true, true, true, true, true, true, true, true, false, false}, 1,
         {none, none, {[](Record& r) -> Buffer& { return r.lastMessage.objectName; }},
          {[](Record& r) -> Buffer& { return r.lastMessage.senderUserId; },
           [](Record& r) -> Buffer& { return r.sender.userId; }},
          none, none, none, none, none, none, none, none,
          {[](Record& r) -> Buffer& { return r.lastMessage.pushContent; }}}},
    };
    // The lookups in batches of 500 ids, as the store makes them.
    const auto inBatches = [&](const std::string& head, const std::vector<Id>& all,
                               const std::vector<bool>& number, int kind,
                               const std::vector<std::vector<Text>>& texts) {
      constexpr size_t kBatch = 500;
      for (size_t at = 0; at < all.size(); at += kBatch) {
        const std::vector<Id> batch(
            all.begin() + static_cast<std::ptrdiff_t>(at),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kBatch)));
        std::string placeholders;
        for (size_t i = 0; i < batch.size(); ++i) placeholders += i ? ",?" : "?";
        queries_.push_back({head + placeholders + ")", false, batch, number, kind, texts});
      }
    };
    inBatches("SELECT user_id,IFNULL(user_name,''),IFNULL(portrait_url,''),IFNULL(user_settings,'') "
              "FROM KVT_USER WHERE user_id IN(",
              senders, {false, false, false, false}, 2,
              {none, {[](Record& r) -> Buffer& { return r.sender.name; }},
               {[](Record& r) -> Buffer& { return r.sender.portraitUri; }},
               {[](Record& r) -> Buffer& { return r.sender.info; }}});
    inBatches("SELECT user_id,block_push FROM KVT_USER WHERE user_id IN(", targets, {false, true}, 3,
              {});
    inBatches("SELECT id,IFNULL(content,'') FROM KVT_MESSAGE WHERE id IN(", ids, {true, false}, 4,
              {none, {[](Record& r) -> Buffer& { return r.lastMessage.content; }}});
    for (Query& query : queries_) {
      sqlite3_prepare_v2(db_, query.text.c_str(), -1, &query.statement, nullptr);
    }
    conversations_ = static_cast<size_t>(conversations);
  }
  ~DirectList() {
    for (Query& query : queries_) sqlite3_finalize(query.statement);
    sqlite3_close(db_);
  }

  // The read alone (null), or with the texts copied into `records`, one per
  // conversation.
  void Read(KovoCloud::CConversationRecord* records = nullptr) {
    size_t bytes = 0;
    int64_t sum = 0;
    size_t rows[5] = {};  // read so far, by kind of query
    for (Query& query : queries_) {
      sqlite3_stmt* statement = query.statement;
      if (query.bindsTime) sqlite3_bind_int64(statement, 1, KovoCloud::GetTimeMs());
      for (size_t i = 0; i < query.ids.size(); ++i) {
        const Id& id = query.ids[i];
        if (const auto* text = std::get_if<std::string>(&id)) {
          sqlite3_bind_text(statement, static_cast<int>(i + 1), text->c_str(),
                            static_cast<int>(text->size()), SQLITE_STATIC);
        } else {
          sqlite3_bind_int64(statement, static_cast<int>(i + 1), std::get<int64_t>(id));
        }
      }
      while (sqlite3_step(statement) == SQLITE_ROW) {
        Record* record = records != nullptr && rows[query.kind] < conversations_
                             ? &records[rows[query.kind]]
                             : nullptr;
        ++rows[query.kind];
        for (size_t c = 0; c < query.number.size(); ++c) {
          if (query.number[c]) {
            sum += sqlite3_column_int64(statement, static_cast<int>(c));
            continue;
          }
          const unsigned char* text = sqlite3_column_text(statement, static_cast<int>(c));
          const int size = sqlite3_column_bytes(statement, static_cast<int>(c));
          benchmark::DoNotOptimize(text);
          bytes += static_cast<size_t>(size);
          if (record == nullptr || c >= query.texts.size()) continue;
          for (Text field : query.texts[c]) field(*record).SetData(text, size);
        }
      }
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
    for (size_t i = 0; records != nullptr && i < conversations_; ++i) {
      for (Text field : kAllTexts) {
        if (field(records[i]).GetData() == nullptr) field(records[i]).SetData("", 0);
      }
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(sum);
  }

 private:
  using Record = KovoCloud::CConversationRecord;
  using Buffer = KovoCloud::CDataBuffer;
  using Text = Buffer& (*)(Record&);
  using Id = std::variant<std::string, int64_t>;
  // The twelve texts the list sets in every record.
  static constexpr Text kAllTexts[] = {
      [](Record& r) -> Buffer& { return r.targetId; },
      [](Record& r) -> Buffer& { return r.title; },
      [](Record& r) -> Buffer& { return r.draft; },
      [](Record& r) -> Buffer& { return r.lastMessage.targetId; },
      [](Record& r) -> Buffer& { return r.lastMessage.senderUserId; },
      [](Record& r) -> Buffer& { return r.lastMessage.objectName; },
      [](Record& r) -> Buffer& { return r.lastMessage.content; },
      [](Record& r) -> Buffer& { return r.lastMessage.pushContent; },
      [](Record& r) -> Buffer& { return r.sender.userId; },
      [](Record& r) -> Buffer& { return r.sender.name; },
      [](Record& r) -> Buffer& { return r.sender.portraitUri; },
      [](Record& r) -> Buffer& { return r.sender.info; },
  };
  struct Query {
    std::string text;
    bool bindsTime;
    std::vector<Id> ids;               // bound in order
    std::vector<bool> number;          // per column: read as a number, else as text
    int kind;                          // the batches of one lookup share theirs
    std::vector<std::vector<Text>> texts;  // per column: the record texts it fills
    sqlite3_stmt* statement = nullptr;
  };
  sqlite3* db_ = nullptr;
  std::vector<Query> queries_;
  size_t conversations_ = 0;
};

// state.range(0) conversations of 10,000 messages (at least two each): the
// store's list, the direct read, and the direct read making the records'
// texts (the floor of what the list's interface asks for).
void BM_ConversationList(benchmark::State& state) {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  const int conversations = static_cast<int>(state.range(0));
  const int messages = std::max(kMessages, 2 * conversations);
  Folder folder;
  CMessageDatabase store;
  store.InitDir(folder.path().c_str(), "me");
  store.RunTransaction([&] {
    for (int i = 0; i < messages; ++i) SaveOne(store, i, conversations);
    return true;
  });
  // The floor reads on a connection of its own, so that neither direct read
  // finds the other's caches warm.
  DirectList direct(folder.path() + "storage", conversations);
  DirectList floor(folder.path() + "storage", conversations);
  const int32_t categories[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::function<void()> reads[] = {
      [&] {
        KovoCloud::CConversationRecord* records = nullptr;
        int32_t count = 0;
        store.GetConversationList(categories, 8, &records, &count);
        benchmark::DoNotOptimize(records);
        delete[] records;
      },
      [&] { direct.Read(); },
      [&] {
        auto* records = new KovoCloud::CConversationRecord[static_cast<size_t>(conversations)];
        floor.Read(records);
        benchmark::DoNotOptimize(records);
        delete[] records;
      },
  };
  // Every order in turn, so that each read comes first and after each other
  // one equally often.
  constexpr size_t kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  double micros[3] = {};
  size_t turn = 0;
  for (auto _ : state) {
    for (const size_t which : kOrders[turn]) {
      const auto start = Clock::now();
      reads[which]();
      micros[which] += Micros(Clock::now() - start);
    }
    turn = (turn + 1) % 6;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["store_us"] = micros[0] / runs;
  state.counters["sql_us"] = micros[1] / runs;
  state.counters["floor_us"] = micros[2] / runs;
}
BENCHMARK(BM_ConversationList)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const std::string pull = "BM_StorePulledAnswer/iterations:3#";
  const std::string list = "BM_ConversationList/10000/min_time:2.000#";
  return KovoBench::RunWithRatios(
      argc, argv,
      {
          {"saves one by one, store/direct SQL", "BM_SaveMessages/iterations:3#store_us",
           "BM_SaveMessages/iterations:3#sql_us", 1.1},
          {"1,000 pulled texts stored, store/direct SQL (one commit)", pull + "store_ms",
           pull + "sql_ms", 0},
          {"1,000 pulled texts stored, store / 100 ms", pull + "store_ms", "", 1.0, 100},
          {"1,000 pulled texts stored, before (a commit each)/now", pull + "before_ms",
           pull + "store_ms", 0},
          {"conversation list of 100, store/direct SQL",
           "BM_ConversationList/100/min_time:2.000#store_us",
           "BM_ConversationList/100/min_time:2.000#sql_us", 1.05},
          {"conversation list of 10,000, store/direct SQL", list + "store_us", list + "sql_us", 1.3},
          {"conversation list of 10,000, records floor/direct SQL", list + "floor_us",
           list + "sql_us", 0},
          {"conversation list of 10,000, store/records floor", list + "store_us",
           list + "floor_us", 1.15},
      });
}
