#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace KovoCloud {

// Prepared statements of one connection kept for reuse, keyed by their SQL
// text: parsing and planning a statement costs several times what running
// a small one does. A statement is handed out to one user at a time; a
// second user of the same text gets none and prepares its own.
//
// Thread contract: used under the store's mutex only. Clear() must run
// before the connection is closed (a connection with statements left does
// not close).
class StatementCache {
 public:
  // At most this many texts are kept; the least recently used goes first.
  static constexpr size_t kCapacity = 32;

  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The kept statement of `sql` on `db`, now in the caller's hands, or null.
  // A different connection than before drops (finalizes) everything kept.
  sqlite3_stmt* Take(sqlite3* db, std::string_view sql);
  // Takes back a statement of `db` once its user is done: it is reset and
  // its bindings cleared, then kept (or finalized when its text is already
  // kept by another statement or `db` is not the cache's connection).
  void Give(sqlite3* db, sqlite3_stmt* statement);
  // Finalizes every kept statement. No statement may be handed out then.
  void Clear();

  size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Entry {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
    uint64_t lastUse = 0;
  };
  void EvictOne();

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  uint64_t uses_ = 0;
};

}  // namespace KovoCloud
