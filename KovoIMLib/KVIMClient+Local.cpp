// Operations on the local store: each acts only in the store of the user
// the library names (KVInNamedUsersStore), never in another user's that a
// connect for them has opened before their sign-in is told here.
#include <memory>
#include <string>
#include <vector>

#include "KovoIMLib/KVContentEncoding.h"
#include "KovoIMLib/KVFixedRecords.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVConversation.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVOwnStore.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "KovoIMLib/KVUserInfoOutputListener.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "KovoIMLib/Utilities/KVJSONConverter.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

// The method name is joined to the fixed text by string-literal pasting, so it must be a literal:
// KV_LOG_ENTRY("getTotalUnreadCount") logs "-[KVIMClient getTotalUnreadCount]".
#define KV_LOG_ENTRY(method) KV_LOG("%s", "-[KVIMClient " method "]")

// Narrows the 64-bit conversation type to the int32 category the core takes, so type 1 stays 1,
// while a value above INT32_MAX does not survive unchanged.
int32_t Category(uint64_t conversationType) { return static_cast<int32_t>(conversationType); }

// Builds one conversation from a store record. Title, type, pin flag, unread count and draft come
// from the conversation row; sender, both statuses, message id, times, object name and content
// come from the embedded last message.
std::shared_ptr<KVConversation> ConversationFromRecord(const KovoCloud::CConversationRecord& record) {
  auto conversation = std::make_shared<KVConversation>();
  const KovoCloud::CMessageRecord& last = record.lastMessage;
  conversation->targetId = KVStringFromBuffer(record.targetId);
  conversation->conversationTitle = KVStringFromBuffer(record.title);
  conversation->conversationType = static_cast<uint64_t>(record.categoryId);
  conversation->isTop = record.isTop != 0;
  conversation->unreadMessageCount = record.unreadCount;
  conversation->draft = KVStringFromBuffer(record.draft);
  conversation->senderUserId = KVStringFromBuffer(last.senderUserId);
  conversation->receivedStatus = static_cast<uint64_t>(static_cast<int64_t>(last.readStatus));
  conversation->sentStatus = static_cast<uint64_t>(static_cast<int64_t>(last.sentStatus));
  conversation->lastestMessageId = last.messageId;
  conversation->receivedTime = last.receivedTime;
  conversation->sentTime = last.sentTime;
  conversation->objectName = KVStringFromBuffer(last.objectName);
  // Only when the last message's content converts to a string are jsonDict and lastestMessage
  // filled; otherwise both keep their defaults. The same JSON text is parsed into the dictionary
  // and passed as raw bytes to the mapper, which picks the content class by objectName.
  if (std::optional<std::string> content = KVStringFromBuffer(last.content)) {
    conversation->jsonDict = KVJSONConverter::dictionaryWithJSONString(content);
    conversation->lastestMessage = KVMessageMapper::sharedMapper().messageContentWithTypeIdentifier(
        conversation->objectName, std::vector<uint8_t>(content->begin(), content->end()));
  }
  return conversation;
}

}  // namespace

// Forwards to KVStringFromBuffer unchanged, so it gives the same result for an empty or unreadable
// buffer.
std::optional<std::string> KVIMClient::convertDataBuffer(const KovoCloud::CDataBuffer& buffer) {
  return KVStringFromBuffer(buffer);
}

// --- Conversations ------------------------------------------------------------------

std::optional<KVIMClient::ConversationList> KVIMClient::getConversationList(
    const std::vector<uint64_t>& conversationTypes) {
  // Gives nullopt only for bad input: an empty type list, or one that KVCategoryList rejects for
  // holding more than kKVMaxListEntries types.
  KV_LOG_ENTRY("getConversationList:");
  if (conversationTypes.empty()) {
    KV_LOG("param conversationTypeList is empty");
    return std::nullopt;
  }
  std::optional<std::vector<int32_t>> categories = KVCategoryList(conversationTypes);
  if (!categories) {
    KV_LOG("param conversationTypeList holds more than %zu types", kKVMaxListEntries);
    return std::nullopt;
  }
  // They start as null and 0, so a store call that fails or fills nothing yields an empty list,
  // not nullopt. The store call's own result is never checked.
  KovoCloud::CConversationRecord* records = nullptr;
  int32_t count = 0;
  KVInNamedUsersStore(*this, [&] {
    return GetConversationListEx(categories->data(), static_cast<int32_t>(categories->size()),
                                 &records, &count);
  });
  ConversationList list;
  // The null check keeps a nonzero count with no array from being read.
  for (int32_t i = 0; i < count && records != nullptr; ++i) {
    list.push_back(ConversationFromRecord(records[i]));
  }
  // The array the core fills belongs to this caller and is freed only after every record is
  // converted; delete[] on a null pointer does nothing.
  delete[] records;
  return list;
}

