// Server-side settings and services.
#include <algorithm>
#include <string>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVHandShakeMessage.h"
#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVSuspendMessage.h"
#include "KovoIMLib/KVMessage/KVUserData.h"
#include "KovoIMLib/KVNaviDataInfo.h"
#include "KovoIMLib/KVNaviDataManager.h"
#include "KovoIMLib/KVOwnStore.h"
#include "KovoIMLib/KVPublishAckAdapter.h"
#include "KovoIMLib/KVSettingsListeners.h"
#include "KovoIMLib/Utilities/KVAMRDataConverter.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Log.h"

namespace {

// Nothing stored under a conversation's notification block.
constexpr int32_t kNoStoredValue = -100;

// Narrows the 64-bit conversation type to the 32-bit category that every core call in this file
// takes; each method here converts through this one helper.
int32_t Category(uint64_t conversationType) { return static_cast<int32_t>(conversationType); }

}  // namespace

// --- Notification status ---------------------------------------------------------

void KVIMClient::getConversationNotificationStatus(uint64_t conversationType,
                                                   const std::string& targetId,
                                                   StatusBlock success, ErrorBlock error) {
  KV_LOG("%s", "-[KVIMClient getConversationNotificationStatus:targetId:success:error:]");
  // An empty targetId returns at once, so neither the success block nor the error block is ever
  // called for it.
  if (targetId.empty()) return;
  // One listener serves both paths below. It is answered either straight from the store or by the
  // server, never by both.
  auto* adapter = KVMakeOneShot<KVStatusAckListener>(std::move(success), std::move(error));
  // The store read and the server's answer both the named user's.
  const std::optional<std::string> user = KVNamedUserId(*this);
  // The sentinel marks "nothing stored". If the synchronous store read leaves it untouched, the
  // status has to come from the server.
  int32_t value = kNoStoredValue;
  // The read runs in the named user's store, not whichever store is open. Another user's stored
  // setting therefore cannot answer this call.
  KVInStoreOf(user, [&] {
    return GetBlockPushSync(targetId.c_str(), Category(conversationType), &value);
  });
  // Example: if the store holds 1, value becomes 1 and the listener is answered below. If nothing
  // is stored, value stays -100 and the server is asked.
  if (value == kNoStoredValue) {
    // The asynchronous server query gets the same adapter, so the blocks fire once, when the
    // server answers.
    KVInStoreOf(user, [&] { GetBlockPush(targetId.c_str(), Category(conversationType), adapter); });
  } else {
    // Answers the one-shot listener from the stored value with no server round trip, so success
    // runs on the calling thread.
    adapter->OnAck(0, value);
  }
}

void KVIMClient::setConversationNotificationStatus(uint64_t conversationType,
                                                   const std::string& targetId, bool isBlocked,
                                                   StatusBlock success, ErrorBlock error) {
  KV_LOG("%s",
         "-[KVIMClient setConversationNotificationStatus:targetId:isBlocked:success:error:]");
  // Like the getter, an empty targetId drops the call without answering either block.
  if (targetId.empty()) return;
  // The blocks move into a listener made inside the store step, so the core's answer reaches them
  // from the named user's request.
  KVInNamedUsersStore(*this, [&] {
    SetBlockPush(targetId.c_str(), Category(conversationType), isBlocked,
                 KVMakeOneShot<KVStatusAckListener>(std::move(success), std::move(error)));
  });
}

// --- Blacklist -------------------------------------------------------------------------

void KVIMClient::addToBlacklist(const std::string& userId, OperationSuccessBlock success,
                                ErrorBlock error) {
  // Each blacklist call shares this rule: an empty userId returns without calling success or
  // error.
  if (userId.empty()) return;
  KVInNamedUsersStore(*this, [&] {
    AddToBlacklist(userId.c_str(), KVMakeOneShot<KVBlackListOperationListener>(
                                       std::move(success), std::move(error)));
  });
}

void KVIMClient::removeFromBlacklist(const std::string& userId, OperationSuccessBlock success,
                                     ErrorBlock error) {
  if (userId.empty()) return;
  KVInNamedUsersStore(*this, [&] {
    RemoveFromBlacklist(userId.c_str(), KVMakeOneShot<KVBlackListOperationListener>(
                                            std::move(success), std::move(error)));
  });
}

void KVIMClient::getBlacklistStatus(const std::string& userId, StatusBlock success,
                                    ErrorBlock error) {
  if (userId.empty()) return;
  KVInNamedUsersStore(*this, [&] {
    GetBlacklistStatus(userId.c_str(), KVMakeOneShot<KVBlackListStatusListener>(
                                           std::move(success), std::move(error)));
  });
}

