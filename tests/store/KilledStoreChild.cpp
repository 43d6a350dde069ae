// The store work of the kill tests, in a process of its own that ends as a
// kill would at the start of its n-th SQL statement: a fresh process is
// cheap to start, where a copy of the sanitized test process is not.
//
// Usage: store_killed_child upgrade <base> <user> <n>
//        store_killed_child create <folder> <user> <n>
// "upgrade" opens <base>/<user>/storage and upgrades it to the latest
// version; "create" opens the store of <user> in <folder>, making its file.
// Exit status: 42 when ended at statement n, 43 when the work finished
// first, 2 when the arguments are wrong.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/store/CDatabase.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"

namespace {

constexpr int kKilled = 42;
constexpr int kFinished = 43;

int g_countdown = 0;

int OnStatement(unsigned, void*, void*, void*) {
  if (--g_countdown == 0) _exit(kKilled);
  return 0;
}

int TraceEveryConnection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &OnStatement, nullptr);
  return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string_view mode = argv[1];
  g_countdown = std::atoi(argv[4]);
  if (g_countdown < 1 || (mode != "upgrade" && mode != "create")) return 2;
  KovoCloud::SetLogSinkForTesting([](std::string_view) {});
  sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&TraceEveryConnection));
  if (mode == "upgrade") {
    KovoCloud::CDatabase database;
    database.SetPath(argv[2], argv[3]);
    if (database.Open()) database.Upgrade(KovoCloud::kLatestDatabaseVersion, "1200");
  } else {
    KovoCloud::CMessageDatabase store;
    store.InitDir(argv[2], argv[3]);
  }
  // Without the exit-time work of a sanitized process: nothing here leaks
  // that the tests would want to hear of.
  _exit(kFinished);
}
