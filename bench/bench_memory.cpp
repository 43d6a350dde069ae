// Peak resident memory of the app shell run without a window
// (`yxquov --headless`, built beside this benchmark), two seconds after it
// has started; and of an application process that opens a store that
// already holds 100,000 messages of its user (or none, for comparison),
// connects through the client library to the loopback server and receives
// 1,000 pushed messages. The benchmark runs that process as a child of its
// own (this binary started again with --memory-child) so that nothing of
// the benchmark's own setup counts; the server runs in the benchmark process
// and pushes once the child reports its connection. The figure is the
// child's VmHWM (peak resident set) when the last message has reached the
// library's receive delegate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KovoIMLib/KVConnectionStatusChangeDelegate.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVIMClientReceiveMessageDelegate.h"
#include "bench/BenchDisk.h"
#include "bench/BenchRatio.h"
#include "core/client/CSMsgSchema.h"
#include "core/client/ProtoEnv.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "tests/support/KmtpTestServer.h"
#include "tests/support/SpawnArguments.h"

// Passed to posix_spawn, so the child inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// kAppKey and kUser also name the store folder Documents/<appkey>/<user>/. FillStore fills that
// folder, and the final count reads it.
constexpr const char kAppKey[] = "bench-appkey";
constexpr const char kUser[] = "benchuser";
// This is how many messages the server pushes, and the count the child waits for before it reports
// its peak.
constexpr int kPushed = 1000;
// Stored and pushed messages both cycle over peer0 to peer99.
constexpr int kConversations = 100;
constexpr double kLimitMiB = 30;

