// The flat interface: media and server history, discussions, groups and
// chat rooms, blacklist and push settings, public services and user data,
// read receipts.
#include <string>

#include "core/client/ApiSupport.h"
#include "core/client/GroupEntry.h"
#include "core/client/KovoCloudApi.h"
#include "core/transport/TransportCodes.h"

using namespace KovoCloud;
using namespace KovoCloud::api;

namespace {

// Lower bound of the quiet-period length that AddPushSetting accepts; with the upper bound below,
// 1 to 1439 minutes pass, so 0 and 1440 (24 × 60, a whole day) are both refused.
constexpr int32_t kMinQuietMinutes = 1;
constexpr int32_t kMaxQuietMinutes = 1439;

// Accepts 1 through 8 inclusive, so 0 and 9 fail. SetBlockPush, GetBlockPush and GetUserInfoExSync
// use it; GetBlockPushSync does not.
bool IsCategory(int32_t category) { return category >= 1 && category <= 8; }

// Entries arrive in fixed-width fields; one whose text runs to the end of
// its field is refused rather than cut. A null array is refused unless the
// count is 0 or below (then there is nothing to read).
bool EntriesValid(const CGroupRecord* entries, int32_t count, bool idsOnly) {
  if (count <= 0) return true;
  if (entries == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    // In ids-only mode only the id is measured, and the name field is ignored. An id whose length
    // equals or exceeds the byte size of its field fails. Otherwise GroupEntryFits judges the
    // whole entry.
    if (idsOnly ? GroupEntryId(entries[i]).size() >= sizeof entries[i].id
                : !GroupEntryFits(entries[i])) {
      // The first bad entry ends the scan, so one oversized entry refuses the whole list and none
      // of it is forwarded.
      return false;
    }
  }
  return true;
}

// The result is copied into a std::string so callers can pass .c_str() to the log. The temporary
// lives until the end of the full expression, so the pointer stays valid for the whole KV_CLOG_AS
// call.
std::string IdOf(const CGroupRecord& entry) { return std::string(GroupEntryId(entry)); }
std::string NameOf(const CGroupRecord& entry) { return std::string(GroupEntryName(entry)); }

// Turns a refusal code into an OnComplete. kParameterInvalid carries the caller's own text, and
// every other code reports "client uninitialized". The listener is dereferenced here without a
// null check.
void RefuseImage(ImageListener* listener, int32_t code, const char* invalidText) {
  listener->OnComplete(code, code == ClientCode::kParameterInvalid ? invalidText
                                                                   : "client uninitialized");
}

}  // namespace

extern "C" {

// --- Media and server history ------------------------------------------------------

void SendFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const void* data,
                     int64_t length, ImageListener* listener) {
  // Plain send: no sender override (nullptr) and message id 0, both forwarded unchanged to the
  // "As" variant.
  SendFileWithUrlAs(nullptr, 0, targetId, category, mediaType, data, length, listener);
}

void SendFileWithUrlAs(const char* senderUserId, int64_t messageId, const char* targetId,
                       int32_t category, int32_t mediaType, const void* data, int64_t length,
                       ImageListener* listener) {
  // Requires a non-null target and data and a length of at least 1, so a zero or negative length
  // is refused. Category and media type are not checked here.
  DispatchWith(
      "SendFileWithUrl", listener, targetId != nullptr && data != nullptr && length >= 1,
      [listener](int32_t code) { RefuseImage(listener, code, "Parameter error!"); },
      [&](KCloudClient& client) {
        // Decides, for the calling thread, whether this send may carry a sender. A refusal ends
        // the call before anything reaches the client.
        const SendAs as = SenderOnThisThread(senderUserId);
        if (as.refused) {
          KV_CLOG_AS("SendFileWithUrl", "sent within another user's call: refused, nothing sent\n");
          // This refusal is reported through the listener with TransportCode::kNoChannel and empty
          // text, not through the RefuseImage path used for bad arguments.
          listener->OnComplete(TransportCode::kNoChannel, "");
          return;
        }
        // The sender id goes down as a C string only when SenderOnThisThread supplied one,
        // otherwise as nullptr; messageId is passed through as given.
        client.SendFileWithUrl(targetId, category, mediaType, data, length, listener,
                               as.sender ? as.sender->c_str() : nullptr, messageId);
      });
}

void DownFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const char* url,
                     ImageListener* listener) {
  KV_CLOG_AS("DownFileWithUrl",
             "CC-Biz:Call DownFileWithUrl() targetId[%s] categoryId[%d] nType[%d] pszUrl[%s]\n",
             Shown(targetId), category, mediaType, Shown(url));
  // Only url and targetId are required. Category and media type go to the client unchecked, and a
  // refusal reaches the listener through RefuseImage with this call's own error text.
  DispatchWith(
      "DownFileWithUrl", listener, url != nullptr && targetId != nullptr,
      [listener](int32_t code) { RefuseImage(listener, code, "parameter invalid!"); },
      [&](KCloudClient& client) {
        client.DownFileWithUrl(targetId, category, mediaType, url, listener);
      });
}

int LoadHistoryMessage(const char* targetId, int32_t category, int64_t recordTime,
                       int32_t rowCount, HistoryMessageListener* listener) {
  KV_CLOG_AS("LoadHistoryMessage",
             "CC-Biz:Call LoadHistoryMessage(): targetId:%s categoryId:%d recordTime:%lld "
             "rowCount:%d\n\n",
             Shown(targetId), category, static_cast<long long>(recordTime), rowCount);
  // Stays 0 unless the client lambda has run by the time Dispatch returns, so the function returns
  // 1 only when the request was handed to client.LoadHistoryMessage. recordTime and rowCount are
  // not validated.
  int posted = 0;
  Dispatch("LoadHistoryMessage", listener, targetId != nullptr, [&](KCloudClient& client) {
    posted = 1;
    client.LoadHistoryMessage(targetId, category, recordTime, rowCount, listener);
  });
  return posted;
}

// --- Discussions ---------------------------------------------------------------------

void CreateInviteDiscussion(const char* name, const CGroupRecord* userIds, int32_t count,
                            CreateDiscussionListener* listener) {
  KV_CLOG_AS("CreateInviteDiscussion",
             "CC-Biz:Call CreateInviteDiscussion(): discussionName:%s \n\n", Shown(name));
  // User ids are checked ids-only, and EntriesValid accepts a count of 0 with a null array. A
  // discussion can therefore be requested with a name and no members.
  Dispatch("CreateInviteDiscussion", listener,
           name != nullptr && EntriesValid(userIds, count, true), [&](KCloudClient& client) {
             client.CreateInviteDiscussion(name, userIds, count, listener);
           });
}

void InviteMemberToDiscussion(const char* discussionId, const CGroupRecord* userIds,
                              int32_t count, PublishAckListener* listener) {
  KV_CLOG_AS("InviteMemberToDiscussion",
             "CC-Biz:Call InviteMemberToDiscussion(): discussionId:%s \n\n", Shown(discussionId));
  // Same rule as creation: a non-null discussion id plus an id list that is either empty or has
  // every id fitting its field.
  Dispatch("InviteMemberToDiscussion", listener,
           discussionId != nullptr && EntriesValid(userIds, count, true),
           [&](KCloudClient& client) {
             client.InviteMemberToDiscussion(discussionId, userIds, count, listener);
           });
}

void QuitDiscussion(const char* discussionId, PublishAckListener* listener) {
  KV_CLOG_AS("QuitDiscussion", "CC-Biz:Call QuitDiscussion(): discussionId:%s\n\n",
             Shown(discussionId));
  Dispatch("QuitDiscussion", listener, discussionId != nullptr,
           [&](KCloudClient& client) { client.QuitDiscussion(discussionId, listener); });
}

void RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                PublishAckListener* listener) {
  KV_CLOG_AS("RemoveMemberFromDiscussion",
             "CC-Biz:Call RemoveMemberFromDiscussion(): discussionId:%s userId:%s\n\n",
             Shown(discussionId), Shown(userId));
  Dispatch("RemoveMemberFromDiscussion", listener, discussionId != nullptr && userId != nullptr,
           [&](KCloudClient& client) {
             client.RemoveMemberFromDiscussion(discussionId, userId, listener);
           });
}

