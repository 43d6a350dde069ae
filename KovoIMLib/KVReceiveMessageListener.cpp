#include "KovoIMLib/KVReceiveMessageListener.h"

#include <typeinfo>

#include "KovoIMLib/KVDiscussionInfoListener.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVIMClientReceiveMessageDelegate.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVOwnStore.h"
#include "KovoIMLib/KVRealTimeLocationReceiveMessageDelegate.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

const char* const kKVSetMessageHasReadNotification = "kKVSetMessageHasReadNotification";
const char* const kKVNeedReloadDiscussionListNotification = "kKVNeedReloadDiscussionListNotification";

namespace {

// The discussion's server data is refreshed, and the local row (in the
// store of `userId`, whom the notification came for) follows the
// notification at once without waiting for the answer.
void FollowDiscussionNotification(const std::string& targetId,
                                  const KVDiscussionNotificationMessage& notification,
                                  const std::optional<std::string>& userId) {
  RefreshDiscussionInfo(
      targetId, userId,
      [targetId](const std::shared_ptr<KVDiscussion>& discussion) {
        KV_LOG("update discusion %s info success", targetId.c_str());
        kovo::NotificationCenter::defaultCenter().post(kKVNeedReloadDiscussionListNotification,
                                                       discussion);
      },
      [targetId](KVErrorCode code) {
        KV_LOG("update discusion  %s info fail code = %d", targetId.c_str(), code);
      });
  const std::string extension = notification.extension.value_or(std::string());
  if (notification.type == 4) {
    KVInStoreOf(userId, [&] {
      return RemoveMemberFromDiscussionSync(targetId.c_str(), extension.c_str());
    });
  } else if (notification.type == 3) {
    KVInStoreOf(userId,
                [&] { return UpdateConversationTitle(targetId.c_str(), extension.c_str()); });
  }
}

// The message of a record, its content logged by its kind and length only.
std::shared_ptr<KVMessage> MessageOf(const KovoCloud::CMessageRecord& record) {
  std::shared_ptr<KVMessage> message = KVMessageFromRecord(record);
  if (record.content.GetData() != nullptr) {
    KV_LOG("|||||----> received message(%s) with content: <%d bytes>",
           message->objectName.value_or("(null)").c_str(), record.content.GetLength());
  }
  return message;
}

}  // namespace

void KVReceiveMessageListener::OnReceivedFor(const char* userId,
                                             const KovoCloud::CMessageRecord* record,
                                             int32_t left) {
  if (record == nullptr) return;
  // Whoever acts on the message acts as the user it came for, and only
  // while that user is the one the application was told is signed in.
  KVIMClient::sharedKVIMClient().handOnAs(userId != nullptr ? userId : "", MessageOf(*record), left);
}

void KVReceiveMessageListener::OnReceived(const KovoCloud::CMessageRecord* record, int32_t left) {
  if (record == nullptr) return;
  receive(MessageOf(*record), left, std::nullopt);
}

void KVReceiveMessageListener::receive(const std::shared_ptr<KVMessage>& message, int32_t left,
                                       const std::optional<std::string>& userId) {
  // What is done for the message on this thread, the receive delegate's
  // calls included, acts in the store of, and as, the user it came for:
  // once another user's login has begun (from the delegate's call, say),
  // their store is neither read nor changed, and nothing is asked as them.
  KVInStoreOf(userId, [&] { receiveInScope(message, left, userId); });
}

void KVReceiveMessageListener::receiveInScope(const std::shared_ptr<KVMessage>& message,
                                              int32_t left,
                                              const std::optional<std::string>& userId) {
  KVIMClient& client = KVIMClient::sharedKVIMClient();

  if (message->content && KVIsExactly<KVDiscussionNotificationMessage>(*message->content)) {
    auto notification =
        std::static_pointer_cast<KVDiscussionNotificationMessage>(message->content);
    const std::string targetId = message->targetId.value_or(std::string());
    client.discussionQueue().async([targetId, notification, userId] {
      FollowDiscussionNotification(targetId, *notification, userId);
    });
  }

  if (auto watch = client.watchKitStatusDelegate()) watch->notifyWatchKitReceivedMessage(message);

  if (auto interceptor = messageInterceptor()) {
    if (interceptor->onReceived(message)) return;
  }

  if (auto receipt = std::dynamic_pointer_cast<KVHasReadNotificationMessage>(message->content)) {
    if (client.getConversationMessageReceiptStatus(message->conversationType)) {
      const std::string targetId = message->targetId.value_or(std::string());
      UpdateMessageReceiptStatus(targetId.c_str(), static_cast<int32_t>(message->conversationType),
                                 receipt->lastMessageSendTime);
      kovo::NotificationCenter::defaultCenter().post(
          kKVSetMessageHasReadNotification, nullptr,
          kovo::Json{{"cType", message->conversationType},
                     {"messageTime", receipt->lastMessageSendTime},
                     {"tId", targetId}});
    }
  }

  deliver(message, left);
}

void KVReceiveMessageListener::deliver(const std::shared_ptr<KVMessage>& message,
                                       int32_t left) const {
  std::shared_ptr<KVIMClientReceiveMessageDelegate> delegate;
  std::shared_ptr<void> object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate = receiveDelegate_.lock();
    object = userObject_.lock();
  }
  if (delegate) delegate->onReceived(message, left, object);
}

void KVReceiveMessageListener::setReceiveDelegate(
    std::weak_ptr<KVIMClientReceiveMessageDelegate> delegate, std::weak_ptr<void> userObject) {
  std::lock_guard<std::mutex> lock(mutex_);
  receiveDelegate_ = std::move(delegate);
  userObject_ = std::move(userObject);
}

bool KVReceiveMessageListener::hasReceiveDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !receiveDelegate_.expired();
}

void KVReceiveMessageListener::setMessageInterceptor(
    std::shared_ptr<KVRealTimeLocationReceiveMessageDelegate> interceptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  messageInterceptor_ = std::move(interceptor);
}

std::shared_ptr<KVRealTimeLocationReceiveMessageDelegate>
KVReceiveMessageListener::messageInterceptor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messageInterceptor_;
}

void DeliverReceivedMessage(KVReceiveMessageListener& listener, std::shared_ptr<KVMessage> message,
                            bool save, const std::optional<std::string>& storeUser) {
  if (!message) return;
  // The delegate's calls for it act as its user, as for a received one.
  KVInStoreOf(storeUser, [&] {
    if (save) {
      message = KVIMClient::sharedKVIMClient().insertMessage(
          message->conversationType, message->targetId.value_or(std::string()),
          message->senderUserId, message->sentStatus, message->content);
    }
    listener.deliver(message, 0);
  });
}
