// Conversation rows kept for every conversation with messages, and the
// assembly of conversation summaries for the list and single reads.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/store/CMessageDatabase.h"
#include "core/store/EntryIndex.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

namespace {

// Column 5 falls back to the first bound parameter, so each load binds the current time at index
// 1, before any WHERE parameter. A row whose last_time is NULL then reads as loaded now. Column 6
// is read into the entry's status.
constexpr const char kSelectConversations[] =
    "SELECT target_id,conversation_title, IFNULL(draft_message,''),category_id,"
    "IFNULL(is_top,0),IFNULL(last_time,?),extra_column1 FROM KVT_CONVERSATION";

// These pieces join each caller's id and send-time expressions into one 14-column select that
// ProcessConversationDetails reads by index. The columns are 0 target, 1 content, 2 object name, 3
// sender, 4 message id, 5 direction, 6 category, 7 read status, 8 sent status, 9 unread count, 10
// received, 11 sent time, and 12 and 13 push fields. Content is always empty here and is fetched
// afterwards by message id.
constexpr const char kSelectLastMessageColumns[] =
    "SELECT target_id,'' AS content,IFNULL(clazz_name,''),IFNULL(sender_id,''),";
// unread_count counts the messages whose extra_column1 is 0: three messages holding 0, 1 and 0
// give 2. A missing read status defaults to 1 and a missing send status to 30.
constexpr const char kSelectAggregateColumns[] =
    "IFNULL(message_direction,0),category_id,IFNULL(read_status,1),IFNULL(send_status,30),"
    "IFNULL(SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0) AS unread_count,"
    "IFNULL(receive_time,0),";
// Ends in WHERE, so each caller appends its own condition.
constexpr const char kSelectPushColumns[] =
    "IFNULL(extra_column4,''),IFNULL(extra_column6,'') FROM KVT_MESSAGE WHERE ";

// Block-push value as the reads report it: a stored 1 (unblocked) reads as 0.
int32_t ReadBlockPush(int32_t stored) { return stored == 1 ? 0 : stored; }

// Fills `record` from `entry`, whose texts it takes over.
void FillRecord(ConversationEntry& entry, bool withSenderInfo, CConversationRecord& record) {
  entry.targetId.CopyTo(record.lastMessage.targetId);
  entry.targetId.MoveTo(record.targetId);
  entry.title.MoveTo(record.title);
  entry.draft.MoveTo(record.draft);
  record.categoryId = entry.category;
  record.isTop = entry.topFlag;
  record.blockPush = entry.blockPush;
  record.refusalStatus = entry.status;
  record.unreadCount = entry.unreadCount;
  record.lastTime = entry.conversationTime;

  CMessageRecord& message = record.lastMessage;
  entry.senderId.CopyTo(message.senderUserId);
  entry.objectName.MoveTo(message.objectName);
  entry.lastContent.MoveTo(message.content);
  entry.pushText.MoveTo(message.pushContent);
  message.categoryId = entry.category;
  message.messageId = entry.lastMessageId;
  // Any nonzero stored direction becomes true.
  message.direction = entry.direction != 0;
  message.readStatus = entry.readStatus;
  message.sentStatus = entry.sentStatus;
  // A conversation without messages reports its own time as the last one.
  message.sentTime = entry.lastMessageId == -1 ? entry.conversationTime : entry.sentTime;
  message.receivedTime = entry.receivedTime;

  entry.senderId.MoveTo(record.sender.userId);
  entry.senderName.MoveTo(record.sender.name);
  entry.senderPortrait.MoveTo(record.sender.portraitUri);
  // Only the list read asks for sender settings; the single read leaves sender.info as it was.
  if (withSenderInfo) entry.senderSettings.MoveTo(record.sender.info);
}

}  // namespace

// True only when a row matches both target and category; a statement that fails to prepare also
// reads as absent.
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

// False for a null id and for a conversation that already exists, so true means this call inserted
// the row. last_time starts at the current time.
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

// Title, target and category sit at positions 1 to 3 in both statements, so one set of binds
// serves the update and the insert. Only the insert takes the fourth parameter, the creation time.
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

// A category of 0 or below drops the category condition and matches the user in any category.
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