// A process's peak resident set in MiB (VmHWM), or -1.
double PeakResidentMiB(const std::string& process = "self") {
  // With "self" this reads the calling process; with a pid string it reads that process. A missing
  // file or a missing VmHWM line gives -1.
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number after the 6-character "VmHWM:" prefix is in kB. strtod skips the leading spaces,
    // and dividing by 1024 gives MiB.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// --- The measured process --------------------------------------------------------

class CountingDelegate : public KVIMClientReceiveMessageDelegate {
 public:
  void onReceived(const std::shared_ptr<KVMessage>&, int32_t, const std::shared_ptr<void>&) override {
    // The counter is atomic so PumpUntil can read it while the delivering thread increments it.
    count.fetch_add(1);
  }
  std::atomic<int> count{0};
};

// A status delegate that ignores every change, so the client has one set.
class NoStatus : public KVConnectionStatusChangeDelegate {
 public:
  void onConnectionStatusChanged(KVConnectionStatus) override {}
};

// Checks `done` before each pump, so a condition that is already true returns at once. Otherwise
// it runs the main loop until idle and sleeps 200 µs per round, returning false once `limit` has
// passed.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    kovo::RunLoop::main().runUntilIdle();
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Runs as the child: home, navigation URL and the report pipe from argv.
// Writes "connected\n" when status 0 is reached, then the peak in MiB once
// every pushed message has arrived; exits without tearing down.
int RunChild(const std::string& home, const std::string& naviUrl, int reportFd) {
  // Both log systems are silenced and the SEGV handler is turned off in the child too.
  kovo::SetLogSinkForTesting([](std::string_view) {});
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  KovoCloud::SetSegvHandlerEnabledForTesting(false);
  // Every Reachability made in the child gets a ScriptedReachabilitySource built with 2, in place
  // of the default source.
  kovo::Reachability::setDefaultSourceFactory(
      [] { return std::make_shared<kovo::ScriptedReachabilitySource>(2); });
  // Home is the folder FillStore prepared, and the navigation URL is the loopback server's. Both
  // must be set before init and connect.
  kovo::Paths::setHomeForTesting(home);
  KovoCloud::CoreSettings settings = KovoCloud::GetCoreSettings();
  settings.defaultNaviUrl = naviUrl;
  KovoCloud::SetCoreSettingsForTesting(settings);

  auto delegate = std::make_shared<CountingDelegate>();
  auto status = std::make_shared<NoStatus>();
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  client.init(std::string(kAppKey));
  client.setKVConnectionStatusChangeDelegate(status);
  client.setReceiveMessageDelegate(delegate, {});
  client.connectWithToken(std::string("bench-token"), nullptr, nullptr, nullptr);
  // Exit codes 2 and 3 tell the failures apart. The parent only sees a missing line and reports
  // it.
  if (!PumpUntil([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; },
                 std::chrono::seconds(60))) {
    return 2;
  }
  (void)!::write(reportFd, "connected\n", 10);
  if (!PumpUntil([&] { return delegate->count.load() >= kPushed; }, std::chrono::seconds(120))) {
    return 3;
  }
  // Taken only after the last push has been counted, so the peak covers the store, the connection
  // and all 1,000 messages.
  const std::string peak = std::to_string(PeakResidentMiB()) + "\n";
  (void)!::write(reportFd, peak.data(), peak.size());
  ::_exit(0);  // the figure is taken; no teardown waits
}

// --- The benchmark process -----------------------------------------------------

// A home whose user already has `messages` stored messages over 100
// conversations, written through the store's own schema in one transaction.
bool FillStore(const std::string& home, int messages) {
  // The same path is rebuilt after the run to count the rows.
  const std::string folder = home + "/Documents/" + kAppKey + "/" + kUser + "/";
  std::filesystem::create_directories(folder);
  {
    // The store lives in its own scope. It creates the file and schema and is destroyed before the
    // raw sqlite3 connection opens that file.
    KovoCloud::CMessageDatabase store;  // makes the file and its schema
    if (!store.InitDir(folder.c_str(), kUser)) return false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "storage").c_str(), &db) != SQLITE_OK) return false;
  // All inserts run in one transaction through one prepared statement, which is reset after each
  // step.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO KVT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                     "message_direction,read_status,send_status,receive_time,send_time,"
                     "extra_column1) VALUES(?,1,'KV:TxtMsg',?,?,1,1,30,?,?,1)",
                     -1, &insert, nullptr);
  for (int i = 0; i < messages; ++i) {
    const std::string target = "peer" + std::to_string(i % kConversations);
    const std::string content =
        "{\"content\":\"stored message " + std::to_string(i) + " of ordinary length for a chat\"}";
    sqlite3_bind_text(insert, 1, target.c_str(), -1, SQLITE_TRANSIENT);
    // The peer name is both target_id and sender_id.
    sqlite3_bind_text(insert, 2, target.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, content.c_str(), -1, SQLITE_TRANSIENT);
    // Receive and send times rise by one per message, so every row has its own time.
    sqlite3_bind_int64(insert, 4, 1600000000000LL + i);
    sqlite3_bind_int64(insert, 5, 1600000000000LL + i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // Conversation rows are written only when messages > 0, so the empty case has neither messages
  // nor conversations.
  for (int c = 0; c < kConversations && messages > 0; ++c) {
    const std::string sql = "INSERT INTO KVT_CONVERSATION(target_id,category_id,last_time) VALUES('peer" +
                            std::to_string(c) + "',1,1600000000000)";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // The function's result is whether the COMMIT succeeded.
  const bool done = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

// Builds pushed message i as a serialized DownStreamMessage. Its sender cycles over the same 100
// peers as the stored messages.
std::vector<uint8_t> TextMessage(KovoCloud::CProtoEnv& schema, int i) {
  KovoCloud::CProtoMessage m =
      schema.NewMessage(std::string(KovoCloud::kSchemaPackage) + "DownStreamMessage");
  m.SetText("fromUserId", "peer" + std::to_string(i % kConversations));
  m.SetInt("type", 1);
  m.SetText("classname", "KV:TxtMsg");
  m.SetText("content", "{\"content\":\"pushed message " + std::to_string(i) + " of ordinary length\"}");
  m.SetInt("dataTime", 1700000000000LL + i);
  m.SetInt("status", 0);
  std::string bytes;
  m.Serialize(&bytes);
  return {bytes.begin(), bytes.end()};
}

// Reads one line from the child's pipe within `limit`; empty on failure.
std::string ReadLine(int fd, std::chrono::seconds limit) {
  // Reads one byte at a time so nothing after the newline is consumed; the peak line stays in the
  // pipe for the next call. The 100 ms poll timeout rechecks the deadline at least that often.
  std::string line;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) != 1) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    // Zero means every write end is closed. After the parent closes its own copy, only the child
    // holds one.
    if (n <= 0) return std::string();  // the child is gone
    if (c == '\n') return line;
    line += c;
  }
  return std::string();
}

