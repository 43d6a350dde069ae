// Storing messages once each, reading a conversation's history, deleting
// messages and the read-receipt bookkeeping.
#include <sqlite3.h>

#include <vector>

#include "core/store/CMessageDatabase.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"

namespace KovoCloud {

namespace {

// Five years after 1970: a computed server time below it means the time
// difference is bogus, and the local clock is used instead.
constexpr int64_t kEarliestPlausibleTime = 157680000000LL;
// Messages in this category are logged on save and are always stored with countFlag 1.
constexpr int32_t kChatRoomCategory = 4;

// Conversations for these categories are created only for a known user row, and their titles are
// copied from KVT_USER.user_name.
bool IsAccountCategory(int32_t category) { return category == 7 || category == 8; }

}  // namespace

// Returns the new row id, or -1 both for a duplicate and for any failure; only *duplicate tells
// the two apart. A zero sentTime or receivedTime is replaced with the current time. After the
// insert it makes sure a conversation row exists, and for group messages also the group aggregate
// conversation.
int64_t CMessageDatabase::SaveMessage(const char* targetId, int32_t category,
                                      const char* objectName, const char* senderId,
                                      const char* content, const char* pushText,
                                      const char* pushData, bool received, int32_t countFlag,
                                      int32_t sentStatus, int64_t receivedTime, int64_t sentTime,
                                      int64_t timeDelta, bool* conversationCreated,
                                      bool* duplicate) {
  // Cleared first, so a failure after this point always leaves false.
  if (duplicate != nullptr) *duplicate = false;
  // Local clock corrected by the caller's offset. For example, GetTimeMs() 1000000 with timeDelta
  // 200 gives 999800.
  const int64_t serverNow = GetTimeMs() - timeDelta;
  // A non-zero time is kept as given. If timeDelta is as large as the local clock, serverNow falls
  // near 0 and below the bound, so the plain local clock is used instead.
  const auto dated = [serverNow](int64_t time) {
    if (time != 0) return time;
    return serverNow < kEarliestPlausibleTime ? GetTimeMs() : serverNow;
  };
  sentTime = dated(sentTime);
  receivedTime = dated(receivedTime);
  if (category == kChatRoomCategory) {
    KV_CLOG_AS("SaveMessage", "[SM] time:%lld content:%s\n", static_cast<long long>(sentTime),
               content != nullptr ? content : "");
  }
  // The user's own messages and chat-room messages never count as unread.
  if (!received || category == kChatRoomCategory) countFlag = 1;

  // Held from the duplicate check to the end of the conversation upkeep, so
  // two saves of one message cannot both pass the check.
  HeldLock hold(mutex_);
  // The user's own messages carry the store's user as sender.
  const char* sender = received ? senderId : userId_.c_str();
  // Checked with the same sender and times that the insert will store, so a second save of an
  // identical message is caught.
  if (IsMessageExist(content, sentTime, sender, received, targetId, category)) {
    if (duplicate != nullptr) *duplicate = true;
    return -1;
  }

  {
    // Every statement in this method passes false for the lock argument while hold guards mutex_.
    Statement insert = MakeStatement(
        "INSERT INTO KVT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
        "message_direction,read_status,send_status,receive_time,send_time,extra_column1,"
        "extra_column4,extra_column6) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
        false);
    if (insert.status() != SQLITE_OK) return -1;
    insert.bind_text(1, targetId);
    insert.bind_int(2, category);
    insert.bind_text(3, objectName);
    insert.bind_text(4, sender);
    insert.bind_text(5, content);
    insert.bind_int(6, received ? 1 : 0);
    // Every new message starts with read_status 0; extra_column1 gets countFlag, the column that
    // SetReadStatus later sets to 1 or 0.
    insert.bind_int(7, 0);
    insert.bind_int(8, sentStatus);
    insert.bind_int64(9, receivedTime);
    insert.bind_int64(10, sentTime);
    insert.bind_int(11, countFlag);
    insert.bind_text(12, pushText);
    insert.bind_text(13, pushData);
    // On a failed step the row is not inserted and no conversation upkeep is done.
    if (insert.step() != SQLITE_DONE) return -1;
  }
  // Read while hold still guards the connection, so no other insert through this store can come in
  // between and change the id.
  const int64_t messageId = sqlite3_last_insert_rowid(GetHandle());

  // Every conversation with messages keeps a row; an account's only while
  // the account is known.
  if (!IsConversationExist(targetId, category, false) &&
      (!IsAccountCategory(category) || IsUserExist(targetId, category, false))) {
    // *conversationCreated is written only when a creation is tried; otherwise the caller's value
    // stays as it was.
    const bool created = CreateConversation(targetId, category, false);
    if (conversationCreated != nullptr) *conversationCreated = created;
    if (IsAccountCategory(category)) {
      // This rewrites the title of every conversation in categories 7 and 8, not only the one just
      // created.
      ExecuteNoneQuery(
          "UPDATE KVT_CONVERSATION SET conversation_title = (SELECT user_name FROM KVT_USER "
          "WHERE KVT_CONVERSATION.target_id = user_id AND KVT_CONVERSATION.category_id = "
          "category_id) WHERE category_id IN(7,8)",
          false);
    }
  }
  // Group messages also ensure a single aggregate conversation. If both blocks run, this result
  // overwrites *conversationCreated.
  if (category == kGroupCategory && !IsConversationExist(kGroupAggregateId, kGroupCategory, false)) {
    const bool created = CreateConversation(kGroupAggregateId, kGroupCategory, false);
    if (conversationCreated != nullptr) *conversationCreated = created;
    SetConversationTitle(kGroupAggregateId, kGroupCategory, "Group", false);
  }
  return messageId;
}

bool CMessageDatabase::IsMessageExist(const char* content, int64_t sentTime, const char* senderId,
                                      bool received, const char* targetId, int32_t category) {
  // A null content needs ISNULL, because in SQL "content = NULL" never matches any row.
  Statement statement = MakeStatement(
      content != nullptr
          ? "SELECT id FROM KVT_MESSAGE WHERE content = ? AND send_time = ? AND sender_id = ? "
            "AND message_direction = ? AND target_id = ? AND category_id = ?"
          : "SELECT id FROM KVT_MESSAGE WHERE content ISNULL AND send_time = ? AND sender_id = "
            "? AND message_direction = ? AND target_id = ? AND category_id = ?",
      false);
  if (statement.status() != SQLITE_OK) return false;
  // Without content every later parameter moves down by one: send_time becomes parameter 1 and
  // category parameter 5.
  int index = 1;
  if (content != nullptr) statement.bind_text(index++, content);
  statement.bind_int64(index++, sentTime);
  statement.bind_text(index++, senderId);
  statement.bind_int(index++, received ? 1 : 0);
  statement.bind_text(index++, targetId);
  statement.bind_int(index, category);
  // Any matching row counts as a duplicate; a failed prepare counts as not existing.
  return statement.step() == SQLITE_ROW;
}

bool CMessageDatabase::GetHistoricalMessage(const char* targetId, int32_t category,
                                            const char* objectName, int64_t beginId,
                                            int32_t count, CMessageRecord** records,
                                            int32_t* recordCount) {
  // On any false return, *records and *recordCount are left untouched.
  if (records == nullptr || recordCount == nullptr) return false;
  // Messages sent strictly before the given one, or before anything stored.
  const int64_t upperBound = beginId != -1 ? GetSendTimeByMsgId(beginId) : GetMaxSendTime() + 1;
  // A null or empty objectName means every class of message.
  const bool byObjectName = objectName != nullptr && objectName[0] != '\0';
  std::string sql =
      "SELECT id,content,target_id,message_direction,read_status,receive_time,send_time,"
      "clazz_name,send_status,sender_id,category_id,IFNULL(extra_content,''),"
      "IFNULL(extra_column4,''),IFNULL(extra_column6,'') FROM KVT_MESSAGE WHERE target_id=? "
      "AND category_id=? AND send_time<?";
  if (byObjectName) sql += " AND clazz_name=?";
  // Newest first, with at most count rows.
  sql += " ORDER BY send_time DESC LIMIT ?";
  KV_CLOG_AS("GetHistoricalMessage", "get history message sql: %s\n", sql.c_str());

  Statement statement = MakeStatement(sql.c_str(), true);
  if (statement.status() != SQLITE_OK) {
    KV_CLOG_AS("GetHistoricalMessage", "failed to query history message:%s\n",
               GetHandle() != nullptr ? sqlite3_errmsg(GetHandle()) : "");
    return false;
  }
  int index = 1;
  // A null target is bound as an empty string, not as NULL.
  statement.bind_text(index++, targetId != nullptr ? targetId : "");
  statement.bind_int(index++, category);
  statement.bind_int64(index++, upperBound);
  if (byObjectName) statement.bind_text(index++, objectName);
  statement.bind_int(index, count);

  // Rows are read whole before the array is made, so a failure midway
  // hands nothing out.
  struct Row {
    // The null flags keep NULL columns apart from empty texts, so such record fields stay unset.
    bool contentNull, targetNull, nameNull, senderNull;
    std::string content, target, name, sender, extra, pushText, pushData;
    int64_t id, sentTime, receivedTime;
    int32_t direction, readStatus, sentStatus, category;
  };
  std::vector<Row> rows;
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    Row row;
    row.id = statement.column_int64(0);
    row.contentNull = statement.column_is_null(1);
    row.content = TrimAfterLastBrace(statement.column_text(1));
    row.targetNull = statement.column_is_null(2);
    row.target = statement.column_text(2);
    row.direction = statement.column_int(3);
    row.readStatus = statement.column_int(4);
    row.receivedTime = statement.column_int64(5);
    row.sentTime = statement.column_int64(6);
    row.nameNull = statement.column_is_null(7);
    row.name = statement.column_text(7);
    row.sentStatus = statement.column_int(8);
    row.senderNull = statement.column_is_null(9);
    row.sender = statement.column_text(9);
    row.category = statement.column_int(10);
    // Columns 11 to 13 go through IFNULL and are never NULL, so they need no flag and are always
    // set.
    row.extra = statement.column_text(11);
    row.pushText = statement.column_text(12);
    row.pushData = statement.column_text(13);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    KV_CLOG_AS("GetHistoricalMessage", "failed to query history message:%s\n",
               sqlite3_errmsg(GetHandle()));
    return false;
  }
  KV_CLOG_AS("GetHistoricalMessage", "Historical messages: %d\n", static_cast<int>(rows.size()));
  // With no rows the result is true, but *records and *recordCount are not written; callers should
  // set them beforehand.
  if (rows.empty()) return true;