// Each row is placed in the map under its target id and category, and columns 1 to 6 overwrite its
// fields. The read succeeds only when stepping ends in SQLITE_DONE. Any other end is logged and
// reported as failure, even after rows were added.
bool CMessageDatabase::ProcessConversation(Statement& statement, ConversationMap& conversations) {
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    ConversationEntry& entry =
        conversations.Emplace(statement.column_view(0), statement.column_int(3));
    entry.title.Assign(statement.column_view(1));
    entry.draft.Assign(statement.column_view(2));
    entry.topFlag = statement.column_int(4);
    entry.conversationTime = statement.column_int64(5);
    entry.status = statement.column_int(6);
  }
  if (rc == SQLITE_DONE) return true;
  KV_CLOG_AS("ProcessConversation", "sqlite3_step Error:%s\n", sqlite3_errmsg(GetHandle()));
  return false;
}

bool CMessageDatabase::LoadConversation(ConversationMap& conversations, const char* targetId,
                                        int category) {
  // Cleared first, so entry numbers start again from 0 for this read.
  conversations.clear();
  const std::string sql =
      std::string(kSelectConversations) + " WHERE target_id = ? AND category_id = ?";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return false;
  // Binds the fallback of IFNULL(last_time,?), which comes before the WHERE parameters and shifts
  // them to 2 and 3.
  statement.bind_int64(1, GetTimeMs());
  statement.bind_text(2, targetId);
  statement.bind_int(3, category);
  return ProcessConversation(statement, conversations);
}

bool CMessageDatabase::LoadConversations(ConversationMap& conversations,
                                         const char* categoryList) {
  if (categoryList == nullptr) return false;
  conversations.clear();
  // categoryList is spliced into the text rather than bound. GetConversationList builds it with
  // JoinCategories. Pinned conversations come first; SQLite picks the order among equal pins.
  const std::string sql = std::string(kSelectConversations) + " WHERE category_id IN(" +
                          categoryList + ") ORDER BY IFNULL(is_top,0) DESC";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int64(1, GetTimeMs());
  return ProcessConversation(statement, conversations);
}