std::shared_ptr<KVConversation> KVIMClient::getConversation(uint64_t conversationType,
                                                            const std::string& targetId) {
  KV_LOG_ENTRY("getConversation:targetId:");
  // Both an empty targetId and a failed store lookup give nullptr, so callers cannot tell them
  // apart.
  if (targetId.empty()) return nullptr;
  KovoCloud::CConversationRecord record;
  if (!KVInNamedUsersStore(*this, [&] {
        return GetConversationEx(targetId.c_str(), Category(conversationType), &record);
      })) {
    return nullptr;
  }
  return ConversationFromRecord(record);
}

// A nonzero store result counts as success; an empty targetId fails without touching the store.
bool KVIMClient::removeConversation(uint64_t conversationType, const std::string& targetId) {
  KV_LOG_ENTRY("removeConversation:targetId:");
  if (targetId.empty()) return false;
  return KVInNamedUsersStore(*this, [&] {
           return RemoveConversation(targetId.c_str(), Category(conversationType));
         }) != 0;
}

bool KVIMClient::setConversationToTop(uint64_t conversationType, const std::string& targetId,
                                      bool isTop) {
  KV_LOG_ENTRY("setConversationToTop:targetId:isTop:");
  if (targetId.empty()) return false;
  return KVInNamedUsersStore(*this, [&] {
           return SetIsTop(targetId.c_str(), Category(conversationType), isTop);
         }) != 0;
}

// The store's total is returned as is, with no range check.
int32_t KVIMClient::getTotalUnreadCount() {
  KV_LOG_ENTRY("getTotalUnreadCount");
  return KVInNamedUsersStore(*this, [] { return GetTotalUnreadCount(); });
}

int32_t KVIMClient::getUnreadCount(uint64_t conversationType, const std::string& targetId) {
  KV_LOG_ENTRY("getUnreadCount:targetId:");
  // An empty targetId gives 0, the same answer as a conversation with nothing unread.
  if (targetId.empty()) return 0;
  return KVInNamedUsersStore(
      *this, [&] { return GetUnreadCount(targetId.c_str(), Category(conversationType)); });
}

int32_t KVIMClient::getUnreadCount(const std::vector<uint64_t>& conversationTypes) {
  KV_LOG_ENTRY("getUnreadCount:");
  // The category list is built before the empty check, but an empty input still returns 0 whatever
  // KVCategoryList gives for it.
  std::optional<std::vector<int32_t>> categories = KVCategoryList(conversationTypes);
  if (conversationTypes.empty() || !categories) return 0;
  return KVInNamedUsersStore(*this, [&] {
    return GetCateUnreadCount(categories->data(), static_cast<int32_t>(categories->size()));
  });
}

bool KVIMClient::clearConversations(const std::vector<uint64_t>& conversationTypes) {
  KV_LOG_ENTRY("clearConversations:");
  std::optional<std::vector<int32_t>> categories = KVCategoryList(conversationTypes);
  // An empty list, or one too long for KVCategoryList, fails before the store is touched or the
  // watch is told.
  if (conversationTypes.empty() || !categories) return false;
  const bool result = KVInNamedUsersStore(*this, [&] {
                        return ClearConversations(categories->data(),
                                                  static_cast<int32_t>(categories->size()));
                      }) != 0;
  // The watch delegate is told even when the store reports failure; it gets the original 64-bit
  // types, not the narrowed categories.
  if (auto watch = watchKitStatusDelegate()) watch->notifyWatchKitClearConversations(conversationTypes);
  return result;
}

// --- Messages ------------------------------------------------------------------------

std::optional<KVIMClient::MessageList> KVIMClient::getLatestMessages(uint64_t conversationType,
                                                                    const std::string& targetId,
                                                                    int32_t count) {
  KV_LOG_ENTRY("getLatestMessages:targetId:count:");
  // Checks its own arguments before delegating, then passes -1, the only negative id
  // getHistoryMessages accepts, as the oldest message id.
  if (targetId.empty() || count <= 0) return std::nullopt;
  return getHistoryMessages(conversationType, targetId, -1, count);
}