// Takes no id, so there is no empty-input early return here; the result list may come back as
// nullopt.
void KVIMClient::getBlacklist(
    std::function<void(const std::optional<std::vector<std::string>>& userIds)> success,
    ErrorBlock error) {
  KVInNamedUsersStore(*this, [&] {
    GetBlacklist(KVMakeOneShot<KVBlacklistInfoListener>(std::move(success), std::move(error)));
  });
}

// --- Quiet hours ------------------------------------------------------------------------

void KVIMClient::setConversationNotificationQuietHours(const std::optional<std::string>& startTime,
                                                       int32_t spanMins,
                                                       OperationSuccessBlock success,
                                                       ErrorBlock error) {
  KVInNamedUsersStore(*this, [&] {
    // A missing startTime is passed to the core as a null pointer rather than an empty string;
    // spanMins goes through unchanged.
    AddPushSetting(startTime ? startTime->c_str() : nullptr, spanMins,
                   KVMakeOneShot<KVPublishAckPushSettiongOperationListener>(std::move(success),
                                                                             std::move(error)));
  });
}

void KVIMClient::removeConversationNotificationQuietHours(OperationSuccessBlock success,
                                                          ErrorBlock error) {
  KVInNamedUsersStore(*this, [&] {
    // Removing quiet hours uses the same listener type as setting them, so both report through the
    // plain success and error blocks.
    RemovePushSetting(KVMakeOneShot<KVPublishAckPushSettiongOperationListener>(
        std::move(success), std::move(error)));
  });
}

void KVIMClient::getNotificationQuietHours(
    std::function<void(const std::optional<std::string>& startTime, int32_t spanMins)> success,
    ErrorBlock error) {
  KVInNamedUsersStore(*this, [&] {
    // The query's answer arrives as an optional start time plus a span in minutes, matching the
    // setter's arguments.
    QueryPushSetting(
        KVMakeOneShot<KVPushSettingOperationListener>(std::move(success), std::move(error)));
  });
}

// --- User data and user info ---------------------------------------------------------------

void KVIMClient::getUserData(std::function<void(const std::shared_ptr<KVUserData>& userData)> success,
                             ErrorBlock error) {
  KVInNamedUsersStore(*this, [&] {
    GetUserData(KVMakeOneShot<KVGetUserDataListener>(std::move(success), std::move(error)));
  });
}

void KVIMClient::syncUserData(const std::shared_ptr<KVUserData>& userData,
                              OperationSuccessBlock success, ErrorBlock error) {
  // A null userData returns with no callback at all, unlike the encoding failure below.
  if (!userData) return;
  // encode gives nullopt when the data cannot become UTF-8 text. That case is refused locally and
  // never reaches the server.
  std::optional<std::string> text = userData->encode();
  if (!text) {
    KV_LOG("user data holds text that is not UTF-8, not sent");
    // The error block hears kKVOperationFailed, and the success block is dropped.
    KVCall(error, kKVOperationFailed);
    return;
  }
  KVInNamedUsersStore(*this, [&] {
    SetUserData(text->c_str(),
                KVMakeOneShot<KVSetUserDataListener>(std::move(success), std::move(error)));
  });
}

void KVIMClient::uploadUserInfoWithName(
    const std::optional<std::string>& name, const std::optional<std::string>& data,
    std::function<void(const std::string& token)> success,
    std::function<void(KVErrorCode code, const std::string& text)> error) {
  KVInNamedUsersStore(*this, [&] {
    // A missing name or data becomes a null pointer for the core; the literal true is passed on as
    // it stands.
    UploadUserInfo(name ? name->c_str() : nullptr, data ? data->c_str() : nullptr, true,
                   KVMakeOneShot<KVUploadUserInfoResultListener>(std::move(success),
                                                                 std::move(error)));
  });
}

// --- Remote history ---------------------------------------------------------------------------

void KVIMClient::getRemoteHistoryMessages(uint64_t conversationType,
                                          const std::optional<std::string>& targetId,
                                          int64_t recordTime, int32_t count,
                                          std::function<void(const MessageList& messages)> success,
                                          ErrorBlock error) {
  KVInNamedUsersStore(*this, [&] {
    // A missing targetId is handed to the core as null; recordTime and count are passed on
    // unchanged.
    LoadHistoryMessage(
        targetId ? targetId->c_str() : nullptr, Category(conversationType), recordTime, count,
        KVMakeOneShot<KVHistoryMessageListener>(std::move(success), std::move(error)));
  });
}

// --- Customer service -------------------------------------------------------------------------

