// Writers of single columns of one stored message, addressed by its id.
#include <sqlite3.h>

#include <string>

#include "core/store/CMessageDatabase.h"

namespace KovoCloud {

// Picks one of two UPDATE texts by serverTime, so the bind positions differ: with a server time
// the id is parameter 2, without one it is parameter 1. Any step other than SQLITE_DONE, or a
// failed prepare, gives false.
bool CMessageDatabase::SetSendResult(int64_t messageId, int64_t serverTime) {
  // A server time marks success; 0 marks a failed send and keeps send_time.
  Statement statement = MakeStatement(
      serverTime != 0 ? "UPDATE KVT_MESSAGE SET send_time = ?,send_status = 30 WHERE id = ?"
                      : "UPDATE KVT_MESSAGE SET send_status = 20 WHERE id = ?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  if (serverTime != 0) {
    statement.bind_int64(1, serverTime);
    statement.bind_int64(2, messageId);
  } else {
    statement.bind_int64(1, messageId);
  }
  // SQLITE_DONE also comes back when no row has this id, so true does not prove that a message was
  // changed.
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::SetSendStatus(int64_t messageId, int32_t sendStatus) {
  return UpdateMessageIntField(messageId, sendStatus,
                               "UPDATE KVT_MESSAGE SET send_status = ? WHERE id = ?", true);
}

bool CMessageDatabase::SetReadStatus(int64_t messageId, int32_t readStatus) {
  // Any read status above 0 stops the message counting as unread.
  const std::string sql = std::string("UPDATE KVT_MESSAGE SET read_status = ?, extra_column1=") +
                          (readStatus > 0 ? "1" : "0") + " WHERE id = ?";
  // sql outlives the call, so the pointer from c_str stays valid while the statement is prepared
  // and run.
  return UpdateMessageIntField(messageId, readStatus, sql.c_str(), true);
}

bool CMessageDatabase::SetTextMessageExtra(int64_t messageId, const char* extra) {
  return UpdateMessageTextField(messageId, extra,
                                "UPDATE KVT_MESSAGE SET extra_content = ? WHERE id = ?", true);
}

bool CMessageDatabase::SetMessageContent(int64_t messageId, const char* content) {
  return UpdateMessageTextField(messageId, content,
                                "UPDATE KVT_MESSAGE SET content = ? WHERE id = ?", true);
}

// Shared by the text setters: every sql passed here must take the text as parameter 1 and the id
// as parameter 2. The lock flag is passed straight to MakeStatement.
bool CMessageDatabase::UpdateMessageTextField(int64_t messageId, const char* text,
                                              const char* sql, bool lock) {
  Statement statement = MakeStatement(sql, lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, text);
  statement.bind_int64(2, messageId);
  return statement.step() == SQLITE_DONE;
}

// Integer form of UpdateMessageTextField, with the same parameter order (value first, id second)
// and the same SQLITE_DONE test.
bool CMessageDatabase::UpdateMessageIntField(int64_t messageId, int32_t value, const char* sql,
                                             bool lock) {
  Statement statement = MakeStatement(sql, lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int(1, value);
  statement.bind_int64(2, messageId);
  return statement.step() == SQLITE_DONE;
}

}  // namespace KovoCloud