std::optional<KVIMClient::MessageList> KVIMClient::getHistoryMessages(uint64_t conversationType,
                                                                     const std::string& targetId,
                                                                     int64_t oldestMessageId,
                                                                     int32_t count) {
  KV_LOG_ENTRY("getHistoryMessages:targetId:oldestMessageId:count:");
  // Ids below -1 are rejected. -1 and any nonnegative id go to the core unchanged, along with an
  // empty string as the third argument.
  if (targetId.empty() || count <= 0 || oldestMessageId < -1) return std::nullopt;
  KovoCloud::CMessageRecord* records = nullptr;
  int32_t found = 0;
  KVInNamedUsersStore(*this, [&] {
    return GetHistoryMessagesEx(targetId.c_str(), Category(conversationType), "", oldestMessageId,
                                count, &records, &found);
  });
  MessageList messages;
  for (int32_t i = 0; i < found && records != nullptr; ++i) {
    // Records that KVHistoryMessageFromRecord turns into null are dropped, so the list can be
    // shorter than found.
    if (std::shared_ptr<KVMessage> message = KVHistoryMessageFromRecord(records[i])) {
      messages.push_back(std::move(message));
    }
  }
  delete[] records;
  return messages;
}

std::shared_ptr<KVMessage> KVIMClient::insertMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::optional<std::string>& senderUserId, uint64_t sendStatus,
    const std::shared_ptr<KVMessageContent>& content) {
  // The message starts with direction SEND and id 0; the id changes only if the content is
  // persisted below.
  auto message = std::make_shared<KVMessage>(conversationType, targetId, MessageDirection_SEND, 0,
                                             content);
  // The user named as the call began: the sender by default, and whose
  // store it goes into, whoever is named by the time it is saved.
  const std::optional<std::string> named = KVNamedUserId(*this);
  // An explicit sender wins. With no sender and named user "u1", the sender becomes "u1". With
  // neither, it stays empty and SaveMessage receives nullptr.
  message->senderUserId = senderUserId ? senderUserId : named;
  message->sentStatus = sendStatus;
  // With no content, the message is returned unsaved, with no objectName and id 0.
  if (!content) return message;

  KVEncodedContent encoded = KVEncodeContent(*content);
  message->objectName = encoded.objectName;
  // Only content whose encoded persistentFlag has kKVPersistBit set is written. Other content is
  // returned with objectName set but id 0, so a caller cannot tell it from a failed save by the id
  // alone.
  if ((encoded.persistentFlag & kKVPersistBit) != 0) {
    message->messageId = KVInStoreOf(named, [&] {
      return SaveMessage(targetId.c_str(), Category(conversationType), encoded.objectName.c_str(),
                         message->senderUserId ? message->senderUserId->c_str() : nullptr,
                         encoded.payload ? encoded.payload->c_str() : nullptr, "", "");
    });
  }
  return message;
}

bool KVIMClient::deleteMessages(const std::vector<int64_t>& messageIds) {
  KV_LOG_ENTRY("deleteMessages:");
  // An empty id list fails at once. Otherwise, as with clearing conversations, the watch is told
  // whatever the store returns.
  if (messageIds.empty()) return false;
  const bool result = KVInNamedUsersStore(*this, [&] {
                        // The store receives a pointer to the ids and their count narrowed to
                        // int32.
                        return DeleteMessage(messageIds.data(),
                                             static_cast<int32_t>(messageIds.size()));
                      }) != 0;
  if (auto watch = watchKitStatusDelegate()) watch->notifyWatchKitDeleteMessages(messageIds);
  return result;
}

bool KVIMClient::clearMessages(uint64_t conversationType, const std::string& targetId) {
  KV_LOG_ENTRY("clearMessages:targetId:");
  if (targetId.empty()) return false;
  const bool result = KVInNamedUsersStore(*this, [&] {
                        return ClearMessages(targetId.c_str(), Category(conversationType));
                      }) != 0;
  // The in-app notification is posted only when the store clear succeeds, carrying the int32
  // category and targetId; the watch below is told either way.
  if (result) {
    kovo::NotificationCenter::defaultCenter().post(
        "KNotificationclearTheConversationMessages", nullptr,
        kovo::Json{{"conversationType", Category(conversationType)}, {"targetId", targetId}});
  }
  if (auto watch = watchKitStatusDelegate()) watch->notifyWatchKitClearMessages(conversationType, targetId);
  return result;
}

