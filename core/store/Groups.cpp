// Discussion and group rows with their member lists, invite status and the
// notification-block flag of any conversation partner.
#include <sqlite3.h>

#include <cstring>
#include <set>

#include "core/store/CMessageDatabase.h"
#include "core/store/StoreSupport.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"

namespace KovoCloud {

namespace {

// Discussions are group rows of category 2; plain groups use kGroupCategory.
constexpr int32_t kDiscussionCategory = 2;

// Users and public services keep their flag in KVT_USER, the rest in KVT_GROUP.
bool UsesUserTable(int32_t category) {
  // Every category except 1, 5, 7 and 8, including 0 and negatives, goes to KVT_GROUP.
  return category == 1 || category == 5 || category == 7 || category == 8;
}

// Joins with newlines, the form GetMemberIds splits: {"a","b"} gives "a\nb", and an empty list
// gives "".
std::string Join(const std::vector<std::string>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) text += "\n";
    text += ids[i];
  }
  return text;
}

// The id or name field of a caller's entry, never read past its width.
std::string FieldText(const char* field, size_t width) {
  // strnlen stops at the first NUL or at width, so a field filled to its width with no terminator
  // gives exactly width characters.
  return std::string(field, strnlen(field, width));
}

// Saves every entry as a group (caller holds the mutex); the outcome of the
// last one, true for none.
bool SaveGroups(CMessageDatabase& store, const std::vector<CGroupRecord>& groups) {
  bool result = true;
  for (const CGroupRecord& group : groups) {
    // Each save passes lock false. A failure on an earlier entry is hidden when a later one
    // succeeds.
    result = store.SaveGroup(FieldText(group.id, sizeof group.id).c_str(), kGroupCategory,
                             FieldText(group.name, sizeof group.name).c_str(), false);
  }
  return result;
}

}  // namespace

// True when a row matches both id and category; a failed prepare reads as absent.
bool CMessageDatabase::IsGroupExist(const char* groupId, int32_t category, bool lock) {
  Statement statement = MakeStatement(
      "SELECT group_id,category_id FROM KVT_GROUP WHERE group_id = ? AND category_id = ?", lock);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, groupId);
  statement.bind_int(2, category);
  return statement.step() == SQLITE_ROW;
}

bool CMessageDatabase::IsDiscussionExist(const char* discussionId, bool lock) {
  return IsGroupExist(discussionId, kDiscussionCategory, lock);
}

bool CMessageDatabase::SaveGroup(const char* groupId, int32_t category, const char* name,
                                 bool lock) {
  if (groupId == nullptr) return false;
  // A null name is stored as an empty name.
  if (name == nullptr) name = "";
  // One hold for the check, the write and the title: nothing locks twice.
  if (lock) mutex_.Lock();
  bool saved = false;
  // When asked to lock, this method already holds mutex_, so every inner call passes lock false.
  const bool exists = IsGroupExist(groupId, category, false);
  {
    // The enclosing block ends the statement before mutex_ is released.
    Statement statement = MakeStatement(
        exists ? "UPDATE KVT_GROUP SET group_name = ? WHERE group_id = ? AND category_id = ?"
               : "INSERT INTO KVT_GROUP(group_name,group_id,category_id,create_time) "
                 "VALUES(?,?,?,?)",
        false);
    if (statement.status() == SQLITE_OK) {
      statement.bind_text(1, name);
      statement.bind_text(2, groupId);
      statement.bind_int(3, category);
      if (!exists) statement.bind_int64(4, GetTimeMs());
      saved = statement.step() == SQLITE_DONE;
      // The conversation title is set whenever the statement prepared, whatever the step returned,
      // and its outcome does not change the result.
      SetConversationTitle(groupId, category, name, false);
    }
  }
  if (lock) mutex_.Unlock();
  return saved;
}

bool CMessageDatabase::DeleteGroup(const char* groupId, int32_t category, bool lock) {
  if (groupId == nullptr) return false;
  if (lock) mutex_.Lock();
  // A group that does not exist counts as deleted.
  bool deleted = true;
  if (IsGroupExist(groupId, category, false)) {
    Statement statement = MakeStatement(
        "DELETE FROM KVT_GROUP WHERE group_id = ? AND category_id = ?", false);
    if (statement.status() != SQLITE_OK) {
      deleted = false;
    } else {
      statement.bind_text(1, groupId);
      statement.bind_int(2, category);
      deleted = statement.step() == SQLITE_DONE;
      // The group's conversation row is removed under the same hold, after the delete step.
      RemoveConversation(groupId, category, false);
    }
  }
  if (lock) mutex_.Unlock();
  return deleted;
}

std::vector<std::string> CMessageDatabase::GetMemberIds(const char* groupId, int32_t category,
                                                        bool lock) {
  std::vector<std::string> ids;
  Statement statement = MakeStatement(
      "SELECT member_ids FROM KVT_GROUP WHERE group_id = ? AND category_id = ?", lock);
  if (statement.status() != SQLITE_OK) return ids;
  statement.bind_text(1, groupId);
  statement.bind_int(2, category);
  std::string text;
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) text = statement.column_text(0);
  // Only the last row's text is used. An empty text or a failed step gives an empty list.
  if (rc == SQLITE_DONE && !text.empty()) SplitString(text, ids, "\n");
  return ids;
}