  // Made with array new; per Records.h the receiver frees it with array delete.
  CMessageRecord* out = new CMessageRecord[rows.size()];
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    CMessageRecord& record = out[i];
    if (!row.targetNull) record.targetId.SetText(row.target.c_str());
    if (!row.senderNull) record.senderUserId.SetText(row.sender.c_str());
    if (!row.nameNull) record.objectName.SetText(row.name.c_str());
    if (!row.contentNull) record.content.SetText(row.content.c_str());
    record.extra.SetText(row.extra.c_str());
    record.pushContent.SetText(row.pushText.c_str());
    record.pushData.SetText(row.pushData.c_str());
    record.categoryId = row.category;
    record.messageId = row.id;
    // A non-zero message_direction means received, as the field's comment in Records.h says.
    record.direction = row.direction != 0;
    record.readStatus = row.readStatus;
    record.sentStatus = row.sentStatus;
    record.sentTime = row.sentTime;
    record.receivedTime = row.receivedTime;
  }
  *records = out;
  *recordCount = static_cast<int32_t>(rows.size());
  return true;
}

bool CMessageDatabase::DeleteMessages(const int64_t* ids, int32_t count) {
  // An empty or absent list is rejected before any SQL is built.
  if (ids == nullptr || count <= 0) return false;
  std::string list;
  // The ids are numbers turned into text, so only digits and signs reach the IN list.
  for (int32_t i = 0; i < count; ++i) AppendToList(list, std::to_string(ids[i]));
  const std::string sql = "DELETE FROM KVT_MESSAGE WHERE id IN(" + list + ")";
  Statement statement = MakeStatement(sql.c_str(), true);
  if (statement.status() != SQLITE_OK) return false;
  // Ids with no matching row are skipped without error.
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::SetReceiptStatus(const char* targetId, int32_t category,
                                        int64_t receiptTime, const char* pendingFlag) {
  // extra_column2 holds the receipt time and extra_column4 the pending flag; QueryReceiptStatus
  // lists the rows whose flag equals 1.
  Statement statement = MakeStatement(
      "UPDATE KVT_CONVERSATION SET extra_column2 = ?,extra_column4 = ? WHERE target_id = ? AND "
      "category_id = ?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int64(1, receiptTime);
  statement.bind_text(2, pendingFlag);
  statement.bind_text(3, targetId);
  statement.bind_int(4, category);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::QueryReceiptStatus(CReceiptRecord** records, int32_t* recordCount) {
  // As in GetHistoricalMessage, outputs are written only when at least one row is found.
  if (records == nullptr || recordCount == nullptr) return false;
  Statement statement = MakeStatement(
      "SELECT target_id,extra_column2,category_id FROM KVT_CONVERSATION WHERE extra_column4 = 1",
      true);
  if (statement.status() != SQLITE_OK) {
    KV_CLOG_AS("QueryReceiptStatus", "failed to query receipt status:%s\n",
               GetHandle() != nullptr ? sqlite3_errmsg(GetHandle()) : "");
    return false;
  }
  struct Row {
    std::string target;
    int64_t time;
    int32_t category;
  };
  std::vector<Row> rows;
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    // Fields are taken in the SELECT order: target_id, then extra_column2 as the time, then
    // category_id.
    rows.push_back({statement.column_text(0), statement.column_int64(1), statement.column_int(2)});
  }
  if (rc != SQLITE_DONE) {
    KV_CLOG_AS("QueryReceiptStatus", "failed to query receipt status:%s\n",
               sqlite3_errmsg(GetHandle()));
    return false;
  }
  KV_CLOG_AS("QueryReceiptStatus", "Receipt number: %d\n", static_cast<int>(rows.size()));
  if (rows.empty()) return true;
  CReceiptRecord* out = new CReceiptRecord[rows.size()];
  for (size_t i = 0; i < rows.size(); ++i) {
    out[i].targetId.SetText(rows[i].target.c_str());
    out[i].categoryId = rows[i].category;
    // sentTime here carries the receipt time from extra_column2.
    out[i].sentTime = rows[i].time;
  }
  *records = out;
  *recordCount = static_cast<int32_t>(rows.size());
  return true;
}

bool CMessageDatabase::UpdateMessageReceiptStatus(const char* targetId, int32_t category,
                                                  int64_t upToTime) {
  // Only messages with send_status 30 move to 50; rows in any other status stay as they are.
  // send_time<= makes the bound inclusive.
  Statement statement = MakeStatement(
      "UPDATE KVT_MESSAGE SET send_status=50 WHERE send_status=30 AND target_id=? AND "
      "category_id=? AND send_time<=?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, targetId);
  statement.bind_int(2, category);
  statement.bind_int64(3, upToTime);
  return statement.step() == SQLITE_DONE;
}

}  // namespace KovoCloud
