// Discussions, groups and chat rooms.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "KovoIMLib/KVCreateDiscussionListener.h"
#include "KovoIMLib/KVDiscussionInfoListener.h"
#include "KovoIMLib/KVFixedRecords.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVOwnStore.h"
#include "KovoIMLib/KVOperateDiscussionListener.h"
#include "KovoIMLib/KVPublishAckAdapter.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Log.h"

namespace {

// The core's category number for discussions, used for both the store read and the server fetch.
constexpr int32_t kDiscussionCategory = 2;
// Discussion names are cut to this many UTF-16 units before they reach the core.
constexpr size_t kDiscussionNameUnits = 40;
// Groups sent in one core call. It is also the largest list that syncGroups hands to
// syncGroupsWithMaxCount in one go.
constexpr int32_t kGroupBatchSize = 300;

// A buffer that does not decode counts as empty, the same as empty text.
bool HasText(const KovoCloud::CDataBuffer& buffer) {
  return !KVStringFromBuffer(buffer).value_or(std::string()).empty();
}

// The group entries of a list, in list order; none when one does not fit.
std::optional<std::vector<KovoCloud::CGroupRecord>> GroupEntries(
    const std::vector<KVGroupItem>& groups) {
  // Absent ids or names go as empty text. One entry that does not fit refuses the whole list, so
  // no part of it is ever sent.
  std::vector<KovoCloud::CGroupRecord> entries;
  entries.reserve(groups.size());
  for (const KVGroupItem& group : groups) {
    std::optional<KovoCloud::CGroupRecord> entry = KVGroupEntry(
        group.groupId.value_or(std::string()), group.groupName.value_or(std::string()));
    if (!entry) return std::nullopt;
    entries.push_back(*entry);
  }
  return entries;
}

// Logs which argument was refused and answers kKVOperationFailed through the error block.
void RefuseEntries(const char* what, const KVIMClient::ErrorBlock& error) {
  KV_LOG("%s do not fit the core's records, refused", what);
  KVCall(error, kKVOperationFailed);
}

// Sends the batch of `all` that starts at `from`, as `user` (the one
// named as the synchronisation began); its acknowledgement sends the next
// one. Every batch keeps the local rows of the whole list.
void SyncGroupBatch(std::shared_ptr<const std::vector<KovoCloud::CGroupRecord>> all, size_t from,
                    const std::optional<std::string>& user,
                    KVIMClient::OperationSuccessBlock success, KVIMClient::ErrorBlock error) {
  KV_LOG("%s", "-[KVIMClient syncGroupsWithMaxCount:groups:success:error:]");
  // The batch is what remains after `from`, capped at 300. With 650 groups, batches start at 0,
  // 300 and 600 and hold 300, 300 and 50.
  const size_t count = std::min(all->size() - from, static_cast<size_t>(kGroupBatchSize));
  const size_t next = from + count;
  // The closure holds the shared list and the user, so the list outlives each call. Only this
  // success path sends the next batch, or calls success after the last one; a failed batch goes to
  // error and nothing further is sent.
  auto* adapter = KVMakeOneShot<KVGroupOperationListener>(
      [all, next, user, success, error] {
        if (next < all->size()) {
          SyncGroupBatch(all, next, user, success, error);
        } else {
          KVCall(success);
        }
      },
      error);
  // The user was fixed when syncing began, so every later batch runs in that same user's store.
  KVInStoreOf(user, [&] {
    SyncGroupsBatch(all->data() + from, static_cast<int32_t>(count), all->data(),
                    static_cast<int32_t>(all->size()), adapter);
  });
}

}  // namespace

// --- Discussions ----------------------------------------------------------------