// The synchronous form works on the message database through StoreCall instead of the client. It
// removes a single member by passing a one-element brace list.
int RemoveMemberFromDiscussionSync(const char* discussionId, const char* userId) {
  KV_CLOG_AS("RemoveMemberFromDiscussionSync",
             "CC-Biz:Call RemoveMemberFromDiscussionSync(): discussionId:%s userId:%s\n\n",
             Shown(discussionId), Shown(userId));
  return StoreCall("RemoveMemberFromDiscussionSync", discussionId != nullptr && userId != nullptr,
                   0, [&](CMessageDatabase& db) {
                     return AsInt(db.RemoveDiscussionMember(discussionId, {userId}));
                   });
}

void GetDiscussionInfo(const char* discussionId, int32_t category,
                       DiscussionInfoListener* listener) {
  KV_CLOG_AS("GetDiscussionInfo", "CC-Biz:Call GetDiscussionInfo(): discussionId:%s\n\n",
             Shown(discussionId));
  Dispatch("GetDiscussionInfo", listener, discussionId != nullptr, [&](KCloudClient& client) {
    client.GetDiscussionInfo(discussionId, category, listener);
  });
}

// The category argument is unnamed and ignored. record is an out-parameter and must be non-null,
// or the call is refused before the database is touched.
int GetDiscussionInfoSync(const char* discussionId, int32_t, CDiscussionRecord* record) {
  KV_CLOG_AS("GetDiscussionInfoSync", "CC-Biz:Call GetDiscussionInfoSync(): discussionId:%s\n\n",
             Shown(discussionId));
  return StoreCall("GetDiscussionInfoSync", discussionId != nullptr && record != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.GetDiscussionInfo(discussionId, record));
                   });
}

void RenameDiscussion(const char* discussionId, const char* name,
                      PublishAckListener* listener) {
  KV_CLOG_AS("RenameDiscussion",
             "CC-Biz:Call RenameDiscussion(): discussionId:%s discussionName:%s \n\n",
             Shown(discussionId), Shown(name));
  Dispatch("RenameDiscussion", listener, discussionId != nullptr && name != nullptr,
           [&](KCloudClient& client) { client.RenameDiscussion(discussionId, name, listener); });
}

// Despite its name, this writes the new name through the database's RenameDiscussion, not through
// the client as RenameDiscussion above does.
int UpdateConversationTitle(const char* discussionId, const char* name) {
  KV_CLOG_AS("UpdateConversationTitle",
             "CC-Biz:Call UpdateConversationTitle(): discussionId:%s discussionName:%s \n\n",
             Shown(discussionId), Shown(name));
  return StoreCall("UpdateConversationTitle", discussionId != nullptr && name != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.RenameDiscussion(discussionId, name));
                   });
}

void SetInviteStatus(const char* discussionId, int32_t status, PublishAckListener* listener) {
  KV_CLOG_AS("SetInviteStatus",
             "CC-Biz:Call SetInviteStatus(): discussionId:%s,inviteStatus:%d \n\n",
             Shown(discussionId), status);
  // The invite status value is forwarded without any range check; only the discussion id is
  // required.
  Dispatch("SetInviteStatus", listener, discussionId != nullptr,
           [&](KCloudClient& client) { client.SetInviteStatus(discussionId, status, listener); });
}

// --- Groups and chat rooms -----------------------------------------------------------------

void SyncGroups(const CGroupRecord* groups, int32_t count, PublishAckListener* listener) {
  KV_CLOG_AS("SyncGroups", "CC-Biz:Call SyncGroups(): count:%d\n", count);
  // Unlike the discussion calls, at least one group is required, even though EntriesValid alone
  // would accept 0. Each group is fully checked, name included.
  Dispatch("SyncGroups", listener, count >= 1 && EntriesValid(groups, count, false),
           [&](KCloudClient& client) { client.SyncGroups(groups, count, listener); });
}

