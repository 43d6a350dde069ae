// Conversation rows kept for every conversation with messages, and the
// assembly of conversation summaries for the list and single reads.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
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

// Conversations by one text of theirs (sender or target), for the rows of
// the follow-up lookups: one sorted array, no allocation per conversation.
// The views point into the entries, which must outlive the index and keep
// that text unchanged.
class EntryIndex {
 public:
  template <typename Key>
  EntryIndex(ConversationMap& conversations, Key key) {
    items_.reserve(conversations.size());
    for (auto& item : conversations) items_.emplace_back(key(item.second), &item.second);
    std::sort(items_.begin(), items_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  template <typename Apply>
  void ForEach(std::string_view key, Apply apply) const {
    auto at = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const auto& item, std::string_view k) { return item.first < k; });
    for (; at != items_.end() && at->first == key; ++at) apply(*at->second);
  }
  // The distinct keys, in order, of the entries `wanted` takes.
  template <typename Wanted>
  std::vector<std::string_view> Keys(Wanted wanted) const {
    std::vector<std::string_view> keys;
    for (const auto& [key, entry] : items_) {
      if (wanted(*entry) && (keys.empty() || keys.back() != key)) keys.push_back(key);
    }
    return keys;
  }

 private:
  std::vector<std::pair<std::string_view, ConversationEntry*>> items_;
};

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
  std::vector<std::string_view> senders;  // into the entries found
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
    senders.push_back(entry.senderId);
    AppendToList(ids, std::to_string(entry.lastMessageId));
  }
  const bool result = rc == SQLITE_DONE;
  std::sort(senders.begin(), senders.end());
  senders.erase(std::unique(senders.begin(), senders.end()), senders.end());

  // Each lookup row finds its conversations through an index, not a walk
  // over all of them: a list of thousands of conversations stays linear.
  const EntryIndex bySender(conversations,
                            [](const ConversationEntry& e) -> std::string_view { return e.senderId; });
  const EntryIndex byTarget(conversations,
                            [](const ConversationEntry& e) -> std::string_view { return e.targetId; });

  // The follow-up lookups fail silently: the entries keep their defaults.
  // Ids come from peers, so they are bound, never spliced into the SQL.
  ForEachRowWithIdIn(
      "SELECT user_id,IFNULL(user_name,''),IFNULL(portrait_url,''),IFNULL(user_settings,'') "
      "FROM KVT_USER WHERE user_id IN(",
      senders, [&](Statement& users) {
        bySender.ForEach(users.column_text(0), [&](ConversationEntry& entry) {
          entry.senderName = users.column_text(1);
          entry.senderPortrait = users.column_text(2);
          entry.senderSettings = users.column_text(3);
        });
      });
  ForEachRowWithIdIn("SELECT user_id,block_push FROM KVT_USER WHERE user_id IN(",
                     byTarget.Keys([](const ConversationEntry& e) { return e.category == 1; }),
                     [&](Statement& users) {
                       const int32_t blockPush = ReadBlockPush(users.column_int(1));
                       byTarget.ForEach(users.column_text(0),
                                        [&](ConversationEntry& entry) { entry.blockPush = blockPush; });
                     });
  ForEachRowWithIdIn(
      "SELECT group_id,category_id,block_push FROM KVT_GROUP WHERE group_id IN(",
      byTarget.Keys([](const ConversationEntry& e) { return e.category == 2 || e.category == 3; }),
      [&](Statement& groups) {
        const int32_t category = groups.column_int(1);
        const int32_t blockPush = ReadBlockPush(groups.column_int(2));
        byTarget.ForEach(groups.column_text(0), [&](ConversationEntry& entry) {
          if (entry.category == category) entry.blockPush = blockPush;
        });
      });
  if (!ids.empty()) {
    std::unordered_map<int64_t, ConversationEntry*> byLastMessage;
    byLastMessage.reserve(conversations.size());
    for (auto& item : conversations) {
      if (item.second.lastMessageId != -1) byLastMessage[item.second.lastMessageId] = &item.second;
    }
    const std::string sql = "SELECT id,IFNULL(content,'') FROM KVT_MESSAGE WHERE id IN(" + ids + ")";
    Statement contents = MakeStatement(sql.c_str(), false);
    for (bool ready = contents.status() == SQLITE_OK; ready && contents.step() == SQLITE_ROW;) {
      const auto found = byLastMessage.find(contents.column_int64(0));
      if (found != byLastMessage.end()) found->second->lastContent = contents.column_text(1);
    }
  }
  return result;
}

void CMessageDatabase::ForEachRowWithIdIn(const char* sqlHead,
                                          const std::vector<std::string_view>& ids,
                                          const std::function<void(Statement&)>& onRow) {
  // Bounded batches keep each statement far below SQLite's parameter limit.
  constexpr size_t kBatch = 500;
  std::vector<const std::string_view*> batch;
  auto run = [&] {
    if (batch.empty()) return;
    std::string sql = sqlHead;
    for (size_t i = 0; i < batch.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    Statement statement = MakeStatement(sql.c_str(), false);
    if (statement.status() == SQLITE_OK) {
      for (size_t i = 0; i < batch.size(); ++i) {
        statement.bind_text(static_cast<int>(i + 1), *batch[i]);  // views outlive the step
      }
      while (statement.step() == SQLITE_ROW) onRow(statement);
    }
    batch.clear();
  };
  for (const std::string_view& id : ids) {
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