void KVIMClient::getDiscussion(const std::string& discussionId, DiscussionBlock success,
                               ErrorBlock error) {
  KV_LOG("%s", "-[KVIMClient getDiscussion:success:error:]");
  // An empty id returns at once, and neither block is called.
  if (discussionId.empty()) return;
  // Made before the store read so that the local answer and the server path share one one-shot
  // adapter.
  auto* adapter = KVMakeOneShot<KVDiscussionInfoListener>(std::move(success), std::move(error));
  // The store read and the server's answer both the named user's.
  const std::optional<std::string> user = KVNamedUserId(*this);
  KovoCloud::CDiscussionRecord record;
  // Whether the local copy is usable is judged by the record's fields, not by what the read
  // returns.
  KVInStoreOf(user, [&] {
    return GetDiscussionInfoSync(discussionId.c_str(), kDiscussionCategory, &record);
  });
  // Only a record with both a non-empty id and a non-empty name counts as stored; otherwise the
  // server is asked for the same user.
  if (HasText(record.discussionId) && HasText(record.name)) {
    // Answers at once on the caller's thread; the count of 1 is not read by the listener.
    adapter->OnSuccess(&record, 1);
    return;
  }
  KVInStoreOf(user, [&] { GetDiscussionInfo(discussionId.c_str(), kDiscussionCategory, adapter); });
}

void KVIMClient::setDiscussionName(const std::string& discussionId,
                                   const std::optional<std::string>& name,
                                   OperationSuccessBlock success, ErrorBlock error) {
  KV_LOG("%s", "-[KVIMClient setDiscussionName:name:success:error:]");
  // An empty id returns without answering.
  if (discussionId.empty()) return;
  // An absent name goes as empty text; a 50-character name in the basic plane keeps its first 40.
  const std::string cut = KVCutToUtf16Units(name.value_or(std::string()), kDiscussionNameUnits);
  KVInNamedUsersStore(*this, [&] {
    RenameDiscussion(discussionId.c_str(), cut.c_str(),
                     KVMakeOneShot<KVOperationAckListener>(std::move(success), std::move(error)));
  });
}

void KVIMClient::createDiscussion(const std::string& name,
                                  const std::vector<std::string>& userIdList,
                                  DiscussionBlock success, ErrorBlock error) {
  // An empty name or member list returns without answering. Ids that do not fit answer
  // kKVOperationFailed instead.
  if (name.empty() || userIdList.empty()) return;
  std::optional<std::vector<KovoCloud::CGroupRecord>> entries = KVUserIdEntries(userIdList);
  if (!entries) return RefuseEntries("user ids", error);
  const std::string cut = KVCutToUtf16Units(name, kDiscussionNameUnits);
  // Captured once, so that the create call and the listener's follow-up fetch run as the same
  // user.
  const std::optional<std::string> user = KVNamedUserId(*this);
  KVInStoreOf(user, [&] {
    CreateInviteDiscussion(
        cut.c_str(), entries->data(), static_cast<int32_t>(entries->size()),
        KVMakeOneShot<KVCreateDiscussionListener>(user, std::move(success), std::move(error)));
  });
  // The observer hears of the request with the cut name as soon as it is handed to the core,
  // before any answer.
  if (auto watch = watchKitStatusDelegate()) watch->notifyWatchKitCreateDiscussion(cut, userIdList);
}

void KVIMClient::addMemberToDiscussion(const std::string& discussionId,
                                       const std::vector<std::string>& userIdList,
                                       DiscussionBlock success, ErrorBlock error) {
  // Empty arguments return without answering; ids that do not fit answer kKVOperationFailed.
  if (discussionId.empty() || userIdList.empty()) return;
  std::optional<std::vector<KovoCloud::CGroupRecord>> entries = KVUserIdEntries(userIdList);
  if (!entries) return RefuseEntries("user ids", error);
  const std::optional<std::string> user = KVNamedUserId(*this);
  KVInStoreOf(user, [&] {
    // The listener gets the discussion id, the captured user and the kind of change, and answers
    // the discussion block.
    InviteMemberToDiscussion(discussionId.c_str(), entries->data(),
                             static_cast<int32_t>(entries->size()),
                             KVMakeOneShot<KVOperateDiscussionListener>(
                                 discussionId, user, KVOperateDiscussionListener::kAddMembers,
                                 std::move(success), std::move(error)));
  });
  // Told when the request is made, whatever the server later answers.
  if (auto watch = watchKitStatusDelegate()) {
    watch->notifyWatchKitAddMemberToDiscussion(discussionId, userIdList);
  }
}

