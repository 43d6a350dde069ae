// Removing, clearing, pinning and drafting conversations, unread counts, and
// the refusal status of a conversation.
#include <sqlite3.h>

#include "core/store/CMessageDatabase.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

bool CMessageDatabase::ExecuteTargetStatement(const char* targetId, int32_t category,
                                              const char* sql, bool lock) {
  Statement statement = MakeStatement(sql, lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, targetId);
  statement.bind_int(2, category);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::RemoveConversation(const char* targetId, int32_t category, bool lock) {
  if (lock) mutex_.Lock();
  const bool removed = ExecuteTargetStatement(
      targetId, category, "DELETE FROM KVT_CONVERSATION WHERE target_id = ? AND category_id = ?",
      false);
  // The messages stay; their unread ones become read.
  const bool marked = ExecuteTargetStatement(
      targetId, category,
      "UPDATE KVT_MESSAGE SET extra_column1 = 1,read_status = 1 WHERE target_id = ? AND "
      "category_id = ? AND read_status = 0",
      false);
  if (lock) mutex_.Unlock();
  return removed && marked;
}

bool CMessageDatabase::ClearMessages(const char* targetId, int32_t category) {
  return ExecuteTargetStatement(targetId, category,
                                "DELETE FROM KVT_MESSAGE WHERE target_id = ? AND category_id = ?",
                                true);
}

bool CMessageDatabase::ClearUnread(const char* targetId, int32_t category) {
  // Messages in a further received state stop counting and keep their state.
  ExecuteTargetStatement(targetId, category,
                         "UPDATE KVT_MESSAGE SET extra_column1 = 1 WHERE target_id = ? AND "
                         "category_id = ? AND read_status > 1",
                         true);
  return ExecuteTargetStatement(targetId, category,
                                "UPDATE KVT_MESSAGE SET extra_column1 = 1,read_status = 1 WHERE "
                                "target_id = ? AND category_id = ? AND read_status = 0",
                                true);
}

bool CMessageDatabase::SetIsTop(const char* targetId, int32_t category, bool top) {
  // Pinning also moves the conversation's own time to the pin time.
  Statement statement = MakeStatement(
      top ? "UPDATE KVT_CONVERSATION SET is_top=?,last_time=?,top_time=? WHERE target_id=? AND "
            "category_id=?"
          : "UPDATE KVT_CONVERSATION SET is_top=? WHERE target_id=? AND category_id=?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  int index = 1;
  statement.bind_int(index++, top ? 1 : 0);
  if (top) {
    const int64_t now = GetTimeMs();
    statement.bind_int64(index++, now);
    statement.bind_int64(index++, now);
  }
  statement.bind_text(index++, targetId);
  statement.bind_int(index, category);
  return statement.step() == SQLITE_DONE;
}

void CMessageDatabase::RemoveAccount(const char* accountId, int32_t category, bool lock) {
  if (lock) mutex_.Lock();
  ExecuteTargetStatement(accountId, category,
                         "DELETE FROM KVT_CONVERSATION WHERE target_id = ? AND category_id = ?",
                         false);
  ExecuteTargetStatement(accountId, category,
                         "DELETE FROM KVT_MESSAGE WHERE target_id = ? AND category_id = ?", false);
  ExecuteTargetStatement(accountId, category,
                         "DELETE FROM KVT_USER WHERE user_id = ? AND category_id = ?", false);
  if (lock) mutex_.Unlock();
}

int32_t CMessageDatabase::CountUnread(Statement& statement) {
  int32_t count = 0;
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) count = statement.column_int(0);
  return rc == SQLITE_DONE ? count : 0;
}

int32_t CMessageDatabase::GetTotalUnreadCount() {
  // Chat rooms and customer service never count toward the total.
  Statement statement = MakeStatement(
      "SELECT COUNT(*) FROM KVT_MESSAGE WHERE extra_column1 = 0 AND category_id NOT IN(4,5)", true);
  if (statement.status() != SQLITE_OK) return 0;
  const int32_t count = CountUnread(statement);
  KV_CLOG_AS("GetTotalUnreadCount", "GetTotalUnreadCount:%d\n", count);
  return count;
}

int32_t CMessageDatabase::GetUnreadCount(const char* targetId, int32_t category) {
  Statement statement = MakeStatement(
      "SELECT COUNT(*) FROM KVT_MESSAGE WHERE extra_column1 = 0 AND target_id = ? AND "
      "category_id = ?",
      true);
  if (statement.status() != SQLITE_OK) return 0;
  statement.bind_text(1, targetId);
  statement.bind_int(2, category);
  const int32_t count = CountUnread(statement);
  KV_CLOG_AS("GetUnreadCount", "GetUnreadCount:%d,targetId:%s,categoryId:%d\n", count,
             targetId != nullptr ? targetId : "", category);
  return count;
}

int32_t CMessageDatabase::GetCateUnreadCount(const int32_t* categories, int32_t count) {
  const std::string list = JoinCategories(categories, count);
  if (list.empty()) return 0;
  const std::string sql =
      "SELECT COUNT(*) FROM KVT_MESSAGE WHERE extra_column1 = 0 AND category_id IN(" + list + ")";
  Statement statement = MakeStatement(sql.c_str(), true);
  if (statement.status() != SQLITE_OK) return 0;
  const int32_t unread = CountUnread(statement);
  KV_CLOG_AS("GetCateUnreadCount", "GetCateUnreadCount:%d\n", unread);
  return unread;
}

bool CMessageDatabase::GetTextMessageDraft(const char* targetId, int32_t category,
                                           CDataBuffer* draft) {
  if (draft == nullptr) return false;
  Statement statement = MakeStatement(
      "SELECT draft_message FROM KVT_CONVERSATION WHERE target_id = ? AND category_id = ? ", true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, targetId);
  statement.bind_int(2, category);
  if (statement.step() != SQLITE_ROW) return false;
  const std::string text = statement.column_text(0);
  draft->SetData(text.data(), static_cast<int32_t>(text.size()));
  return true;
}

bool CMessageDatabase::SetTextMessageDraft(const char* targetId, int32_t category,
                                           const char* draft) {
  Statement statement = MakeStatement(
      "UPDATE KVT_CONVERSATION SET draft_message = ? WHERE target_id = ? AND category_id = ?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, draft);
  statement.bind_text(2, targetId);
  statement.bind_int(3, category);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::ClearConversations(const int32_t* categories, int32_t count, bool lock) {
  const std::string list = JoinCategories(categories, count);
  if (list.empty()) return false;
  // Conversation rows first; the messages only when that worked.
  if (!ExecuteNoneQuery(("DELETE FROM KVT_CONVERSATION WHERE category_id IN(" + list + ")").c_str(),
                        lock)) {
    return false;
  }
  return ExecuteNoneQuery(("DELETE FROM KVT_MESSAGE WHERE category_id IN(" + list + ")").c_str(),
                          lock);
}

bool CMessageDatabase::SetConversationStatus(const char* targetId, int32_t category,
                                             int32_t status, bool lock) {
  // A status is recorded only on an existing conversation; none is created.
  if (!IsConversationExist(targetId, category, lock)) return false;
  Statement statement = MakeStatement(
      "UPDATE KVT_CONVERSATION SET extra_column1 = ? WHERE target_id = ? AND category_id = ?",
      lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int(1, status);
  statement.bind_text(2, targetId);
  statement.bind_int(3, category);
  return statement.step() == SQLITE_DONE;
}

}  // namespace KovoCloud
