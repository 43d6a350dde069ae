// The kit's receive routing: the application's delegate, the voice-call
// package, the dispatch notification, then for the last message of a batch
// either the new-message sound (foreground) or a local notification
// (background).
#include "KovoIMKit/CustomObjects/KVLocalNotification.h"
#include "KovoIMKit/CustomObjects/KVSystemSoundPlayer.h"
#include "KovoIMKit/KVGroupInfo.h"
#include "KovoIMKit/KVIM.h"
#include "KovoIMKit/KVIMGroupInfoDataSource.h"
#include "KovoIMKit/KVIMReceiveMessageDelegate.h"
#include "KovoIMKit/KVIMUserInfoDataSource.h"
#include "KovoIMKit/KVKitClientQueries.h"
#include "KovoIMKit/Utility/KVKitUtility.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/Utilities/KVContentClass.h"
#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"

namespace {

constexpr const char* kCustomerServiceName = "客服";

// Bit 0 of the content class's persistent flag: the store keeps it, so it
// counts as news worth a sound or a notification.
bool IsStored(const KVMessage& message) {
  return message.content && (message.content->contentClass().persistentFlag() & 1) != 0;
}

std::string TargetOf(const KVMessage& message) { return message.targetId.value_or(std::string()); }

}  // namespace

void KVIM::onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                      const std::shared_ptr<void>& /*object*/) {
  if (!message) return;
  // The user the message came for (this runs inside the library's hand-on
  // of it): nothing of it begins once that user's end has begun, whatever
  // the delegate's call or a look-up takes meanwhile.
  const UserMark mark = currentMark();
  if (!stands(mark)) return;
  const kovo::Json dispatchInfo = {{"left", left}};
  if (auto delegate = receiveMessageDelegate()) delegate->onKVIMReceiveMessage(message, left);

  KVIMClient& client = KVIMClient::sharedKVIMClient();
  if (!stands(mark)) return;
  const bool taken = KVVoIPCallPackage::shared()->takeMessage(message);
  if (taken && client.sdkRunningMode() == 0) {
    routeCallMessage(message, mark);
    return;
  }

  if (!stands(mark)) return;
  kovo::NotificationCenter::defaultCenter().post(kKVKitDispatchMessageNotification, message,
                                                 dispatchInfo);
  if (message->messageDirection == MessageDirection_SEND) return;
  if (left != 0 || !IsStored(*message)) return;

  if (client.sdkRunningMode() == 1) {
    if (!disableMessageAlertSound()) soundIfNotified(message, mark);
  } else if (!disableMessageNotificaiton()) {
    notifyIfNotified(message, mark);
  }
}

// A call message taken by the voice-call package while the app is in the
// background: the caller's name, when the application knows it, and the
// digest, whatever the quiet hours.
void KVIM::routeCallMessage(const std::shared_ptr<KVMessage>& message, const UserMark& mark) {
  std::optional<kovo::Json> userInfo = KVKitUtility::getNotificationUserInfoDictionary(*message);
  std::optional<std::string> digest = KVKitUtility::formatMessage(message->content);
  std::shared_ptr<KVIMUserInfoDataSource> source = userInfoDataSource();
  if (!digest || !source || !stands(mark)) return;
  std::weak_ptr<KVIM> weak = weak_from_this();
  source->getUserInfoWithUserId(
      TargetOf(*message),
      [weak, message, digest, userInfo, mark](const std::shared_ptr<KVUserInfo>& user) {
        std::shared_ptr<KVIM> self = weak.lock();
        if (self && user) self->notificationStep(message, user->name(), digest, userInfo, mark);
      });
}

void KVIM::soundIfNotified(const std::shared_ptr<KVMessage>& message, const UserMark& mark) {
  if (!stands(mark)) return;
  std::weak_ptr<KVIM> weak = weak_from_this();
  clientQueries()->getConversationNotificationStatus(
      message->conversationType, TargetOf(*message),
      [weak, message, mark](int32_t status) {
        std::shared_ptr<KVIM> self = weak.lock();
        if (!self || status != 1 || !self->stands(mark)) return;
        if (auto delegate = self->receiveMessageDelegate()) {
          if (delegate->onKVIMCustomAlertSound(message)) return;
        }
        // Discussion notices are quiet in the foreground.
        if (dynamic_cast<const KVDiscussionNotificationMessage*>(message->content.get())) return;
        if (self->stands(mark)) KVSystemSoundPlayer::defaultPlayer().playSoundByMessage(*message);
      },
      [](KVErrorCode) {});
}

