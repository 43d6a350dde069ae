/*
 * Replays, with SQLite statements prepared once, the queries a received private text costs the
 * store: a duplicate check, the message insert, and a conversation lookup followed by an insert
 * when none exists. The constructor creates the schema's tables and prepares the four statements.
 * Save binds and steps them for each message, and Exec lets a caller wrap many Saves in one
 * transaction. The destructor finalizes the statements before closing the connection.
 */
#pragma once
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/store/Schema.h"

namespace KovoBench {

// The statements the store runs to save one received message, on a file of
// the store's schema, prepared once and reused: the direct SQL beside which
// the store's saves are measured.
class DirectSaves {
 public:
  explicit DirectSaves(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    // The schema's tables are created before any prepare, since preparing against KVT_MESSAGE or
    // KVT_CONVERSATION needs them to exist.
    for (const auto& entry : KovoCloud::GetCreateSqls("", true)) {
      sqlite3_exec(db_, entry.second.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_prepare_v2(db_,
                       "SELECT id FROM KVT_MESSAGE WHERE content = ? AND send_time = ? AND "
                       "sender_id = ? AND message_direction = ? AND target_id = ? AND category_id = ?",
                       -1, &exists_, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO KVT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                       "message_direction,read_status,send_status,receive_time,send_time,"
                       "extra_column1,extra_column4,extra_column6) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_,
                       "SELECT target_id,category_id FROM KVT_CONVERSATION WHERE target_id = ? AND "
                       "category_id = ?",
                       -1, &hasConversation_, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO KVT_CONVERSATION(target_id,category_id,last_time) VALUES(?,?,?)",
                       -1, &createConversation_, nullptr);
  }
  ~DirectSaves() {
    // sqlite3_close refuses a connection that still has unfinalized statements, hence this order.
    for (sqlite3_stmt* statement : {exists_, insert_, hasConversation_, createConversation_}) {
      sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
  }

  // Takes BEGIN and COMMIT around a batch of Saves, so a batch costs one commit.
  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  // One received text of `target` (also its sender) in a private
  // conversation.
  void Save(const std::string& target, const std::string& content, int64_t time) {
    // SQLITE_STATIC binds without copying; each step ends within this call, while the caller's
    // strings live.
    sqlite3_bind_text(exists_, 1, content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(exists_, 2, time);
    sqlite3_bind_text(exists_, 3, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(exists_, 4, 1);
    sqlite3_bind_text(exists_, 5, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(exists_, 6, 1);
    const bool duplicate = sqlite3_step(exists_) == SQLITE_ROW;
    // Reset lets the statement run again next call; every parameter is rebound each time.
    sqlite3_reset(exists_);
    // Same content, time, sender and target is saved once: a repeated Save inserts nothing.
    if (duplicate) return;
    sqlite3_bind_text(insert_, 1, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert_, 2, 1);
    sqlite3_bind_text(insert_, 3, "KV:TxtMsg", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 4, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 5, content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert_, 6, 1);
    sqlite3_bind_int(insert_, 7, 0);
    sqlite3_bind_int(insert_, 8, 30);
    sqlite3_bind_int64(insert_, 9, time);
    sqlite3_bind_int64(insert_, 10, time);
    sqlite3_bind_int(insert_, 11, 0);
    sqlite3_bind_null(insert_, 12);
    sqlite3_bind_null(insert_, 13);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
    // Reads the new row's id as a save returning it would, kept from being optimized away.
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db_));
    sqlite3_bind_text(hasConversation_, 1, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(hasConversation_, 2, 1);
    const bool known = sqlite3_step(hasConversation_) == SQLITE_ROW;
    sqlite3_reset(hasConversation_);
    // Only a target's first message creates its conversation row.
    if (known) return;
    sqlite3_bind_text(createConversation_, 1, target.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(createConversation_, 2, 1);
    sqlite3_bind_int64(createConversation_, 3, time);
    sqlite3_step(createConversation_);
    sqlite3_reset(createConversation_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* exists_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* hasConversation_ = nullptr;
  sqlite3_stmt* createConversation_ = nullptr;
};

}  // namespace KovoBench
