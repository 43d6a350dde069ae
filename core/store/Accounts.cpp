// Public-service account rows (user rows of categories 7 and 8) and the
// digest that keys the local account list.
#include <sqlite3.h>

#include <algorithm>

#include "core/store/CMessageDatabase.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreLog.h"
#include "core/transport/MD5.h"

namespace KovoCloud {

// The digest is the MD5 hex of every category 7/8 user id, sorted and concatenated without
// separators, so it does not depend on row order. For example, ids "b" and "a" hash "ab". The
// latest time is the largest update_time. With no rows, the digest is left untouched and the time
// is 0.
bool CMessageDatabase::GetAccountUpdateTimes(std::string* digest, uint64_t* latestUpdateTime) {
  if (digest == nullptr || latestUpdateTime == nullptr) return false;
  Statement statement =
      MakeStatement("SELECT user_id,update_time FROM KVT_USER WHERE category_id IN(7,8)", true);
  if (statement.status() != SQLITE_OK) return false;
  *latestUpdateTime = 0;
  std::vector<std::string> ids;
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    ids.push_back(statement.column_text(0));
    *latestUpdateTime =
        std::max(*latestUpdateTime, static_cast<uint64_t>(statement.column_int64(1)));
  }
  // On a step error, the time may already hold a partial maximum while the digest is still
  // untouched.
  if (rc != SQLITE_DONE) return false;
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (const std::string& id : ids) joined += id;
  if (!joined.empty()) *digest = MD5(joined).HexDigest();
  return true;
}

// The set is emptied first, so accounts whose save failed earlier are no longer spared by
// ClearInvalidAccountMessages.
void CMessageDatabase::ClearAccounts() {
  {
    HeldLock hold(mutex_);
    failedAccountSaves_.clear();
  }
  if (!ExecuteNoneQuery("DELETE FROM KVT_USER WHERE category_id IN(7,8)", true)) {
    KV_CLOG_AS("ClearAccounts", "Failed to delete accounts.\n");
  }
}

// The lock is held for the whole method because failedAccountSaves_ is read while both statements
// are built and bound.
void CMessageDatabase::ClearInvalidAccountMessages() {
  HeldLock hold(mutex_);
  // An account the refresh could not save is still followed: its
  // conversation and messages stay.
  std::string spared;
  // One clause is added per spared account. For example, one failed save adds " AND NOT (target_id
  // = ? AND category_id = ?)", bound at parameters 1 and 2.
  for (size_t i = 0; i < failedAccountSaves_.size(); ++i) {
    spared += " AND NOT (target_id = ? AND category_id = ?)";
  }
  // Pairs are bound in the set's iteration order, which matches the clauses appended above, two
  // parameters each.
  const auto run = [&](const std::string& sql, const char* failure) {
    Statement statement = MakeStatement(sql.c_str(), false);
    bool ok = statement.status() == SQLITE_OK;
    if (ok) {
      int index = 1;
      for (const auto& [id, category] : failedAccountSaves_) {
        statement.bind_text(index++, id);
        statement.bind_int(index++, category);
      }
      ok = statement.step() == SQLITE_DONE;
    }
    if (!ok) KV_CLOG_AS("ClearInvalidAccountMessages", "%s", failure);
  };
  run("DELETE FROM KVT_CONVERSATION WHERE KVT_CONVERSATION.category_id IN(7,8) AND NOT "
      "EXISTS(SELECT 1 FROM KVT_USER u WHERE u.user_id=KVT_CONVERSATION.target_id AND "
      "u.category_id=KVT_CONVERSATION.category_id)" + spared,
      "Failed to delete invalid account conversation.\n");
  run("DELETE FROM KVT_MESSAGE WHERE KVT_MESSAGE.category_id IN(7,8) AND NOT EXISTS(SELECT 1 "
      "FROM KVT_USER u WHERE u.user_id=KVT_MESSAGE.target_id AND "
      "u.category_id=KVT_MESSAGE.category_id)" + spared,
      "Failed to delete invalid account message.\n");
  // The set is emptied even if a delete failed, so a failed save spares its rows for one clean-up
  // round only.
  failedAccountSaves_.clear();
}

// The prior existence check picks UPDATE or INSERT. Both statements list their parameters in the
// same order, so one bind sequence serves either.
bool CMessageDatabase::SaveAccount(const char* accountId, int32_t category, int64_t updateTime,
                                   const char* portraitUrl, const char* name, const char* extra) {
  const bool exists = IsUserExist(accountId, category, true);
  Statement statement = MakeStatement(
      exists ? "UPDATE KVT_USER SET update_time = ?,user_settings = ?,portrait_url = ?,user_name "
               "= ? WHERE user_id = ? AND category_id = ?"
             : "INSERT INTO KVT_USER(update_time,user_settings,portrait_url,user_name,user_id,"
               "category_id) VALUES(?,?,?,?,?,?)",
      true);
  bool saved = false;
  if (statement.status() == SQLITE_OK) {
    statement.bind_int64(1, updateTime);
    statement.bind_text(2, extra);
    statement.bind_text(3, portraitUrl);
    statement.bind_text(4, name);
    statement.bind_text(5, accountId);
    statement.bind_int(6, category);
    saved = statement.step() == SQLITE_DONE;
  }
  // Remembered while the statement still holds the mutex.
  if (!saved && accountId != nullptr) failedAccountSaves_.insert({accountId, category});
  return saved;
}

// All rows are read before anything is allocated, so a step error leaves *records and *count
// untouched.
bool CMessageDatabase::LoadAccountInfo(CAccountRecord** records, int32_t* count) {
  if (records == nullptr || count == nullptr) return false;
  Statement statement = MakeStatement(
      "SELECT DISTINCT user_id,category_id,user_name,portrait_url,user_settings FROM KVT_USER "
      "WHERE category_id IN(7,8)",
      true);
  const auto failed = [&]() {
    KV_CLOG_AS("LoadAccountInfo", "failed to search message:%s\n",
               GetHandle() != nullptr ? sqlite3_errmsg(GetHandle()) : "");
    return false;
  };
  if (statement.status() != SQLITE_OK) return failed();
  // The null flags let a NULL column leave the record's buffer unset instead of filled with empty
  // text.
  struct Row {
    std::string texts[4];
    bool nulls[4];
    int32_t category;
  };
  std::vector<Row> rows;
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    Row row;
    // Columns 0, 2, 3 and 4 map in order to accountId, name, portraitUrl and info; column 1 is the
    // category.
    static constexpr int kTextColumns[4] = {0, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
      row.nulls[i] = statement.column_is_null(kTextColumns[i]);
      row.texts[i] = statement.column_text(kTextColumns[i]);
    }
    row.category = statement.column_int(1);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return failed();
  KV_CLOG_AS("LoadAccountInfo", "Account number: %d\n", static_cast<int>(rows.size()));
  *count = static_cast<int32_t>(rows.size());
  // Having no rows is still success: the count is 0 and records is null.
  if (rows.empty()) {
    *records = nullptr;
    return true;
  }
  // The array is allocated with new[] and handed to the caller through *records.
  CAccountRecord* out = new CAccountRecord[rows.size()];
  for (size_t i = 0; i < rows.size(); ++i) {
    CDataBuffer* fields[4] = {&out[i].accountId, &out[i].name, &out[i].portraitUrl, &out[i].info};
    for (int f = 0; f < 4; ++f) {
      if (!rows[i].nulls[f]) fields[f]->SetText(rows[i].texts[f].c_str());
    }
    out[i].categoryId = rows[i].category;
  }
  *records = out;
  return true;
}

}  // namespace KovoCloud
