#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/client/Listeners.h"

class KVIMClientReceiveMessageDelegate;
class KVMessage;
class KVRealTimeLocationReceiveMessageDelegate;

// Posted (no object) when a read receipt arrives in a conversation type for
// which receipts are on; userInfo "cType", "messageTime", "tId".
extern const char* const kKVSetMessageHasReadNotification;
// Posted with the refreshed KVDiscussion as object when the server answered
// the refresh that follows a discussion notification.
extern const char* const kKVNeedReloadDiscussionListNotification;

// The long-lived adapter of the core's message listener: every message the
// core receives becomes a KVMessage, passes the library's hooks and reaches
// the one receive delegate. Made once by the client facade and kept for the
// process.
//
// OnReceived runs on the core's thread and calls the delegate there. The
// three fields sit under a mutex that is never held while a hook or the
// delegate runs; a delivery racing a replacement may use the old or the new
// delegate.
class KVReceiveMessageListener : public KovoCloud::MessageListener {
 public:
  KVReceiveMessageListener() = default;
  ~KVReceiveMessageListener() override = default;

  // `record` is valid only during the call; everything is copied out.
  void OnReceived(const KovoCloud::CMessageRecord* record, int32_t left) override;
  // The core's call: the facade follows the user the message was delivered
  // for (a login it has not heard yet), then OnReceived.
  void OnReceivedFor(const char* userId, const KovoCloud::CMessageRecord* record,
                     int32_t left) override;

  // Replaces the delegate and the user object (none clears them). Neither
  // is owned.
  void setReceiveDelegate(std::weak_ptr<KVIMClientReceiveMessageDelegate> delegate,
                          std::weak_ptr<void> userObject);
  bool hasReceiveDelegate() const;
  // The interceptor is owned; location sharing installs it once.
  void setMessageInterceptor(std::shared_ptr<KVRealTimeLocationReceiveMessageDelegate> interceptor);
  std::shared_ptr<KVRealTimeLocationReceiveMessageDelegate> messageInterceptor() const;

  // Hands a message to the receive delegate, when there is one, with its
  // left count and the user object.
  void deliver(const std::shared_ptr<KVMessage>& message, int32_t left) const;

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::weak_ptr<KVIMClientReceiveMessageDelegate> receiveDelegate_;
  std::weak_ptr<void> userObject_;
  std::shared_ptr<KVRealTimeLocationReceiveMessageDelegate> messageInterceptor_;
};

// Delivers a message that did not come from the core (location sharing's
// hand-back): stored first when `save` is true (the stored copy, with its
// message id, is what the delegate gets), then handed to the receive
// delegate with left 0. None of the receive hooks run.
void DeliverReceivedMessage(KVReceiveMessageListener& listener, std::shared_ptr<KVMessage> message,
                            bool save);