namespace {

// Sends a signalling message to the customer-service conversation and adapts the send blocks to
// plain operation blocks. The int64_t each send callback carries is discarded.
void SendCustomerServiceSignal(KVIMClient& client, const std::string& customerServiceId,
                               const std::shared_ptr<KVMessageContent>& content,
                               KVIMClient::OperationSuccessBlock success,
                               KVIMClient::ErrorBlock error) {
  // Both optional string arguments of sendMessage are left empty here.
  client.sendMessage(
      ConversationType_CUSTOMERSERVICE, customerServiceId, content, std::nullopt, std::nullopt,
      [success = std::move(success)](int64_t) { KVCall(success); },
      [error = std::move(error)](KVErrorCode code, int64_t) { KVCall(error, code); });
}

}  // namespace

void KVIMClient::joinCustomerServiceChat(const std::string& customerServiceId,
                                         OperationSuccessBlock success, ErrorBlock error) {
  // Joining sends a handshake message and quitting sends a suspend message; both go through the
  // shared helper above.
  SendCustomerServiceSignal(*this, customerServiceId, std::make_shared<KVHandShakeMessage>(),
                            std::move(success), std::move(error));
}

void KVIMClient::quitCustomerServiceChat(const std::string& customerServiceId,
                                         OperationSuccessBlock success, ErrorBlock error) {
  SendCustomerServiceSignal(*this, customerServiceId, std::make_shared<KVSuspendMessage>(),
                            std::move(success), std::move(error));
}

// --- Read receipts ----------------------------------------------------------------------------

bool KVIMClient::getConversationMessageReceiptStatus(uint64_t conversationType) {
  std::shared_ptr<const KVNaviDataInfo> data = KVNaviDataManager::sharedInstance().getNaviData();
  // Receipts count as unsupported when there is no navigation data yet, when they are switched
  // off, or when no list of supported types is given.
  if (!data || !data->isOpenMessageReceipt || !data->messageReceiptSupportConversationTypes) {
    return false;
  }
  const auto& types = *data->messageReceiptSupportConversationTypes;
  // Types are compared as decimal strings: conversation type 3 matches only the entry "3".
  return std::find(types.begin(), types.end(), std::to_string(conversationType)) != types.end();
}

void KVIMClient::sendReceiptMessage(uint64_t conversationType, const std::string& targetId,
                                    int64_t time) {
  // Computed once and captured by value, so both callbacks use the same category even if they run
  // later on another thread.
  const int32_t category = Category(conversationType);
  // Recorded in the store of the user who sent it (within a user's call,
  // that user), whoever's is open when the send is answered. Refused within
  // a call while another user is named: nothing is sent or recorded.
  const KVSender as = KVSenderOnThisThread(*this);
  // A refused sender ends the call before sendMessage is reached, so nothing is sent and no
  // receipt status is written.
  if (as.refused) {
    KV_LOG("a read receipt sent within another user's call is refused");
    return;
  }
  // Captured for the callbacks, so the outcome is recorded in the sender's store even if another
  // user's store is open by then.
  const std::optional<std::string> sender = as.userId;
  sendMessage(
      conversationType, targetId,
      KVHasReadNotificationMessage::notificationWithLastMessageSendTime(time), std::string(),
      std::string(),
      [targetId, category, time, sender](int64_t) {
        // On success, the receipt status for this target and time is updated in the sender's
        // store.
        KVInStoreOf(sender,
                    [&] { return UpdateMessageReceiptStatus(targetId.c_str(), category, time); });
      },
      [targetId, category, time, sender](KVErrorCode, int64_t) {
        // On failure, the receipt is recorded with SetReceiptStatus instead, for the same target,
        // category and time.
        KVInStoreOf(sender,
                    [&] { return SetReceiptStatus(targetId.c_str(), category, time, "1"); });
      });
}

// --- Voice conversion ---------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> KVIMClient::dcodeAMRToWAVE(const std::vector<uint8_t>& amr) {
  // Delegates to the shared converter; an empty optional from the converter is returned as it is.
  return KVAMRDataConverter::sharedAMRDataConverter().dcodeAMRToWAVE(amr);
}

std::optional<std::vector<uint8_t>> KVIMClient::ecodeWAVEToAMR(const std::vector<uint8_t>& wave,
                                                               int32_t channel,
                                                               int32_t nBitsPerSample) {
  // Channel count and bits per sample are passed through unchecked to the shared converter.
  return KVAMRDataConverter::sharedAMRDataConverter().ecodeWAVEToAMR(wave, channel,
                                                                     nBitsPerSample);
}