void KVIM::notifyIfNotified(const std::shared_ptr<KVMessage>& message, const UserMark& mark) {
  if (message->conversationType == ConversationType_CHATROOM || !stands(mark)) return;
  std::optional<kovo::Json> userInfo = KVKitUtility::getNotificationUserInfoDictionary(*message);
  std::weak_ptr<KVIM> weak = weak_from_this();
  clientQueries()->getConversationNotificationStatus(
      message->conversationType, TargetOf(*message),
      [weak, message, userInfo, mark](int32_t status) {
        std::shared_ptr<KVIM> self = weak.lock();
        if (!self || status != 1 || !self->stands(mark)) return;
        self->presentWithSenderName(message, KVKitUtility::formatMessage(message->content), userInfo,
                                    mark);
      },
      [](KVErrorCode) {});
}

// Finds the name to show for the sender by conversation type, then
// presents; without a name nothing is presented, except for system
// messages.
void KVIM::presentWithSenderName(const std::shared_ptr<KVMessage>& message,
                                 const std::optional<std::string>& digest,
                                 const std::optional<kovo::Json>& userInfo,
                                 const UserMark& mark) {
  // No look-up is asked for once the user has ended.
  if (!stands(mark)) return;
  std::weak_ptr<KVIM> weak = weak_from_this();
  const std::string targetId = TargetOf(*message);
  auto step = [weak, message, digest, userInfo, mark](const std::optional<std::string>& name) {
    if (std::shared_ptr<KVIM> self = weak.lock()) {
      self->notificationStep(message, name, digest, userInfo, mark);
    }
  };
  switch (message->conversationType) {
    case ConversationType_GROUP: {
      std::shared_ptr<KVIMGroupInfoDataSource> source = groupInfoDataSource();
      if (!source) return;
      source->getGroupInfoWithGroupId(targetId, [step](const std::shared_ptr<KVGroupInfo>& group) {
        if (group && group->groupName) step(group->groupName);
      });
      return;
    }
    case ConversationType_DISCUSSION:
      clientQueries()->getDiscussion(
          targetId,
          [step](const std::shared_ptr<KVDiscussion>& discussion) {
            if (discussion && discussion->discussionName) step(discussion->discussionName);
          },
          [](KVErrorCode) {});
      return;
    case ConversationType_CUSTOMERSERVICE:
      step(std::string(kCustomerServiceName));
      return;
    case ConversationType_APPSERVICE:
    case ConversationType_PUBLICSERVICE: {
      auto profile = clientQueries()->getPublicServiceProfile(message->conversationType, targetId);
      if (profile && profile->name) step(profile->name);
      return;
    }
    case ConversationType_SYSTEM: {
      // A system message is shown even when its sender has no name.
      std::shared_ptr<KVIMUserInfoDataSource> source = userInfoDataSource();
      const bool asked = source && source->getUserInfoWithUserId(
                                       targetId, [step](const std::shared_ptr<KVUserInfo>& user) {
                                         step(user ? std::optional<std::string>(user->name())
                                                   : std::nullopt);
                                       });
      if (!asked) step(std::nullopt);
      return;
    }
    default: {
      std::shared_ptr<KVIMUserInfoDataSource> source = userInfoDataSource();
      if (!source) return;
      source->getUserInfoWithUserId(targetId, [step](const std::shared_ptr<KVUserInfo>& user) {
        if (user) step(user->name());
      });
      return;
    }
  }
}

void KVIM::notificationStep(const std::shared_ptr<KVMessage>& message,
                            const std::optional<std::string>& senderName,
                            const std::optional<std::string>& digest,
                            const std::optional<kovo::Json>& userInfo,
                            const UserMark& mark) {
  // The user it came for has ended while the name was looked up.
  if (!stands(mark)) return;
  if (auto delegate = receiveMessageDelegate()) {
    if (delegate->onKVIMCustomLocalNotification(message, senderName)) return;
  }
  // A content without a digest of its own is shown by its kind.
  std::string text = digest ? *digest
                            : message->content ? KVKitUtility::localizedDescription(*message->content)
                                               : std::string();
  // The name and the digest go in as they stand: neither is a format.
  if (senderName) text = *senderName + ":" + text;
  presentFor(mark, KVLocalNotification::notificationWith(text, userInfo));
}

void KVIM::presentLocalNotification(kovo::LocalNotification notification) {
  presentFor(currentMark(), std::move(notification));
}

void KVIM::presentFor(const UserMark& mark, kovo::LocalNotification notification) {
  // Checked on the main thread, as the notifier is called: none begins
  // once the user's end has begun. One under way then may finish; nothing
  // is held across the notifier's call, which may take long, sign out, or
  // wait for the end told on another thread.
  std::weak_ptr<KVIM> weak = weak_from_this();
  auto present = [weak, mark, notification = std::move(notification)] {
    std::shared_ptr<KVIM> self = weak.lock();
    if (!self || !self->stands(mark)) return;
    kovo::LocalNotifier::shared()->presentNow(notification);
  };
  if (kovo::RunLoop::isMainThread()) {
    present();
  } else {
    kovo::DispatchQueue::main().async(std::move(present));
  }
}