void SyncGroupsBatch(const CGroupRecord* groups, int32_t count, const CGroupRecord* keep,
                     int32_t keepCount, PublishAckListener* listener) {
  KV_CLOG_AS("SyncGroupsBatch", "CC-Biz:Call SyncGroupsBatch(): count:%d of %d\n", count,
             keepCount);
  // groups must hold at least one fully valid entry. keep is checked ids-only and may be empty or
  // null with keepCount 0. The log prints count "of" keepCount in that order.
  Dispatch("SyncGroupsBatch", listener,
           count >= 1 && EntriesValid(groups, count, false) && EntriesValid(keep, keepCount, true),
           [&](KCloudClient& client) {
             client.SyncGroupsBatch(groups, count, keep, keepCount, listener);
           });
}

void JoinGroup(CGroupRecord group, int32_t count, PublishAckListener* listener) {
  KV_CLOG_AS("JoinGroup", "CC-Biz:Call JoinGroup(): gid:%s gname:%s\n", IdOf(group).c_str(),
             NameOf(group).c_str());
  // The group arrives by value and is fully checked. count only gates the call (it must be at
  // least 1) and is never passed to client.JoinGroup.
  Dispatch("JoinGroup", listener, count >= 1 && GroupEntryFits(group),
           [&](KCloudClient& client) { client.JoinGroup(group, listener); });
}

void QuitGroup(CGroupRecord group, int32_t count, PublishAckListener* listener) {
  KV_CLOG_AS("QuitGroup", "CC-Biz:Call QuitGroup(): gid:%s gname:%s\n", IdOf(group).c_str(),
             NameOf(group).c_str());
  // Same gate as JoinGroup: count only has to be 1 or more and is not forwarded.
  Dispatch("QuitGroup", listener, count >= 1 && GroupEntryFits(group),
           [&](KCloudClient& client) { client.QuitGroup(group, listener); });
}

void JoinChatRoom(const char* chatRoomId, int32_t category, int32_t messageCount,
                  PublishAckListener* listener) {
  KV_CLOG_AS("JoinChatRoom", "CC-Biz:Call JoinChatRoom(): targetId:%s messageCount:%d\n",
             Shown(chatRoomId), messageCount);
  // Only the room id is required; category and messageCount go to the client unchecked.
  Dispatch("JoinChatRoom", listener, chatRoomId != nullptr, [&](KCloudClient& client) {
    client.JoinChatRoom(chatRoomId, category, messageCount, listener);
  });
}

void QuitChatRoom(const char* chatRoomId, int32_t category, PublishAckListener* listener) {
  KV_CLOG_AS("QuitChatRoom", "CC-Biz:Call QuitChatRoom(): targetId:%s\n", Shown(chatRoomId));
  Dispatch("QuitChatRoom", listener, chatRoomId != nullptr,
           [&](KCloudClient& client) { client.QuitChatRoom(chatRoomId, category, listener); });
}

// --- Blacklist and push settings ---------------------------------------------------------------

void AddToBlacklist(const char* userId, PublishAckListener* listener) {
  KV_CLOG_AS("AddToBlacklist", "CC-Biz:Call addToBlacklist(): targetId:%s\n\n", Shown(userId));
  Dispatch("AddToBlacklist", listener, userId != nullptr,
           [&](KCloudClient& client) { client.AddToBlacklist(userId, listener); });
}

void RemoveFromBlacklist(const char* userId, PublishAckListener* listener) {
  KV_CLOG_AS("RemoveFromBlacklist", "CC-Biz:Call removeFromBlacklist(): targetId:%s\n\n",
             Shown(userId));
  Dispatch("RemoveFromBlacklist", listener, userId != nullptr,
           [&](KCloudClient& client) { client.RemoveFromBlacklist(userId, listener); });
}

void GetBlacklistStatus(const char* userId, BizAckListener* listener) {
  KV_CLOG_AS("GetBlacklistStatus", "CC-Biz:Call getBlacklistStatus(): targetId:%s\n\n",
             Shown(userId));
  // Here the code stands in the value, with status -1.
  DispatchWith(
      "GetBlacklistStatus", listener, userId != nullptr,
      [listener](int32_t code) { listener->OnAck(-1, code); },
      [&](KCloudClient& client) { client.GetBlacklistStatus(userId, listener); });
}