bool CMessageDatabase::ProcessConversationDetails(Statement& statement,
                                                  ConversationMap& conversations) {
  // Indexed by entry number, it marks the entries that got a message row, so sender lookups are
  // made only for them.
  std::vector<bool> withRow(conversations.size());
  bool emptySender = false;  // also of a row whose entry a later row rewrote
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    const int32_t category = statement.column_int(6);
    // A row matches by both target id and category, so a user and a group sharing an id stay
    // apart.
    const uint32_t number = conversations.Find(statement.column_view(0), category);
    // Messages of a conversation without a row are not shown.
    if (number == ConversationMap::kNone) continue;
    ConversationEntry& entry = conversations[number];
    entry.lastContent.AssignUpToLastBrace(statement.column_view(1));
    entry.objectName.Assign(statement.column_view(2));
    entry.senderId.Assign(statement.column_view(3));
    entry.lastMessageId = statement.column_int64(4);
    entry.direction = statement.column_int(5);
    entry.category = category;
    entry.readStatus = statement.column_int(7);
    entry.sentStatus = statement.column_int(8);
    entry.unreadCount = statement.column_int(9);
    entry.receivedTime = statement.column_int64(10);
    entry.sentTime = statement.column_int64(11);
    entry.pushText.Assign(statement.column_view(12));
    entry.pushData.Assign(statement.column_view(13));
    // The entry is marked as having a message row, and NoteMessage records its last message id so
    // the content lookup below can reach it.
    withRow[number] = true;
    emptySender = emptySender || entry.senderId.bytes().empty();
    conversations.NoteMessage(entry.lastMessageId, number);
  }
  // Only the main select decides the result; the lookups below change fields but never the return
  // value.
  const bool result = rc == SQLITE_DONE;

  // Each lookup row finds its conversations through an index, not a walk
  // over all of them: a list of thousands of conversations stays linear.
  conversations.IndexSenders();
  std::vector<std::string_view> senders =
      conversations.Ids(ConversationMap::By::kSenderId,
                        [&](uint32_t number) { return withRow[number]; });
  // An empty sender id is looked up once. It is added only when the index did not already yield
  // it.
  if (emptySender && std::find(senders.begin(), senders.end(), "") == senders.end()) {
    senders.emplace_back();
  }
  // Gives the target ids of entries whose category equals any argument, through a fold over ==.
  // ofCategory(2, 3) keeps categories 2 and 3.
  const auto ofCategory = [&](auto... categories) {
    return conversations.Ids(ConversationMap::By::kTargetId, [&](uint32_t number) {
      return ((conversations[number].category == categories) || ...);
    });
  };

  // The follow-up lookups fail silently: the entries keep their defaults.
  // Ids come from peers, so they are bound, never spliced into the SQL.
  ForEachRowWithIdIn(
      "SELECT user_id,IFNULL(user_name,''),IFNULL(portrait_url,''),IFNULL(user_settings,'') "
      "FROM KVT_USER WHERE user_id IN(",
      senders, [&](Statement& users) {
        conversations.ForEachOf(
            ConversationMap::By::kSenderId, users.column_view(0), [&](ConversationEntry& entry) {
              entry.senderName.Assign(users.column_view(1));
              entry.senderPortrait.Assign(users.column_view(2));
              entry.senderSettings.AssignUpToLastBrace(users.column_view(3));
            });
      });
  // Category 1 conversations take their flag from KVT_USER. ReadBlockPush turns a stored 1 into 0
  // and keeps other values, so a stored 2 stays 2.
  ForEachRowWithIdIn("SELECT user_id,block_push FROM KVT_USER WHERE user_id IN(", ofCategory(1),
                     [&](Statement& users) {
                       const int32_t blockPush = ReadBlockPush(users.column_int(1));
                       conversations.ForEachOf(
                           ConversationMap::By::kTargetId, users.column_view(0),
                           [&](ConversationEntry& entry) { entry.blockPush = blockPush; });
                     });
  // The category check puts each row's flag only on the entry of its own category, so an id
  // present under both 2 and 3 gets the right flag in each.
  ForEachRowWithIdIn("SELECT group_id,category_id,block_push FROM KVT_GROUP WHERE group_id IN(",
                     ofCategory(2, 3), [&](Statement& groups) {
                       const int32_t category = groups.column_int(1);
                       const int32_t blockPush = ReadBlockPush(groups.column_int(2));
                       conversations.ForEachOf(
                           ConversationMap::By::kTargetId, groups.column_view(0),
                           [&](ConversationEntry& entry) {
                             if (entry.category == category) entry.blockPush = blockPush;
                           });
                     });
  // Content is fetched per noted last message id, in batches, and written to every entry that
  // noted it. Entries whose message has no row keep the empty content from the main select.
  ForEachRowWithIdIn("SELECT id,IFNULL(content,'') FROM KVT_MESSAGE WHERE id IN(",
                     conversations.MessageIds(), [&](Statement& contents) {
                       conversations.ForEachOfMessage(
                           contents.column_int64(0), [&](ConversationEntry& entry) {
                             entry.lastContent.AssignUpToLastBrace(contents.column_view(1));
                           });
                     });
  return result;
}

namespace {

// Runs sqlHead + "?,...,?)" over `ids` in batches, binding each batch in
// order with bind(statement, index, id). Bounded batches keep each statement
// far below SQLite's parameter limit, and full batches share one text, so a
// kept statement serves them all. `make` makes a statement of a text.
template <typename Id, typename Make, typename Bind>
void ForEachBatch(const char* sqlHead, const std::vector<Id>& ids, Make make, Bind bind,
                  const std::function<void(Statement&)>& onRow) {
  // With 1200 ids, the batches hold 500, 500 and 200. The first two use the full text of 500
  // marks, the last a shorter one.
  constexpr size_t kBatch = 500;
  // Built once per instantiation: "?" followed by 499 of ",?", 999 characters in all.
  static const std::string kMarks = [] {
    std::string marks = "?";
    for (size_t i = 1; i < kBatch; ++i) marks += ",?";
    return marks;
  }();
  for (size_t first = 0; first < ids.size(); first += kBatch) {
    const size_t count = std::min(kBatch, ids.size() - first);
    // count marks take 2*count-1 characters, so 3 ids give "?,?,?". With no ids the loop never
    // runs and no statement is made.
    const std::string sql = sqlHead + kMarks.substr(0, 2 * count - 1) + ")";
    Statement statement = make(sql.c_str());
    // A batch that fails to prepare is skipped; later batches still run.
    if (statement.status() != SQLITE_OK) continue;
    // SQLite parameter indexes start at 1, hence i + 1.
    for (size_t i = 0; i < count; ++i) bind(statement, static_cast<int>(i + 1), ids[first + i]);
    while (statement.step() == SQLITE_ROW) onRow(statement);
  }
}

}  // namespace

