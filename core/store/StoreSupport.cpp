#include "core/store/StoreSupport.h"

#include <sqlite3.h>

#include "core/store/Schema.h"
#include "core/transport/CoreUtil.h"

namespace KovoCloud {

int StoreMutex::Lock() {
  if (transactionHolder_.load() == std::this_thread::get_id()) {
    ++nested_;
    return 0;
  }
  return KvMutex::Lock();
}

int StoreMutex::Unlock() {
  if (transactionHolder_.load() == std::this_thread::get_id() && nested_ > 0) {
    --nested_;
    return 0;
  }
  return KvMutex::Unlock();
}

void StoreMutex::HoldForTransaction() {
  KvMutex::Lock();
  transactionHolder_.store(std::this_thread::get_id());
}

void StoreMutex::ReleaseAfterTransaction() {
  transactionHolder_.store(std::thread::id());
  KvMutex::Unlock();
}

int OpenStoreFile(const std::string& path, sqlite3** db) {
  CreatePrivateFile(path);
  const int rc = sqlite3_open(path.c_str(), db);
  if (rc == SQLITE_OK) sqlite3_busy_timeout(*db, kBusyTimeoutMs);
  return rc;
}

namespace {

// While a transaction runs, only its own COMMIT may commit: a statement that
// would commit by itself runs after SQLite rolled the transaction back.
struct CommitGate {
  bool open = false;
};

int VetoUnlessOpen(void* gate) { return static_cast<CommitGate*>(gate)->open ? 0 : 1; }

}  // namespace

TransactionEnd RunSqlTransaction(sqlite3* db, const std::function<bool(const char*)>& exec,
                                 const std::function<bool()>& body) {
  if (db == nullptr || !exec("BEGIN IMMEDIATE")) return TransactionEnd::kNotStarted;
  CommitGate gate;
  sqlite3_commit_hook(db, &VetoUnlessOpen, &gate);
  // A transaction that SQLite has already rolled back is not committed:
  // there is nothing of it left to commit.
  bool committed = body() && sqlite3_get_autocommit(db) == 0;
  if (committed) {
    gate.open = true;
    committed = exec("COMMIT");
  }
  sqlite3_commit_hook(db, nullptr, nullptr);
  if (committed) return TransactionEnd::kCommitted;
  if (sqlite3_get_autocommit(db) == 0) exec("ROLLBACK");
  return TransactionEnd::kRolledBack;
}

void AppendToList(std::string& list, const std::string& item) {
  if (!list.empty()) list += ",";
  list += item;
}

std::string JoinCategories(const int32_t* categories, int32_t count) {
  std::string list;
  if (categories == nullptr) return list;
  for (int32_t i = 0; i < count; ++i) AppendToList(list, std::to_string(categories[i]));
  return list;
}

}  // namespace KovoCloud