void GetBlacklist(BlacklistInfoListener* listener) {
  KV_CLOG_AS("GetBlacklist", "CC-Biz:Call getBlacklist()\n\n");
  // No argument to check, so the validity flag is always true.
  Dispatch("GetBlacklist", listener, true,
           [&](KCloudClient& client) { client.GetBlacklist(listener); });
}

void SetBlockPush(const char* targetId, int32_t category, bool block, BizAckListener* listener) {
  KV_CLOG_AS("SetBlockPush", "CC-Biz:Call SetBlockPush(): targetId:%s categoryId:%d block:%s\n\n",
             Shown(targetId), category, block ? "true" : "false");
  // A category outside 1 to 8 has no block operation: refused, nothing sent.
  Dispatch("SetBlockPush", listener, targetId != nullptr && IsCategory(category),
           [&](KCloudClient& client) { client.SetBlockPush(targetId, category, block, listener); });
}

void GetBlockPush(const char* targetId, int32_t category, BizAckListener* listener) {
  KV_CLOG_AS("GetBlockPush", "CC-Biz:Call GetBlockPush(): targetId:%s categoryId:%d\n\n",
             Shown(targetId), category);
  // This call does its own checks before Dispatch. The listener test comes first because every
  // later refusal path calls it.
  if (listener == nullptr) {
    KV_CLOG_AS("GetBlockPush", "listener is NULL\n");
    return;
  }
  // Unlike most calls here, an empty target id is refused as well as a null one. It is reported
  // through OnAck with kParameterInvalid as the first value.
  if (targetId == nullptr || targetId[0] == '\0') {
    listener->OnAck(ClientCode::kParameterInvalid, 0);
    return;
  }
  // The chat room answer is given before the IsCategory check and never reaches the client.
  if (category == Category::kChatRoom) {
    listener->OnAck(0, 0);  // chat rooms are never blocked: nothing to ask
    return;
  }
  // Only the category range is left to check, since targetId was handled above. For example,
  // category 9 is refused here, and kChatRoom never gets this far.
  Dispatch("GetBlockPush", listener, IsCategory(category),
           [&](KCloudClient& client) { client.GetBlockPush(targetId, category, listener); });
}

int GetBlockPushSync(const char* targetId, int32_t category, int32_t* flag) {
  KV_CLOG_AS("GetBlockPushSync", "CC-Biz:Call GetBlockPushStatus(): targetId:%s categoryId:%d\n\n",
             Shown(targetId), category);
  // The synchronous form checks only the two pointers. Unlike SetBlockPush and GetBlockPush, it
  // does not range-check the category before reading the database.
  return StoreCall("GetBlockPushSync", targetId != nullptr && flag != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.GetBlockPush(targetId, category, flag));
                   });
}

void AddPushSetting(const char* startTime, int32_t minutes, PublishAckListener* listener) {
  KV_CLOG_AS("AddPushSetting", "CC-Biz:Call AddPushSetting() startTime:%s min:%d\n\n",
             Shown(startTime), minutes);
  // For example, minutes 30 passes, while 0 and 1440 fail. The format of startTime is not checked
  // here.
  const bool valid =
      startTime != nullptr && minutes >= kMinQuietMinutes && minutes <= kMaxQuietMinutes;
  Dispatch("AddPushSetting", listener, valid,
           [&](KCloudClient& client) { client.AddPushSetting(startTime, minutes, listener); });
}

void RemovePushSetting(PublishAckListener* listener) {
  Dispatch("RemovePushSetting", listener, true,
           [&](KCloudClient& client) { client.RemovePushSetting(listener); });
}

void QueryPushSetting(PushSettingListener* listener) {
  Dispatch("QueryPushSetting", listener, true,
           [&](KCloudClient& client) { client.QueryPushSetting(listener); });
}

// --- Public services, users and user data ------------------------------------------------------