// Statements are made with lock false: the readers in this file call it while holding mutex_.
void CMessageDatabase::ForEachRowWithIdIn(const char* sqlHead,
                                          const std::vector<std::string_view>& ids,
                                          const std::function<void(Statement&)>& onRow) {
  ForEachBatch(
      sqlHead, ids, [this](const char* sql) { return MakeStatement(sql, false); },
      // The views outlive the steps.
      [](Statement& statement, int index, std::string_view id) { statement.bind_text(index, id); },
      onRow);
}

// The same batching for numeric ids, bound as 64-bit integers.
void CMessageDatabase::ForEachRowWithIdIn(const char* sqlHead, const std::vector<int64_t>& ids,
                                          const std::function<void(Statement&)>& onRow) {
  ForEachBatch(
      sqlHead, ids, [this](const char* sql) { return MakeStatement(sql, false); },
      [](Statement& statement, int index, int64_t id) { statement.bind_int64(index, id); }, onRow);
}

bool CMessageDatabase::LoadConversationDetail(ConversationMap& conversations,
                                              const char* targetId, int category) {
  // Without GROUP BY this aggregates every message of the one conversation into a single row. The
  // id falls back to -1 when NULL, and the send time is the largest one.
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
  // Grouped by target and category, this gives one row per conversation that has messages,
  // carrying its largest message id, or -1 when that is NULL.
  const std::string sql = std::string(kSelectLastMessageColumns) + "IFNULL(MAX(id),-1)," +
                          kSelectAggregateColumns + "IFNULL(send_time,0)," + kSelectPushColumns +
                          "category_id IN(" + categoryList + ") GROUP BY target_id,category_id";
  Statement statement = MakeStatement(sql.c_str(), false);
  if (statement.status() != SQLITE_OK) return false;
  return ProcessConversationDetails(statement, conversations);
}

bool CMessageDatabase::GetConversationList(const int32_t* categories, int32_t count,
                                           CConversationRecord** records, int32_t* recordCount) {
  // *recordCount is added to, not set, so the caller's starting value counts.
  if (!IsOpen() || records == nullptr || recordCount == nullptr) return false;
  const std::string list = JoinCategories(categories, count);
  if (list.empty()) return false;

  // Held until every exit, including both failure returns. listEntries_ is reused from call to
  // call.
  mutex_.Lock();
  ConversationMap& conversations = listEntries_;
  if (!LoadConversations(conversations, list.c_str()) ||
      !LoadConversationListDetails(conversations, list.c_str())) {
    mutex_.Unlock();
    return false;
  }
  // The conversation that stands for all groups is never listed.
  const std::vector<uint32_t>& order =
      conversations.ListOrder(conversations.Find(kGroupAggregateId, kGroupCategory));
  const size_t listed = order.size();
  *records = new CConversationRecord[listed];
  *recordCount += static_cast<int32_t>(listed);
  conversations.HandOut([&](ConversationEntry& entry, size_t i) {
    FillRecord(entry, true, (*records)[i]);
  });
  mutex_.Unlock();
  // With nothing listed this returns false, though *records has already been set to a zero-length
  // array.
  return listed > 0;
}

bool CMessageDatabase::GetConversation(const char* targetId, int32_t category,
                                       CConversationRecord* record) {
  if (!IsOpen() || record == nullptr) return false;
  mutex_.Lock();
  // A local map, so a single read leaves listEntries_ untouched.
  ConversationMap conversations;
  if (!LoadConversation(conversations, targetId, category) ||
      !LoadConversationDetail(conversations, targetId, category)) {
    mutex_.Unlock();
    return false;
  }
  // kNone excludes nothing, so found is true when the target has a conversation row.
  const bool found = !conversations.ListOrder(ConversationMap::kNone).empty();
  // Every entry is written into the same *record, without sender settings.
  conversations.HandOut([&](ConversationEntry& entry, size_t) {
    FillRecord(entry, false, *record);
  });
  mutex_.Unlock();
  return found;
}

}  // namespace KovoCloud
