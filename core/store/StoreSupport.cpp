#include "core/store/StoreSupport.h"

#include <sqlite3.h>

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

bool StoreMutex::TryHoldForTransaction() {
  if (!KvMutex::TryLock()) return false;
  transactionHolder_.store(std::this_thread::get_id());
  return true;
}

void StoreMutex::ReleaseAfterTransaction() {
  transactionHolder_.store(std::thread::id());
  KvMutex::Unlock();
}

TransactionEnd RunSqlTransaction(sqlite3* db, const std::function<bool(const char*)>& exec,
                                 const std::function<bool()>& body) {
  if (db == nullptr || !exec("BEGIN IMMEDIATE")) return TransactionEnd::kNotStarted;
  if (body() && exec("COMMIT")) return TransactionEnd::kCommitted;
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
