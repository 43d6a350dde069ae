#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "core/transport/KvMutex.h"

struct sqlite3;

namespace KovoCloud {

// Helpers shared by the store's operations.

// Holds the store's mutex for one scope: for operations of several
// statements, each made without the lock flag.
class HeldLock {
 public:
  explicit HeldLock(KvMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~HeldLock() { mutex_.Unlock(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  KvMutex& mutex_;
};

// The store's lock: non-recursive, except for the thread that holds it for a
// transaction (HoldForTransaction): the store's operations that this thread
// runs meanwhile pass through their own Lock and Unlock without waiting, so
// they all become part of the transaction while every other thread waits.
class StoreMutex : public KvMutex {
 public:
  int Lock() override;
  int Unlock() override;
  void HoldForTransaction();
  void ReleaseAfterTransaction();

 private:
  std::atomic<std::thread::id> transactionHolder_{};
  int nested_ = 0;  // the holder's only
};

// How long a statement of the store waits for another connection's lock on
// the same file (a second reader, an upgrade on its own connection) before it
// fails as busy.
inline constexpr int kBusyTimeoutMs = 5000;

// Opens the store file at `path` (made empty and private first when missing)
// with the busy time-out set: SQLite's result; *db is set also on failure
// (sqlite3_close frees it).
int OpenStoreFile(const std::string& path, sqlite3** db);

// How RunSqlTransaction ended.
enum class TransactionEnd { kCommitted, kNotStarted, kRolledBack };

// BEGIN IMMEDIATE, `body`, COMMIT, each statement run by `exec` (which logs
// its own failures). When `body` or the COMMIT fails, the transaction is
// rolled back, unless the failed COMMIT has ended it already. A statement
// error that makes SQLite roll the transaction back by itself (a full disk,
// an I/O error) ends it as failed: from then until the end of `body` no
// statement on `db` can commit on its own (SQLite refuses it as a
// constraint failure), so nothing of `body` stays.
TransactionEnd RunSqlTransaction(sqlite3* db, const std::function<bool(const char*)>& exec,
                                 const std::function<bool()>& body);

// Appends `literal` to a ","-separated list.
void AppendToList(std::string& list, const std::string& item);
// Decimal category numbers joined by "," in the given order; empty for a
// count of 0 or below or a null array.
std::string JoinCategories(const int32_t* categories, int32_t count);

// Target id and category of the conversation that stands for all groups.
inline constexpr const char kGroupAggregateId[] = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";
inline constexpr int32_t kGroupCategory = 3;

}  // namespace KovoCloud