bool CMessageDatabase::AddGroupMembers(const char* groupId, int32_t category,
                                       const std::vector<std::string>& ids) {
  // Prepared before the member list is read; that read passes lock false.
  Statement statement = MakeStatement(
      "UPDATE KVT_GROUP SET member_ids = ?,member_count = ? WHERE group_id = ? AND category_id = ?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  std::vector<std::string> members = GetMemberIds(groupId, category, false);
  for (const std::string& id : ids) {
    // Existing order is kept and new ids are appended once each, repeats within ids included.
    // Stored a,b with ids b,c,c gives a,b,c and a count of 3.
    if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
  }
  const std::string text = Join(members);
  statement.bind_text(1, text);
  statement.bind_int(2, static_cast<int32_t>(members.size()));
  statement.bind_text(3, groupId);
  statement.bind_int(4, category);
  // With no matching row the update changes nothing and still returns true.
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::RemoveGroupMembers(const char* groupId, int32_t category,
                                          const std::vector<std::string>& ids) {
  Statement statement = MakeStatement(
      "UPDATE KVT_GROUP SET member_ids = ?,member_count = ? WHERE group_id = ? AND category_id = ?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  const std::vector<std::string> stored = GetMemberIds(groupId, category, false);
  // The set drops duplicates and sorts, so the stored order is lost. Stored c,a,b minus a is
  // written as "b\nc" with a count of 2.
  std::set<std::string> members(stored.begin(), stored.end());
  for (const std::string& id : ids) members.erase(id);
  const std::string text = Join(std::vector<std::string>(members.begin(), members.end()));
  statement.bind_text(1, text);
  statement.bind_int(2, static_cast<int32_t>(members.size()));
  statement.bind_text(3, groupId);
  statement.bind_int(4, category);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::RenameGroup(const char* groupId, int32_t category, const char* name) {
  Statement statement = MakeStatement(
      "UPDATE KVT_GROUP SET group_name = ? WHERE group_id = ? AND category_id = ?", true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, name);
  statement.bind_text(2, groupId);
  statement.bind_int(3, category);
  // The title changes only after the group update steps cleanly.
  if (statement.step() != SQLITE_DONE) return false;
  SetConversationTitle(groupId, category, name, false);
  return true;
}

std::vector<std::string> CMessageDatabase::GetGroupIds(bool lock) {
  std::vector<std::string> ids;
  // Returns ids of every category, discussions included.
  Statement statement = MakeStatement("SELECT group_id FROM KVT_GROUP", lock);
  if (statement.status() != SQLITE_OK) return ids;
  while (statement.step() == SQLITE_ROW) ids.push_back(statement.column_text(0));
  return ids;
}

bool CMessageDatabase::SetDiscussionInfo(const char* discussionId, const CDiscussionRecord* record,
                                         int32_t memberCount) {
  if (record == nullptr) return false;
  // Existence is checked with discussionId, but parameter 6 writes record->discussionId. Both
  // texts fix the category at 2.
  const bool exists = IsGroupExist(discussionId, kDiscussionCategory, true);
  Statement statement = MakeStatement(
      exists ? "UPDATE KVT_GROUP SET group_name = ?,admin_id = ?,member_ids = ?,invite_status = "
               "?,member_count = ? WHERE group_id = ? AND category_id=2"
             : "INSERT INTO KVT_GROUP(group_name,admin_id,member_ids,invite_status,member_count,"
               "group_id,create_time,category_id) VALUES(?,?,?,?,?,?,?,2)",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, record->name.GetData());
  statement.bind_text(2, record->creatorId.GetData());
  statement.bind_text(3, record->memberIds.GetData());
  statement.bind_int(4, record->inviteStatus);
  statement.bind_int(5, memberCount);
  statement.bind_text(6, record->discussionId.GetData());
  // Only the insert has the creation time at parameter 7; the update stops at 6.
  if (!exists) statement.bind_int64(7, GetTimeMs());
  const bool written = statement.step() == SQLITE_DONE;
  // The title follows record->name whatever the write returned.
  SetConversationTitle(discussionId, kDiscussionCategory, record->name.GetData(), false);
  return written;
}

bool CMessageDatabase::GetDiscussionInfo(const char* discussionId, CDiscussionRecord* record) {
  if (discussionId == nullptr || record == nullptr) return false;
  Statement statement = MakeStatement(
      "SELECT group_name,member_ids,admin_id,category_id,invite_status,block_push FROM KVT_GROUP "
      "WHERE group_id = ? AND category_id=2",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_text(1, discussionId);
  bool found = false;
  // Each row overwrites the record; found is true when any row matched.
  while (statement.step() == SQLITE_ROW) {
    record->discussionId.SetText(discussionId);
    record->name.SetText(statement.column_text(0).c_str());
    record->memberIds.SetText(statement.column_text(1).c_str());
    record->creatorId.SetText(statement.column_text(2).c_str());
    record->categoryId = statement.column_int(3);
    record->inviteStatus = statement.column_int(4);
    record->blockPush = statement.column_int(5);  // the raw value
    found = true;
  }
  return found;
}

bool CMessageDatabase::SetInviteStatus(const char* discussionId, int32_t inviteStatus) {
  const bool exists = IsDiscussionExist(discussionId, true);
  Statement statement = MakeStatement(
      exists ? "UPDATE KVT_GROUP SET invite_status = ? WHERE group_id = ? AND category_id = ?"
             : "INSERT INTO KVT_GROUP(invite_status,group_id,category_id) VALUES(?,?,?)",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int(1, inviteStatus);
  statement.bind_text(2, discussionId);
  statement.bind_int(3, kDiscussionCategory);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::AddDiscussionMembers(const char* discussionId,
                                            const std::vector<std::string>& userIds) {
  return AddGroupMembers(discussionId, kDiscussionCategory, userIds);
}

bool CMessageDatabase::RemoveDiscussionMember(const char* discussionId,
                                              const std::vector<std::string>& userIds) {
  return RemoveGroupMembers(discussionId, kDiscussionCategory, userIds);
}

bool CMessageDatabase::RenameDiscussion(const char* discussionId, const char* name) {
  return RenameGroup(discussionId, kDiscussionCategory, name);
}

bool CMessageDatabase::GetBlockPush(const char* targetId, int32_t category, int32_t* flag) {
  if (flag == nullptr) return false;
  const bool users = UsesUserTable(category);
  // False when the target has no row, and *flag is then left untouched.
  if (!(users ? IsUserExist(targetId, category, true) : IsGroupExist(targetId, category, true))) {
    return false;
  }
  Statement statement = MakeStatement(
      users ? "SELECT block_push FROM KVT_USER WHERE category_id = ? AND user_id = ?"
            : "SELECT block_push FROM KVT_GROUP WHERE category_id = ? AND group_id = ?",
      true);
  if (statement.status() != SQLITE_OK) return false;
  statement.bind_int(1, category);
  statement.bind_text(2, targetId);
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) {
    const int32_t stored = statement.column_int(0);
    *flag = stored == 1 ? 0 : stored;  // 1 is "not blocked"
  }
  // True when stepping ended cleanly, even if no row was read.
  return rc == SQLITE_DONE;
}

bool CMessageDatabase::SetBlockPush(const char* targetId, int32_t category, int32_t flag) {
  const bool users = UsesUserTable(category);
  const bool exists =
      users ? IsUserExist(targetId, category, true) : IsGroupExist(targetId, category, true);
  const char* sql =
      users ? (exists ? "UPDATE KVT_USER SET block_push = ? WHERE user_id = ? AND category_id = ?"
                      : "INSERT INTO KVT_USER(block_push,user_id,category_id) VALUES(?,?,?)")
            : (exists ? "UPDATE KVT_GROUP SET block_push = ? WHERE group_id = ? AND category_id = ?"
                      : "INSERT INTO KVT_GROUP(block_push,group_id,category_id) VALUES(?,?,?)");
  Statement statement = MakeStatement(sql, true);
  if (statement.status() != SQLITE_OK) return false;
  // The flag is stored as given, but reads report a stored 1 as 0, so setting 1 reads back as 0.
  statement.bind_int(1, flag);
  statement.bind_text(2, targetId);
  statement.bind_int(3, category);
  return statement.step() == SQLITE_DONE;
}

bool CMessageDatabase::SyncGroups(const std::vector<CGroupRecord>& groups,
                                  const std::vector<std::string>& keep) {
  // One hold for the whole sync, so every inner call passes lock false.
  HeldLock hold(mutex_);
  std::vector<std::string> stale = GetGroupIds(false);
  // Removes the first occurrence of id from stale; ids not stored are ignored.
  auto spare = [&stale](const std::string& id) {
    const auto found = std::find(stale.begin(), stale.end(), id);
    if (found != stale.end()) stale.erase(found);
  };
  for (const CGroupRecord& group : groups) spare(FieldText(group.id, sizeof group.id));
  for (const std::string& id : keep) spare(id);
  // Only group rows go; discussions and other rows stay.
  for (const std::string& id : stale) DeleteGroup(id.c_str(), kGroupCategory, false);
  // Stored A, B and C with groups {A} and keep {C} delete B if it is a group row, then save A with
  // its name.
  return SaveGroups(*this, groups);
}

bool CMessageDatabase::JoinGroup(const std::vector<CGroupRecord>& groups) {
  HeldLock hold(mutex_);
  // The same save as SyncGroups, with no deletions.
  return SaveGroups(*this, groups);
}

bool CMessageDatabase::QuitGroup(const std::vector<CGroupRecord>& groups) {
  HeldLock hold(mutex_);
  for (const CGroupRecord& group : groups) {
    // Each entry's group row and its conversation row go.
    DeleteGroup(FieldText(group.id, sizeof group.id).c_str(), kGroupCategory, false);
  }
  // The result is true whatever the deletes returned.
  return true;
}

}  // namespace KovoCloud
