/*
 * Keeps finished statements of one connection by their SQL text. Take lends a kept statement and
 * stamps it with a rising use counter. Give resets it and marks it free, or stores it, evicting
 * the least recently used free entry when full. A change of connection, or destruction, finalizes
 * everything kept.
 */
#include "core/store/StatementCache.h"

#include <sqlite3.h>

#include <cassert>

namespace KovoCloud {

StatementCache::~StatementCache() { Clear(); }

sqlite3_stmt* StatementCache::Take(sqlite3* db, std::string_view sql) {
  if (db != db_) {
    Clear();
    db_ = db;
  }
  auto found = entries_.find(sql);
  // A statement that is lent out is never shared, so a second user of the text prepares its own.
  if (found == entries_.end() || found->second.inUse) return nullptr;
  found->second.inUse = true;
  found->second.lastUse = ++uses_;
  return found->second.statement;
}

void StatementCache::Give(sqlite3* db, sqlite3_stmt* statement) {
  if (statement == nullptr) return;
  // The statement's own SQL text is the key. A statement from another connection is finalized
  // instead of kept.
  const char* text = db == db_ ? sqlite3_sql(statement) : nullptr;
  if (text == nullptr) {
    sqlite3_finalize(statement);
    return;
  }
  // Ends the statement's read or write and drops texts bound without a copy.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  auto found = entries_.find(std::string_view(text));
  if (found != entries_.end()) {
    if (found->second.statement == statement) {
      found->second.inUse = false;
    } else {
      sqlite3_finalize(statement);  // a second copy of a kept text
    }
    return;
  }
  // When all 32 entries are lent out, EvictOne finds nothing to evict and the map grows past
  // kCapacity.
  if (entries_.size() >= kCapacity) EvictOne();
  entries_.emplace(std::string(text), Entry{statement, false, ++uses_});
}

void StatementCache::EvictOne() {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.inUse) continue;
    if (oldest == entries_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
  }
  if (oldest == entries_.end()) return;
  sqlite3_finalize(oldest->second.statement);
  entries_.erase(oldest);
}

void StatementCache::Clear() {
  for (auto& [text, entry] : entries_) {
    assert(!entry.inUse && "a statement is still in use while its connection closes");
    sqlite3_finalize(entry.statement);
  }
  entries_.clear();
  db_ = nullptr;
}

}  // namespace KovoCloud
