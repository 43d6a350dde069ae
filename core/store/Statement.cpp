/*
 * Wraps one SQLite statement for a scope. The constructor locks when asked, then prepares the text
 * or takes a kept copy from the cache. The destructor hands the statement back to the cache or
 * finalizes it, and only then unlocks. Each accessor checks for a missing statement and answers
 * SQLITE_MISUSE or zero without touching SQLite.
 */
#include "core/store/Statement.h"

#include <sqlite3.h>

#include "core/store/StatementCache.h"
#include "core/transport/CoreLog.h"
#include "core/transport/KvMutex.h"

namespace KovoCloud {

// The handle is stored before the lock is taken. lock_ is false for a null mutex, so neither the
// constructor nor the destructor uses it.
Statement::Statement(sqlite3* db, const char* sql, KvMutex* mutex, bool lock)
    : db_(db), mutex_(mutex), lock_(lock && mutex != nullptr) {
  if (lock_) mutex_->Lock();
  Prepare(sql);
}

Statement::Statement(const std::atomic<sqlite3*>& db, const char* sql, KvMutex* mutex,
                     bool lock)
    : Statement(db, sql, mutex, lock, nullptr) {}

Statement::Statement(const std::atomic<sqlite3*>& db, const char* sql, KvMutex* mutex,
                     bool lock, StatementCache* cache)
    : mutex_(mutex), cache_(cache), lock_(lock && mutex != nullptr) {
  if (lock_) mutex_->Lock();
  db_ = db.load();
  Prepare(sql);
}

void Statement::Prepare(const char* sql) {
  if (db_ == nullptr || sql == nullptr) {
    // No open file: the operation fails at the prepare like SQLite would.
    status_ = SQLITE_MISUSE;
    KV_CLOG_AS("Statement", "prepare error:%s\n\n", "database uninitialized");
    return;
  }
  if (cache_ != nullptr) {
    // Null when the cache keeps nothing for this text or another Statement holds it. A fresh
    // statement is then prepared below, and Give finalizes it later if the text is already kept.
    stmt_ = cache_->Take(db_, sql);
    if (stmt_ != nullptr) {
      // Leaves status_ at SQLITE_OK for the reused statement.
      reset();
      return;
    }
  }
  status_ = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
  if (status_ != SQLITE_OK) {
    KV_CLOG_AS("Statement", "prepare error:%s\n\n", sqlite3_errmsg(db_));
    if (stmt_ != nullptr) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
    return;
  }
  // sqlite3_prepare_v2 reports success with no statement for such text, so the error status is
  // forced here.
  if (stmt_ == nullptr) {
    // Text without a statement (blank or comment only).
    status_ = SQLITE_MISUSE;
    KV_CLOG_AS("Statement", "prepare error:%s\n\n", "empty statement");
    return;
  }
  reset();
}

Statement::~Statement() {
  if (stmt_ != nullptr) {
    // This runs before the Unlock below, so the cache that the mutex guards is changed while the
    // mutex is still held.
    if (cache_ != nullptr) {
      cache_->Give(db_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  if (lock_) mutex_->Unlock();
}

int Statement::reset() {
  status_ = stmt_ != nullptr ? sqlite3_reset(stmt_) : SQLITE_MISUSE;
  return status_;
}

int Statement::bind_int(int index, int32_t value) {
  return stmt_ != nullptr ? sqlite3_bind_int(stmt_, index, value) : SQLITE_MISUSE;
}

int Statement::bind_int64(int index, int64_t value) {
  return stmt_ != nullptr ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_MISUSE;
}

int Statement::bind_text(int index, const char* text) {
  if (stmt_ == nullptr) return SQLITE_MISUSE;
  if (text == nullptr) return sqlite3_bind_null(stmt_, index);
  return sqlite3_bind_text(stmt_, index, text, -1, SQLITE_STATIC);
}

int Statement::bind_text(int index, const std::string& text) {
  return bind_text(index, std::string_view(text));
}

int Statement::bind_text(int index, std::string_view text) {
  if (stmt_ == nullptr) return SQLITE_MISUSE;
  // An empty view may have no data at all, which SQLite would bind as NULL:
  // an empty text is '' and must find the rows whose id is ''.
  const char* data = text.data() != nullptr ? text.data() : "";
  // The explicit size means the view needs no trailing NUL; the text is still bound without a
  // copy.
  return sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_STATIC);
}

int Statement::step() {
  if (stmt_ == nullptr) {
    status_ = SQLITE_MISUSE;
    return status_;
  }
  status_ = sqlite3_step(stmt_);
  if (status_ != SQLITE_ROW && status_ != SQLITE_DONE) {
    KV_CLOG_AS("step", "Statement::step():%s,%d\n", sqlite3_errmsg(db_), status_);
  }
  return status_;
}

int32_t Statement::column_int(int column) {
  return stmt_ != nullptr ? sqlite3_column_int(stmt_, column) : 0;
}

int64_t Statement::column_int64(int column) {
  return stmt_ != nullptr ? sqlite3_column_int64(stmt_, column) : 0;
}

std::string Statement::column_text(int column) { return std::string(column_view(column)); }

std::string_view Statement::column_view(int column) {
  if (stmt_ == nullptr) return {};
  // The text is fetched before its byte count, so the count measures the UTF-8 form that the
  // pointer shows.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

// A missing statement reads as NULL, matching the empty results of the other readers.
bool Statement::column_is_null(int column) {
  return stmt_ == nullptr || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace KovoCloud
