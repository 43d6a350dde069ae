#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace KovoCloud {

class KvMutex;
class StatementCache;

// One prepared statement of one store operation, local to that operation
// and its thread. Made with the lock flag it holds `mutex` from construction
// to destruction, so a one-statement operation is atomic against all others;
// made without it, the caller must already hold the mutex. Callers check
// status() right after construction and neither bind nor step when it is
// not 0. Texts are bound without a copy: they must stay unchanged until the
// last step. `db` and `mutex` must outlive the statement.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql, KvMutex* mutex, bool lock);
  // Reads the handle only once the mutex is held, so a handle that another
  // thread replaces under the mutex is never used after its close.
  Statement(const std::atomic<sqlite3*>& db, const char* sql, KvMutex* mutex, bool lock);
  // The same, reusing a statement of `cache` (guarded by `mutex`) when it
  // keeps one for the text, and handing the statement back to it at the end.
  Statement(const std::atomic<sqlite3*>& db, const char* sql, KvMutex* mutex, bool lock,
            StatementCache* cache);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement(Statement&&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLite result of the last prepare, reset or step.
  int status() const { return status_; }
  int reset();

  int bind_int(int index, int32_t value);
  int bind_int64(int index, int64_t value);
  // A null pointer binds SQL NULL; every empty text, a view without data
  // included, binds ''.
  int bind_text(int index, const char* text);
  int bind_text(int index, const std::string& text);
  int bind_text(int index, std::string_view text);
  int bind_text(int index, std::string&& text) = delete;  // would dangle

  // 100 a row, 101 done; any other result is logged.
  int step();

  int32_t column_int(int column);
  int64_t column_int64(int column);
  // The empty text for SQL NULL.
  std::string column_text(int column);
  // The same without a copy: valid until the next step, reset or read of
  // the column as another type.
  std::string_view column_view(int column);
  bool column_is_null(int column);

 private:
  void Prepare(const char* sql);

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  KvMutex* mutex_;
  StatementCache* cache_ = nullptr;
  int status_ = 0;
  bool lock_;
};

}  // namespace KovoCloud
