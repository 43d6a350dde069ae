// Conversation rows kept for every conversation with messages, and the
// assembly of conversation summaries for the list and single reads.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "core/store/CMessageDatabase.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"

namespace KovoCloud {

namespace {

constexpr const char kSelectConversations[] =
    "SELECT target_id,conversation_title, IFNULL(draft_message,''),category_id,"
    "IFNULL(is_top,0),IFNULL(last_time,?),extra_column1 FROM KVT_CONVERSATION";

constexpr const char kSelectLastMessageColumns[] =
    "SELECT target_id,'' AS content,IFNULL(clazz_name,''),IFNULL(sender_id,''),";
constexpr const char kSelectAggregateColumns[] =
    "IFNULL(message_direction,0),category_id,IFNULL(read_status,1),IFNULL(send_status,30),"
    "IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0) AS unread_count,"
    "IFNULL(receive_time,0),";
constexpr const char kSelectPushColumns[] =
    "IFNULL(extra_column4,''),IFNULL(extra_column6,'') FROM KVT_MESSAGE WHERE ";

// Block-push value as the reads report it: a stored 1 (unblocked) reads as 0.
int32_t ReadBlockPush(int32_t stored) { return stored == 1 ? 0 : stored; }

void FillRecord(const ConversationEntry& entry, bool withSenderInfo,
                CConversationRecord& record) {
  record.targetId.SetText(entry.targetId.c_str());
  record.title.SetText(entry.title.c_str());
  record.draft.SetText(entry.draft.c_str());
  record.categoryId = entry.category;
  record.isTop = entry.topFlag;
  record.blockPush = entry.blockPush;
  record.refusalStatus = entry.status;
  record.unreadCount = entry.unreadCount;
  record.lastTime = entry.conversationTime;

  CMessageRecord& message = record.lastMessage;
  message.targetId.SetText(entry.targetId.c_str());
  message.senderUserId.SetText(entry.senderId.c_str());
  message.objectName.SetText(entry.objectName.c_str());
  message.content.SetText(TrimAfterLastBrace(entry.lastContent).c_str());
  message.pushContent.SetText(entry.pushText.c_str());
  message.categoryId = entry.category;
  message.messageId = entry.lastMessageId;
  message.direction = entry.direction != 0;
  message.readStatus = entry.readStatus;
  message.sentStatus = entry.sentStatus;
  // A conversation without messages reports its own time as the last one.
  message.sentTime = entry.lastMessageId == -1 ? entry.conversationTime : entry.sentTime;
  message.receivedTime = entry.receivedTime;

  record.sender.userId.SetText(entry.senderId.c_str());
  record.sender.name.SetText(entry.senderName.c_str());
  record.sender.portraitUri.SetText(entry.senderPortrait.c_str());
  if (withSenderInfo) record.sender.info.SetText(TrimAfterLastBrace(entry.senderSettings).c_str());
}

// The entries in list order; they point into `conversations`.
std::vector<const ConversationEntry*> SortedEntries(const ConversationMap& conversations) {
  std::vector<const ConversationEntry*> entries;
  entries.reserve(conversations.size());
  for (const auto& item : conversations) entries.push_back(&item.second);
  std::sort(entries.begin(), entries.end(),
            [](const ConversationEntry* a, const ConversationEntry* b) {
              return CompareConversationEntry(*a, *b);
            });
  return entries;
}

}  // namespace

bool CMessageDatabase::IsConversationExist(const char* targetId, int category, bool lock) {
  Statement statement = MakeStatement(
      "SELECT target_id,category_id FROM KVT_CONVERSATION WHERE target_id = ? AND "
      "category_id = ?",
      lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, targetId);
  statement.bind_int(2, category);
  return statement.step() == SQLITE_ROW;
}

bool CMessageDatabase::CreateConversation(const char* targetId, int category, bool lock) {
  if (targetId == nullptr) return false;
  if (IsConversationExist(targetId, category, lock)) return false;
  Statement statement = MakeStatement(
      "INSERT INTO KVT_CONVERSATION(target_id,category_id,last_time) VALUES(?,?,?)", lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, targetId);
  statement.bind_int(2, category);
  statement.bind_int64(3, GetTimeMs());
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::SetConversationTitle(const char* targetId, int category, const char* title,
                                            bool lock) {
  const bool exists = IsConversationExist(targetId, category, lock);
  Statement statement = MakeStatement(
      exists ? "UPDATE KVT_CONVERSATION SET conversation_title = ? WHERE target_id = ? AND "
               "category_id = ?"
             : "INSERT INTO KVT_CONVERSATION(conversation_title,target_id,category_id,last_time) "
               "VALUES(?,?,?,?)",
      lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, title);
  statement.bind_text(2, targetId);
  statement.bind_int(3, category);
  if (!exists) statement.bind_int64(4, GetTimeMs());
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::IsUserExist(const char* userId, int category, bool lock) {
  Statement statement = MakeStatement(
      category > 0 ? "SELECT user_id FROM KVT_USER WHERE user_id = ? AND category_id = ?"
                   : "SELECT user_id FROM KVT_USER WHERE user_id = ?",
      lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, userId);
  if (category > 0) statement.bind_int(2, category);
  return statement.step() == SQLITE_ROW;
}

bool CMessageDatabase::ProcessConversation(Statement& statement, ConversationMap& conversations) {
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    ConversationEntry entry;
    entry.targetId = statement.column_text(0);
    entry.title = statement.column_text(1);
    entry.draft = statement.column_text(2);
    entry.category = statement.column_int(3);
    entry.topFlag = statement.column_int(4);
    entry.conversationTime = statement.column_int64(5);
    entry.status = statement.column_int(6);
    conversations[MakeConversationKey(entry.targetId, entry.category)] = std::move(entry);
  }
  if (rc == SQLITE_DONE) return true;
  KV_CLOG_AS("ProcessConversation", "sqlite3_step Error:%s\n", sqlite3_errmsg(GetHandle()));
  return false;
}

bool CMessageDatabase::LoadConversation(ConversationMap& conversations, const char* targetId,
                                        int category) {
  conversations.clear();
  const std::string sql =
      std::string(kSelectConversations) + " WHERE target_id = ? AND category_id = ?";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int64(1, GetTimeMs());
  statement.bind_text(2, targetId);
  statement.bind_int(3, category);
  return ProcessConversation(statement, conversations);
}

bool CMessageDatabase::LoadConversations(ConversationMap& conversations,
                                         const char* categoryList) {
  if (categoryList == nullptr) return false;
  conversations.clear();
  const std::string sql = std::string(kSelectConversations) + " WHERE category_id IN(" +
                          categoryList + ") ORDER BY IFNULL(is_top,0) DESC";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int64(1, GetTimeMs());
  return ProcessConversation(statement, conversations);
}

bool CMessageDatabase::ProcessConversationDetails(Statement& statement,
                                                  ConversationMap& conversations) {
  std::set<std::string> senders;
  std::string ids;
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    const auto found =
        conversations.find(MakeConversationKey(statement.column_text(0), statement.column_int(6)));
    // Messages of a conversation without a row are not shown.
    if (found == conversations.end()) continue;
    ConversationEntry& entry = found->second;
    entry.lastContent = statement.column_text(1);
    entry.objectName = statement.column_text(2);
    entry.senderId = statement.column_text(3);
    entry.lastMessageId = statement.column_int64(4);
    entry.direction = statement.column_int(5);
    entry.category = statement.column_int(6);
    entry.readStatus = statement.column_int(7);
    entry.sentStatus = statement.column_int(8);
    entry.unreadCount = statement.column_int(9);
    entry.receivedTime = statement.column_int64(10);
    entry.sentTime = statement.column_int64(11);
    entry.pushText = statement.column_text(12);
    entry.pushData = statement.column_text(13);
    senders.insert(entry.senderId);
    AppendToList(ids, std::to_string(entry.lastMessageId));
  }
  const bool result = rc == SQLITE_DONE;

  // The follow-up lookups fail silently: the entries keep their defaults.
  // Ids come from peers, so they are bound, never spliced into the SQL.
  ForEachRowWithIdIn(
      "SELECT user_id,IFNULL(user_name,''),IFNULL(portrait_url,''),IFNULL(user_settings,'') "
      "FROM KVT_USER WHERE user_id IN(",
      senders, [&](Statement& users) {
        const std::string userId = users.column_text(0);
        for (auto& item : conversations) {
          if (item.second.senderId != userId) continue;
          item.second.senderName = users.column_text(1);
          item.second.senderPortrait = users.column_text(2);
          item.second.senderSettings = users.column_text(3);
        }
      });

  std::set<std::string> userTargets;
  std::set<std::string> groupTargets;
  for (const auto& item : conversations) {
    const int32_t category = item.second.category;
    if (category == 1) userTargets.insert(item.second.targetId);
    if (category == 2 || category == 3) groupTargets.insert(item.second.targetId);
  }
  ForEachRowWithIdIn("SELECT user_id,block_push FROM KVT_USER WHERE user_id IN(", userTargets,
                     [&](Statement& users) {
                       const std::string userId = users.column_text(0);
                       const int32_t blockPush = ReadBlockPush(users.column_int(1));
                       for (auto& item : conversations) {
                         if (item.second.targetId == userId) item.second.blockPush = blockPush;
                       }
                     });
  ForEachRowWithIdIn(
      "SELECT group_id,category_id,block_push FROM KVT_GROUP WHERE group_id IN(", groupTargets,
      [&](Statement& groups) {
        const std::string groupId = groups.column_text(0);
        const int32_t category = groups.column_int(1);
        const int32_t blockPush = ReadBlockPush(groups.column_int(2));
        for (auto& item : conversations) {
          if (item.second.targetId == groupId && item.second.category == category) {
            item.second.blockPush = blockPush;
          }
        }
      });
  if (!ids.empty()) {
    const std::string sql = "SELECT id,IFNULL(content,'') FROM KVT_MESSAGE WHERE id IN(" + ids + ")";
    Statement contents = MakeStatement(sql.c_str(), false);
    for (bool ready = contents.status() == SQLITE_OK; ready && contents.step() == SQLITE_ROW;) {
      const int64_t id = contents.column_int64(0);
      for (auto& item : conversations) {
        if (item.second.lastMessageId == id) item.second.lastContent = contents.column_text(1);
      }
    }
  }
  return result;
}

void CMessageDatabase::ForEachRowWithIdIn(const char* sqlHead, const std::set<std::string>& ids,
                                          const std::function<void(Statement&)>& onRow) {
  // Bounded batches keep each statement far below SQLite's parameter limit.
  constexpr size_t kBatch = 500;
  std::vector<const std::string*> batch;
  auto run = [&] {
    if (batch.empty()) return;
    std::string sql = sqlHead;
    for (size_t i = 0; i < batch.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    Statement statement = MakeStatement(sql.c_str(), false);
    if (statement.status() == SQLITE_OK) {
      for (size_t i = 0; i < batch.size(); ++i) {
        statement.bind_text(static_cast<int>(i + 1), *batch[i]);
      }
      while (statement.step() == SQLITE_ROW) onRow(statement);
    }
    batch.clear();
  };
  for (const std::string& id : ids) {
    batch.push_back(&id);
    if (batch.size() == kBatch) run();
  }
  run();
}

bool CMessageDatabase::LoadConversationDetail(ConversationMap& conversations,
                                              const char* targetId, int category) {
  const std::string sql = std::string(kSelectLastMessageColumns) + "IFNULL(id,-1)," +
                          kSelectAggregateColumns + "IFNULL(MAX(send_time),0)," +
                          kSelectPushColumns + "target_id = ? AND category_id = ?";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, targetId);
  statement.bind_int(2, category);
  return ProcessConversationDetails(statement, conversations);
}

bool CMessageDatabase::LoadConversationListDetails(ConversationMap& conversations,
                                                   const char* categoryList) {
  if (categoryList == nullptr) return false;
  const std::string sql = std::string(kSelectLastMessageColumns) + "IFNULL(MAX(id),-1)," +
                          kSelectAggregateColumns + "IFNULL(send_time,0)," + kSelectPushColumns +
                          "category_id IN(" + categoryList + ") GROUP BY target_id,category_id";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return false;
  return ProcessConversationDetails(statement, conversations);
}

bool CMessageDatabase::GetConversationList(const int32_t* categories, int32_t count,
                                           CConversationRecord** records, int32_t* recordCount) {
  if (!IsOpen() || records == nullptr || recordCount == nullptr) return false;
  const std::string list = JoinCategories(categories, count);
  if (list.empty()) return false;

  mutex_.Lock();
  ConversationMap conversations;
  if (!LoadConversations(conversations, list.c_str()) ||
      !LoadConversationListDetails(conversations, list.c_str())) {
    mutex_.Unlock();
    return false;
  }
  // The conversation that stands for all groups is never listed.
  conversations.erase(MakeConversationKey(kGroupAggregateId, kGroupCategory));
  const std::vector<const ConversationEntry*> entries = SortedEntries(conversations);
  *records = new CConversationRecord[entries.size()];
  bool result = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    ++*recordCount;
    FillRecord(*entries[i], true, (*records)[i]);
    result = true;
  }
  mutex_.Unlock();
  return result;
}

bool CMessageDatabase::GetConversation(const char* targetId, int32_t category,
                                       CConversationRecord* record) {
  if (!IsOpen() || record == nullptr) return false;
  mutex_.Lock();
  ConversationMap conversations;
  if (!LoadConversation(conversations, targetId, category) ||
      !LoadConversationDetail(conversations, targetId, category)) {
    mutex_.Unlock();
    return false;
  }
  bool result = false;
  for (const ConversationEntry* entry : SortedEntries(conversations)) {
    FillRecord(*entry, false, *record);
    result = true;
  }
  mutex_.Unlock();
  return result;
}

}  // namespace KovoCloud