void KVIMClient::removeMemberFromDiscussion(const std::string& discussionId,
                                            const std::string& userId, DiscussionBlock success,
                                            ErrorBlock error) {
  // An empty discussion or user id returns without answering.
  if (discussionId.empty() || userId.empty()) return;
  const std::optional<std::string> user = KVNamedUserId(*this);
  KVInStoreOf(user, [&] {
    RemoveMemberFromDiscussion(discussionId.c_str(), userId.c_str(),
                               KVMakeOneShot<KVOperateDiscussionListener>(
                                   discussionId, user, KVOperateDiscussionListener::kRemoveMember,
                                   std::move(success), std::move(error)));
  });
  // Told when the request is made, before the server answers.
  if (auto watch = watchKitStatusDelegate()) {
    watch->notifyWatchKitRemoveMemberFromDiscussion(discussionId, userId);
  }
}

void KVIMClient::quitDiscussion(const std::string& discussionId, DiscussionBlock success,
                                ErrorBlock error) {
  if (discussionId.empty()) return;
  const std::optional<std::string> user = KVNamedUserId(*this);
  KVInStoreOf(user, [&] {
    // Uses the same listener kind as adding and removing members, marked as a quit.
    QuitDiscussion(discussionId.c_str(),
                   KVMakeOneShot<KVOperateDiscussionListener>(
                       discussionId, user, KVOperateDiscussionListener::kQuit, std::move(success),
                       std::move(error)));
  });
  // The observer hears of the quit as soon as it is asked for, whether or not it succeeds.
  if (auto watch = watchKitStatusDelegate()) watch->notifyWatchKitQuitDiscussion(discussionId);
}

void KVIMClient::setDiscussionInviteStatus(const std::string& discussionId, bool isOpen,
                                           OperationSuccessBlock success, ErrorBlock error) {
  KV_LOG("%s", "-[KVIMClient setDiscussionInviteStatus:isOpen:success:error:]");
  if (discussionId.empty()) return;
  KVInNamedUsersStore(*this, [&] {
    // An open discussion is sent as 0 and a closed one as 1.
    SetInviteStatus(discussionId.c_str(), isOpen ? 0 : 1,
                    KVMakeOneShot<KVSetInviteStatusListener>(std::move(success), std::move(error)));
  });
}

// --- Groups -------------------------------------------------------------------------

void KVIMClient::syncGroups(const std::vector<KVGroupItem>& groups, OperationSuccessBlock success,
                            ErrorBlock error) {
  // An empty list succeeds at once, whereas syncGroupsWithMaxCount returns silently on one.
  if (groups.empty()) {
    KVCall(success);
    return;
  }
  // Up to 300 groups go in one call with the limit set at 300, so they always pass its size check.
  if (groups.size() <= static_cast<size_t>(kGroupBatchSize)) {
    syncGroupsWithMaxCount(kGroupBatchSize, groups, std::move(success), std::move(error));
    return;
  }
  // A longer list is converted whole before any batch goes, so one bad entry refuses everything
  // and nothing is sent.
  std::optional<std::vector<KovoCloud::CGroupRecord>> entries = GroupEntries(groups);
  if (!entries) return RefuseEntries("groups", error);
  // Shared so that each batch's callback can hold the list; the user is named once here for every
  // batch.
  SyncGroupBatch(std::make_shared<const std::vector<KovoCloud::CGroupRecord>>(std::move(*entries)),
                 0, KVNamedUserId(*this), std::move(success), std::move(error));
}