bool KVIMClient::clearMessagesUnreadStatus(uint64_t conversationType, const std::string& targetId) {
  KV_LOG_ENTRY("clearMessagesUnreadStatus:targetId:");
  if (targetId.empty()) return false;
  const bool result = KVInNamedUsersStore(*this, [&] {
                        return ClearUnread(targetId.c_str(), Category(conversationType));
                      }) != 0;
  // The watch is told even when the store reports failure.
  if (auto watch = watchKitStatusDelegate()) {
    watch->notifyWatchKitClearUnReadStatus(conversationType, targetId);
  }
  return result;
}

bool KVIMClient::setMessageExtra(int64_t messageId, const std::optional<std::string>& value) {
  KV_LOG_ENTRY("setMessageExtra:value:");
  // Rejects ids of 0 or below and an absent or empty value, so this method cannot reset an extra
  // to empty.
  if (messageId <= 0 || !value || value->empty()) return false;
  return KVInNamedUsersStore(*this, [&] { return SetTextMessageExtra(messageId, value->c_str()); }) !=
         0;
}

bool KVIMClient::setMessageReceivedStatus(int64_t messageId, uint64_t receivedStatus) {
  KV_LOG_ENTRY("setMessageReceivedStatus:receivedStatus:");
  // Applies the same positive-id rule as setMessageExtra. The status is narrowed to int32 before
  // it reaches the store.
  if (messageId <= 0) return false;
  return KVInNamedUsersStore(*this, [&] {
           return SetReadStatus(messageId, static_cast<int32_t>(receivedStatus));
         }) != 0;
}

bool KVIMClient::setMessageSentStatus(int64_t messageId, uint64_t sentStatus) {
  // Has the same positive-id rule as the method above but writes no entry log.
  if (messageId <= 0) return false;
  return KVInNamedUsersStore(
             *this, [&] { return SetSendStatus(messageId, static_cast<int32_t>(sentStatus)); }) != 0;
}

int64_t KVIMClient::getMessageSendTime(int64_t messageId) {
  // No id check here: any id, even 0 or a negative one, goes straight to the store, and its result
  // is returned as is.
  return KVInNamedUsersStore(*this, [&] { return GetSendTimeByMsgId(messageId); });
}

// --- Drafts -----------------------------------------------------------------------------

std::optional<std::string> KVIMClient::getTextMessageDraft(uint64_t conversationType,
                                                           const std::string& targetId) {
  KV_LOG_ENTRY("getTextMessageDraft:targetId:");
  if (targetId.empty()) return std::nullopt;
  KovoCloud::CDataBuffer draft;
  // The store call's result is ignored, and the buffer is converted whether or not it was filled.
  KVInNamedUsersStore(*this, [&] {
    return GetTextMessageDraft(targetId.c_str(), Category(conversationType), &draft);
  });
  std::optional<std::string> text = KVStringFromBuffer(draft);
  // An empty draft and a missing draft both come back as nullopt.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

bool KVIMClient::saveTextMessageDraft(uint64_t conversationType, const std::string& targetId,
                                      const std::optional<std::string>& content) {
  KV_LOG_ENTRY("saveTextMessageDraft:targetId:content:");
  if (targetId.empty()) return false;
  // An absent content saves "", which is the same write clearTextMessageDraft makes.
  return KVInNamedUsersStore(*this, [&] {
           return SetTextMessageDraft(targetId.c_str(), Category(conversationType),
                                      content ? content->c_str() : "");
         }) != 0;
}

bool KVIMClient::clearTextMessageDraft(uint64_t conversationType, const std::string& targetId) {
  KV_LOG_ENTRY("clearTextMessageDraft:targetId:");
  if (targetId.empty()) return false;
  // Clearing writes an empty draft rather than removing the row; getTextMessageDraft then reports
  // nullopt.
  return KVInNamedUsersStore(*this, [&] {
           return SetTextMessageDraft(targetId.c_str(), Category(conversationType), "");
         }) != 0;
}

// --- Users ---------------------------------------------------------------------------------

void KVIMClient::getUserInfo(const std::string& userId,
                             std::function<void(const std::shared_ptr<KVUserInfo>& user)> success,
                             ErrorBlock error) {
  // An empty userId returns without calling success or error.
  if (userId.empty()) return;
  // Both callbacks are moved into a one-shot listener that the core calls later. This lambda
  // returns nothing, and no result reaches the caller here.
  KVInNamedUsersStore(*this, [&] {
    GetUserInfo(userId.c_str(),
                KVMakeOneShot<KVUserInfoOutputListener>(std::move(success), std::move(error)));
  });
}
