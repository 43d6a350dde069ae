// User rows: a user's name and portrait, and the private conversation's
// title that follows the name.
#include <sqlite3.h>

#include "core/store/CMessageDatabase.h"

namespace KovoCloud {

// Takes the lock for the lookup and fills record only from a matching row.
bool CMessageDatabase::GetUserInfo(const char* userId, int32_t category, CUserRecord* record) {
  if (userId == nullptr || record == nullptr) return false;
  Statement statement = MakeStatement(
      "SELECT user_name,portrait_url,remark_name,update_time,block_push,user_settings FROM "
      "KVT_USER WHERE user_id = ? AND category_id = ?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, userId);
  statement.bind_int(2, category);
  int rc;
  // If several rows matched, the last one read would win; the fields from a single row are simply
  // copied.
  while ((rc = statement.step()) == SQLITE_ROW) {
    record->userId.SetText(userId);
    record->categoryId = category;
    record->name.SetText(statement.column_text(0).c_str());
    record->portraitUri.SetText(statement.column_text(1).c_str());
    record->blockPush = statement.column_int(4);
    record->info.SetText(statement.column_text(5).c_str());
  }
  // A missing user still returns true with record left untouched. Only a step that fails returns
  // false.
  return rc == SQLITE_DONE;
}

bool CMessageDatabase::SetUserInfo(const char* userId, int32_t category,
                                   const CUserRecord* record) {
  if (record == nullptr) return false;
  // The existence check decides between UPDATE and INSERT. Both texts bind the same four
  // parameters in the same order.
  const bool exists = IsUserExist(userId, 0, true);
  // Held until the end, so the conversation title below runs under it.
  Statement statement = MakeStatement(
      exists ? "UPDATE KVT_USER SET user_name = ?,portrait_url = ? WHERE user_id = ? AND "
               "category_id = ?"
             : "INSERT INTO KVT_USER(user_name,portrait_url,user_id,category_id) VALUES(?,?,?,?)",
      true);
  if (statement.status() != SQLITE_OK) return false;
  // A null name binds SQL NULL rather than ''.
  statement.bind_text(1, record->name.GetData());
  statement.bind_text(2, record->portraitUri.GetData());
  statement.bind_text(3, record->userId.GetData());
  statement.bind_int(4, category);
  const bool written = statement.step() == SQLITE_DONE;
  // The title follows the name even when the write above failed. The false flag relies on this
  // statement already holding the lock.
  if (IsConversationExist(userId, 1, false)) {
    const char* name = record->name.GetData();
    // A null name becomes '' here, unlike in the user row.
    SetConversationTitle(userId, 1, name != nullptr ? name : "", false);
  }
  return written;
}

}  // namespace KovoCloud