void KVIMClient::syncGroupsWithMaxCount(int32_t maxCount, const std::vector<KVGroupItem>& groups,
                                        OperationSuccessBlock success, ErrorBlock error) {
  KV_LOG("%s", "-[KVIMClient syncGroupsWithMaxCount:groups:success:error:]");
  // An empty list returns without answering.
  if (groups.empty()) return;
  // A negative limit, or more groups than the limit, is refused before any conversion. With limit
  // 300, 301 groups fail with kKVOperationFailed.
  if (maxCount < 0 || groups.size() > static_cast<size_t>(maxCount)) {
    char line[160];
    std::snprintf(line, sizeof line, "同步群组最大限制时%d，如果超过%d，请分批同步!", maxCount,
                  maxCount);
    kovo::LogPlain(line);
    KVCall(error, kKVOperationFailed);
    return;
  }
  std::optional<std::vector<KovoCloud::CGroupRecord>> entries = GroupEntries(groups);
  if (!entries) return RefuseEntries("groups", error);
  // Sends the whole list in one core call, in the named user's store.
  KVInNamedUsersStore(*this, [&] {
    SyncGroups(entries->data(), static_cast<int32_t>(entries->size()),
               KVMakeOneShot<KVGroupOperationListener>(std::move(success), std::move(error)));
  });
}

void KVIMClient::joinGroup(const std::string& groupId, const std::optional<std::string>& groupName,
                           OperationSuccessBlock success, ErrorBlock error) {
  if (groupId.empty()) return;
  // An absent name goes as empty text; an id or name too long for its field answers
  // kKVOperationFailed.
  std::optional<KovoCloud::CGroupRecord> entry =
      KVGroupEntry(groupId, groupName.value_or(std::string()));
  if (!entry) return RefuseEntries("group id or name", error);
  KVInNamedUsersStore(*this, [&] {
    JoinGroup(*entry, 1,
              KVMakeOneShot<KVGroupOperationListener>(std::move(success), std::move(error)));
  });
}

void KVIMClient::quitGroup(const std::string& groupId, OperationSuccessBlock success,
                           ErrorBlock error) {
  if (groupId.empty()) return;
  // Only the id is sent; the name field stays empty.
  std::optional<KovoCloud::CGroupRecord> entry = KVGroupEntry(groupId, std::string());
  if (!entry) return RefuseEntries("group id", error);
  KVInNamedUsersStore(*this, [&] {
    QuitGroup(*entry, 1,
              KVMakeOneShot<KVGroupOperationListener>(std::move(success), std::move(error)));
  });
}

// --- Chat rooms ----------------------------------------------------------------------

void KVIMClient::joinChatRoom(const std::string& chatRoomId, int32_t messageCount,
                              OperationSuccessBlock success, ErrorBlock error) {
  if (chatRoomId.empty()) return;
  // The history count is held to the range -1..50: 100 becomes 50 and -5 becomes -1.
  const int32_t count = std::clamp(messageCount, -1, 50);
  KVInNamedUsersStore(*this, [&] {
    JoinChatRoom(chatRoomId.c_str(), ConversationType_CHATROOM, count,
                 KVMakeOneShot<KVChatRoomOperationListener>(std::move(success), std::move(error)));
  });
}

void KVIMClient::quitChatRoom(const std::string& chatRoomId, OperationSuccessBlock success,
                              ErrorBlock error) {
  if (chatRoomId.empty()) return;
  auto* adapter = KVMakeOneShot<KVChatRoomOperationListener>(std::move(success), std::move(error));
  KVInNamedUsersStore(*this, [&] {
    // The room's local messages are cleared in the same store before the quit is asked, so they
    // are gone whatever the quit answers.
    clearMessages(ConversationType_CHATROOM, chatRoomId);
    QuitChatRoom(chatRoomId.c_str(), ConversationType_CHATROOM, adapter);
  });
}