void SubscribeAccount(const char* accountId, int32_t category, bool subscribe,
                      PublishAckListener* listener) {
  KV_CLOG_AS("SubscribeAccount",
             "CC-Biz:Call SubscribeAccount(): targetId:%s categoryId:%d bool:%s\n\n",
             Shown(accountId), category, subscribe ? "true" : "false");
  // Only the two public-service categories pass; every other category is refused. The subscribe
  // flag is forwarded as given.
  const bool valid = accountId != nullptr && (category == Category::kPublicServiceMc ||
                                              category == Category::kPublicServiceMp);
  Dispatch("SubscribeAccount", listener, valid, [&](KCloudClient& client) {
    client.SubscribeAccount(accountId, category, subscribe, listener);
  });
}

int LoadAccountInfo(CAccountRecord** records, int32_t* count) {
  // Both out-pointers must be non-null. The records and count are filled by the database call.
  return StoreCall("LoadAccountInfo", records != nullptr && count != nullptr, 0,
                   [&](CMessageDatabase& db) { return AsInt(db.LoadAccountInfo(records, count)); });
}

void SearchAccount(const char* key, int32_t businessType, int32_t searchType,
                   AccountListener* listener) {
  // Only the key is required. businessType and searchType go to the client unchecked.
  Dispatch("SearchAccount", listener, key != nullptr, [&](KCloudClient& client) {
    client.SearchAccount(key, businessType, searchType, listener);
  });
}

void GetUserInfo(const char* userId, UserInfoListener* listener) {
  Dispatch("GetUserInfo", listener, userId != nullptr,
           [&](KCloudClient& client) { client.GetUserInfo(userId, listener); });
}

int GetUserInfoExSync(const char* userId, int32_t category, CUserRecord* record) {
  // Unlike GetBlockPushSync, this synchronous read does check the category range, so 0 or 9 is
  // refused along with null pointers.
  return StoreCall("GetUserInfoExSync",
                   userId != nullptr && IsCategory(category) && record != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.GetUserInfo(userId, category, record));
                   });
}

void SetUserData(const char* data, PublishAckListener* listener) {
  // A null text goes as the empty one.
  Dispatch("SetUserData", listener, true, [&](KCloudClient& client) {
    client.SetUserData(data != nullptr ? data : "", listener);
  });
}

void GetUserData(CreateDiscussionListener* listener) {
  Dispatch("GetUserData", listener, true,
           [&](KCloudClient& client) { client.GetUserData(listener); });
}

void UploadUserInfo(const char* name, const char* data, bool asUserInfo,
                    TokenListener* listener) {
  // Null name or data is replaced by the empty string, so this call has no argument that can make
  // it invalid.
  Dispatch("UploadUserInfo", listener, true, [&](KCloudClient& client) {
    client.UploadUserInfo(name != nullptr ? name : "", data != nullptr ? data : "", asUserInfo,
                          listener);
  });
}

// --- Read receipts -----------------------------------------------------------------------------

int SetReceiptStatus(const char* targetId, int32_t category, int64_t sentTime,
                     const char* pending) {
  return StoreCall("SetReceiptStatus", targetId != nullptr, 0, [&](CMessageDatabase& db) {
    // Receipts are recorded only while connected; offline nothing is kept.
    KCloudClient* client = GetClient();
    // The check runs inside the store callback. A missing client counts as offline, and the call
    // returns 0 without writing to the database.
    if (client == nullptr || !client->IsConnected()) return 0;
    return AsInt(db.SetReceiptStatus(targetId, category, sentTime, pending));
  });
}

int QueryReceiptStatus(CReceiptRecord** records, int32_t* count) {
  // Both out-pointers are required. The records and count come from the database call.
  return StoreCall("QueryReceiptStatus", records != nullptr && count != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.QueryReceiptStatus(records, count));
                   });
}

int UpdateMessageReceiptStatus(const char* targetId, int32_t category, int64_t sentTime) {
  // Unlike SetReceiptStatus, this update has no connection check and writes whenever targetId is
  // non-null.
  return StoreCall("UpdateMessageReceiptStatus", targetId != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.UpdateMessageReceiptStatus(targetId, category, sentTime));
                   });
}

}  // extern "C"
