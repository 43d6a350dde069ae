/*
 * Builds the argument records carried by the flat interface's asynchronous calls, copying what the
 * caller passed into values the record owns. Texts are copied and a null text becomes the empty
 * string; group entries are copied and sorted by id; file bytes are copied with a zero byte added;
 * listener pointers are kept as given. Some constructors also derive a value from the category and
 * flags: the topic and qos a message goes out on, the block-push operation, or the follow topic.
 */
#include "core/client/ArgumentRecords.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/client/ClientCodes.h"

namespace KovoCloud {

namespace {

// Null reads as the empty text: no record ever holds a null text.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The id field of a caller's entry, up to its NUL and never past the field.
std::string_view EntryId(const CGroupRecord& entry) {
  // strnlen stops at the field's size, so an id that fills the whole field with no NUL ends at the
  // field's last byte and is never read past it.
  return std::string_view(entry.id, strnlen(entry.id, sizeof entry.id));
}

// The ids keep the caller's order, unlike CGroupArgs, which sorts its entries.
std::vector<std::string> EntryIds(const CGroupRecord* entries, int32_t count) {
  std::vector<std::string> ids;
  // Null entries give an empty list, and so does a count of zero or less, because the loop then
  // never runs.
  if (entries == nullptr) return ids;
  for (int32_t i = 0; i < count; ++i) ids.emplace_back(EntryId(entries[i]));
  return ids;
}

}  // namespace

// Worked example: a group message with transferType 1 goes out on "pgMsgS" with qos 0, with 2 on
// "pgMsgN" with qos 1, and with any other value on "pgMsgP" with qos 1.
MessageRoute RouteForMessage(int32_t category, int32_t transferType) {
  const char* base;
  switch (category) {
    case Category::kDiscussion: base = "pdMsg"; break;
    case Category::kGroup: base = "pgMsg"; break;
    // Chat rooms and the two public service categories return a fixed route with qos 1 whatever
    // the transfer type.
    case Category::kChatRoom: return {"chatMsg", 1};
    case Category::kCustomerService: base = "pcMsg"; break;
    case Category::kPublicServiceMc: return {"pmcMsgN", 1};
    case Category::kPublicServiceMp: return {"pmpMsgN", 1};
    default: base = "ppMsg"; break;  // private, system and unknown categories
  }
  // Only transfer type 1 gets qos 0; every other value, including unknown ones, is sent with qos
  // 1.
  switch (transferType) {
    case 1: return {std::string(base) + "S", 0};
    case 2: return {std::string(base) + "N", 1};
    default: return {std::string(base) + "P", 1};
  }
}

CMessageArgs::CMessageArgs(const char* targetId, int32_t category, int32_t transferType,
                           const char* objectName, const char* content, const char* pushText,
                           const char* appData, int64_t messageId, int32_t typeFlags,
                           PublishAckListener* listener, const char* senderId)
    : targetId(Text(targetId)),
      category(category),
      objectName(Text(objectName)),
      content(Text(content)),
      pushText(Text(pushText)),
      appData(Text(appData)),
      messageId(messageId),
      typeFlags(typeFlags),
      listener(listener),
      senderId(Text(senderId)) {
  // The transfer type is used only to pick the route and is not kept in the record.
  MessageRoute route = RouteForMessage(category, transferType);
  topic = std::move(route.topic);
  qos = route.qos;
}

CGroupArgs::CGroupArgs(const CGroupRecord* entries, int32_t count, PublishAckListener* listener)
    : listener(listener) {
  // Null entries or a count of zero or less leave groups empty, and the sort below then does
  // nothing.
  if (entries != nullptr && count > 0) groups.assign(entries, entries + count);
  // The sort compares ids only up to their NUL or the field's end, as EntryId reads them.
  std::sort(groups.begin(), groups.end(), [](const CGroupRecord& a, const CGroupRecord& b) {
    return EntryId(a) < EntryId(b);
  });
}

CBlockPushArgs::CBlockPushArgs(const char* targetId, int32_t category, bool block,
                               BizAckListener* listener, bool set)
    : targetId(Text(targetId)), category(category), listener(listener) {
  // Categories 1 and 5 to 8 take the user operations and 2 to 4 take the others.
  bool userLike;
  switch (category) {
    case 1: case 5: case 6: case 7: case 8: userLike = true; break;
    case 2: case 3: case 4: userLike = false; break;
    // An unknown category returns before operation is assigned, so the record keeps the value its
    // declaration gives it.
    default: return;  // no operation for an unknown category
  }
  // Setting gives 0 to block and 1 to unblock for the user-like categories, and 2 and 3 for the
  // others. Worked example: category 3 with block false gives 2 + 1 = 3.
  if (set) {
    operation = (userLike ? 0 : 2) + (block ? 0 : 1);
  } else {
    // When not setting, the block argument is ignored: 4 for user-like categories, 5 otherwise.
    operation = userLike ? 4 : 5;
  }
}

CSendFileArgs::CSendFileArgs(std::string localPath, const char* targetId, int32_t category,
                             int32_t mediaType, const void* bytes, int64_t length,
                             ImageListener* listener, const char* senderId, int64_t messageId)
    : targetId(Text(targetId)),
      category(category),
      mediaType(mediaType),
      length(bytes != nullptr && length > 0 ? length : 0),
      localPath(std::move(localPath)),
      listener(listener),
      senderId(Text(senderId)),
      messageId(messageId) {
  // This uses the member this->length, which is already zero unless bytes was non-null and length
  // positive, and not the parameter of the same name.
  const auto* first = static_cast<const uint8_t*>(bytes);
  if (this->length > 0) data.assign(first, first + this->length);
  // The zero byte is always appended, so data ends in a NUL after the copied bytes; with no bytes
  // it holds that single zero.
  data.push_back(0);
}

CDownFileArgs::CDownFileArgs(std::string localPath, const char* targetId, int32_t category,
                             int32_t mediaType, const char* url, ImageListener* listener)
    : targetId(Text(targetId)),
      category(category),
      mediaType(mediaType),
      url(Text(url)),
      localPath(std::move(localPath)),
      listener(listener) {}

CQuitDiscussionArgs::CQuitDiscussionArgs(const char* discussionId, PublishAckListener* listener)
    : discussionId(Text(discussionId)), listener(listener) {}

CRenameDiscussionArgs::CRenameDiscussionArgs(const char* discussionId, const char* name,
                                             PublishAckListener* listener)
    : discussionId(Text(discussionId)), name(Text(name)), listener(listener) {}

CRemoveMemberDiscussionArgs::CRemoveMemberDiscussionArgs(const char* discussionId,
                                                         const char* userId,
                                                         PublishAckListener* listener)
    : discussionId(Text(discussionId)), userId(Text(userId)), listener(listener) {}

CInviteStatusDiscussionArgs::CInviteStatusDiscussionArgs(const char* discussionId,
                                                         int32_t status,
                                                         PublishAckListener* listener)
    : discussionId(Text(discussionId)), status(status), listener(listener) {}

CBlacklistArgs::CBlacklistArgs(const char* userId, PublishAckListener* listener)
    : userId(Text(userId)), listener(listener) {}

CBlacklistArgsEx::CBlacklistArgsEx(const char* userId, BizAckListener* listener)
    : userId(Text(userId)), listener(listener) {}

// Every user entry becomes an id string, so the record keeps no pointer into the caller's array.
CInviteMemberDiscussionArgs::CInviteMemberDiscussionArgs(const char* discussionId,
                                                         const CGroupRecord* users, int32_t count,
                                                         PublishAckListener* listener)
    : discussionId(Text(discussionId)), userIds(EntryIds(users, count)), listener(listener) {}

CCreateInviteDiscussionArgs::CCreateInviteDiscussionArgs(const char* name,
                                                         const CGroupRecord* users, int32_t count,
                                                         CreateDiscussionListener* listener)
    : name(Text(name)), userIds(EntryIds(users, count)), listener(listener) {}

CChatRoomArgs::CChatRoomArgs(const char* chatRoomId, int32_t category, int32_t messageCount,
                             PublishAckListener* listener)
    : chatRoomId(Text(chatRoomId)),
      category(category),
      messageCount(messageCount),
      listener(listener) {}

CChatMessageArgs::CChatMessageArgs(const char* chatRoomId, int64_t syncTime, int32_t count)
    : syncTime(syncTime), chatRoomId(Text(chatRoomId)), count(count) {}

CAddPushSettingArgs::CAddPushSettingArgs(const char* startTime, int32_t minutes,
                                         PublishAckListener* listener)
    : startTime(Text(startTime)), minutes(minutes), listener(listener) {}

// The user id arrives as a std::string and is moved in, so unlike the texts around it there is no
// null case to handle.
CHistoryArgs::CHistoryArgs(const char* targetId, int32_t category, int64_t recordTime,
                           int32_t rowCount, std::string userId, HistoryMessageListener* listener)
    : targetId(Text(targetId)),
      category(category),
      recordTime(recordTime),
      rowCount(rowCount),
      userId(std::move(userId)),
      listener(listener) {}

CSubscribeArgs::CSubscribeArgs(const char* accountId, int32_t category, bool subscribe,
                               PublishAckListener* listener)
    : accountId(Text(accountId)), category(category), subscribe(subscribe), listener(listener) {
  // Only the two public service categories get a follow or unfollow topic; for any other category
  // the topic keeps the value its declaration gives it.
  if (category == Category::kPublicServiceMc) {
    topic = subscribe ? "mcFollow" : "mcUnFollow";
  } else if (category == Category::kPublicServiceMp) {
    topic = subscribe ? "mpFollow" : "mpUnFollow";
  }
}

CSearchAccountArgs::CSearchAccountArgs(const char* key, int32_t businessType, int32_t searchType,
                                       AccountListener* listener)
    : key(Text(key)), businessType(businessType), searchType(searchType), listener(listener) {}

CAddRelationArgs::CAddRelationArgs(const char* targetId, int32_t category)
    : targetId(Text(targetId)), category(category) {}

CUploadUserDataArgs::CUploadUserDataArgs(const char* data, PublishAckListener* listener)
    : data(Text(data)), listener(listener) {}

// upload is stored as given; this constructor does not use it to choose anything.
CUploadUserInfoArgs::CUploadUserInfoArgs(const char* name, const char* data, bool upload,
                                         TokenListener* listener)
    : name(Text(name)), data(Text(data)), upload(upload), listener(listener) {}

}  // namespace KovoCloud