void BM_PeakResident(benchmark::State& state) {
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  const int messages = static_cast<int>(state.range(0));
  const KovoBench::DiskFolder folder;
  const std::string home = folder.path();
  // The folder is removed when `folder` goes out of scope, after the final count.
  if (!FillStore(home, messages)) return state.SkipWithError("store not filled");

  KovoCloud::CProtoEnv schema;
  std::string error;
  // Registers the descriptor set so NewMessage can build messages by name; the error text is not
  // checked.
  schema.Register(KovoCloud::kCSMsgDescriptorSet, KovoCloud::kCSMsgDescriptorSetSize, &error);
  KovoTest::KmtpTestServer server(std::chrono::seconds(300));
  if (!server.Start()) return state.SkipWithError("server did not start");
  // The server's CONNACK carries code 0 and kUser.
  server.SetConnAck(0, kUser);
  KovoTest::KmtpTestServer::Answer pull;
  // The "pullMsg" query is answered with an empty DownStreamMessages whose syncTime is 0.
  KovoCloud::CProtoMessage empty =
      schema.NewMessage(std::string(KovoCloud::kSchemaPackage) + "DownStreamMessages");
  empty.SetInt("syncTime", 0);
  std::string bytes;
  empty.Serialize(&bytes);
  pull.payload.assign(bytes.begin(), bytes.end());
  server.AnswerQuery("pullMsg", pull);

  double peak = -1;
  for (auto _ : state) {
    int pipeFds[2];
    // A fresh pipe each iteration. The child learns its write end's number as text in argv.
    if (::pipe(pipeFds) != 0) return state.SkipWithError("no pipe");
    const std::string fd = std::to_string(pipeFds[1]);
    const std::string url = server.NaviUrl();
    // The child is this binary again. Its five arguments match main's argc == 5 check for
    // --memory-child.
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--memory-child"),
                               const_cast<char*>(home.c_str()), const_cast<char*>(url.c_str()),
                               const_cast<char*>(fd.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
      return state.SkipWithError("child did not start");
    }
    ::close(pipeFds[1]);
    if (ReadLine(pipeFds[0], std::chrono::seconds(60)) != "connected") {
      state.SkipWithError("the child did not connect");
    } else {
      for (int i = 0; i < kPushed; ++i) {
        // Pushes go out only after "connected", with packet ids 1 to 1,000.
        server.PushPublish(1, "s_msg", "", TextMessage(schema, i), static_cast<uint16_t>(i + 1));
      }
      const std::string figure = ReadLine(pipeFds[0], std::chrono::seconds(120));
      if (figure.empty()) {
        state.SkipWithError("the child did not receive every message");
      } else {
        // The child prints a std::to_string value, such as "27.500000", which strtod parses back.
        peak = std::strtod(figure.c_str(), nullptr);
      }
    }
    ::close(pipeFds[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // The child really used the filled store: it now holds the pushed
  // messages too.
  sqlite3* db = nullptr;
  // Stays -1 if the open or the query fails, which then fails the check below.
  int64_t stored = -1;
  if (sqlite3_open((home + "/Documents/" + kAppKey + "/" + kUser + "/storage").c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM KVT_MESSAGE", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      stored = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  // The check expects exactly the stored rows plus the pushed ones: 1,000 for Arg(0) and 101,000
  // for Arg(100000).
  if (stored != messages + kPushed) state.SkipWithError("the store does not hold every message");
  state.counters["stored"] = static_cast<double>(stored);
  state.counters["peak_mib"] = peak;
  state.counters["limit_mib"] = kLimitMiB;
}
// One iteration per argument, since each iteration starts a child process.
BENCHMARK(BM_PeakResident)->Arg(0)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr double kHeadlessLimitMiB = 20;

void BM_HeadlessAppPeak(benchmark::State& state) {
  std::error_code error;
  // The app is looked up two levels above this binary's own path. For example,
  // <build>/bench/bench_memory leads to <build>/app/yxquov.
  const std::filesystem::path app =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "app" /
      "yxquov";
  if (error || ::access(app.c_str(), X_OK) != 0) return state.SkipWithError("no yxquov built");
  double peak = -1;
  for (auto _ : state) {
    const KovoBench::DiskFolder home;
    // Each iteration gets a fresh home folder. The third argument is a predicate that is true for
    // environment entries starting with YXQUOV_.
    const KovoTest::SpawnArguments spawn(
        {app.string(), "--headless"},
        {"YXQUOV_HOME=" + home.path(), "YXQUOV_BASE_URL=http://127.0.0.1:9"},
        [](std::string_view entry) { return entry.rfind("YXQUOV_", 0) == 0; });
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The app's standard output and error go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, spawn.program(), &actions, nullptr, spawn.argv(), spawn.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return state.SkipWithError("yxquov did not start");
    // Started once the root screen has written the device id.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Waits at most 60 s for first.plist. If it never appears, the loop still ends and a figure is
    // taken anyway.
    while (!std::filesystem::exists(home.path() + "/Documents/first.plist") && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A further two seconds pass before the peak is read.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Read by pid while the app still runs. It is -1 if the process is already gone.
    peak = PeakResidentMiB(std::to_string(pid));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  if (peak < 0) return state.SkipWithError("no figure");
  state.counters["peak_mib"] = peak;
  state.counters["limit_mib"] = kHeadlessLimitMiB;
}
BENCHMARK(BM_HeadlessAppPeak)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Child mode is chosen before any benchmark flags are parsed.
  if (argc == 5 && std::strcmp(argv[1], "--memory-child") == 0) {
    return RunChild(argv[2], argv[3], std::atoi(argv[4]));
  }
  // Counters are addressed as "<run name>#<counter>". The three entries divide the 100,000-message
  // peak by its limit, that peak by the empty-store peak, and the app's peak by its limit.
  const std::string full = "BM_PeakResident/100000/iterations:1#";
  return KovoBench::RunWithRatios(
      argc, argv,
      {
          {"peak RSS with 100,000 stored messages / 30 MiB", full + "peak_mib", full + "limit_mib", 1.0},
          {"peak RSS, 100,000 stored / none stored", full + "peak_mib",
           "BM_PeakResident/0/iterations:1#peak_mib", 0},
          {"peak RSS of yxquov --headless / 20 MiB", "BM_HeadlessAppPeak/iterations:1#peak_mib",
           "BM_HeadlessAppPeak/iterations:1#limit_mib", 1.0},
      });
}
