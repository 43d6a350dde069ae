#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
// The core calls OnReceivedFor on its delivery thread; the message is
// copied out there and handed on through the facade's user line, only
// while the user it was delivered for is the signed-in user: on that
// thread as a rule, or on a global queue when it waited behind a change of
// user, never on the main thread. The three fields sit under a
// mutex that is never held while a hook or the delegate runs; a delivery
// racing a replacement may use the old or the new delegate.
class KVReceiveMessageListener : public KovoCloud::MessageListener {
 public:
  KVReceiveMessageListener() = default;
  ~KVReceiveMessageListener() override = default;

  // Runs the hooks and hands the message on at once, whoever's it is.
  // `record` is valid only during the call; everything is copied out.
  void OnReceived(const KovoCloud::CMessageRecord* record, int32_t left) override;
  // The core's call: the same, through the user line, for `userId`'s
  // message.
  void OnReceivedFor(const char* userId, const KovoCloud::CMessageRecord* record,
                     int32_t left) override;
  // The hooks of a received message of `userId` (none: nobody known) and
  // its hand-on to the delegate. What they, and the delegate during its
  // call, record in the store goes into that user's own, or nowhere, and
  // what they ask the server is asked as that user, or not at all; for
  // nobody known, as before (KVInStoreOf).
  void receive(const std::shared_ptr<KVMessage>& message, int32_t left,
               const std::optional<std::string>& userId);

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
  // receive's steps, inside the scope of the message's user.
  void receiveInScope(const std::shared_ptr<KVMessage>& message, int32_t left,
                      const std::optional<std::string>& userId);

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::weak_ptr<KVIMClientReceiveMessageDelegate> receiveDelegate_;
  std::weak_ptr<void> userObject_;
  std::shared_ptr<KVRealTimeLocationReceiveMessageDelegate> messageInterceptor_;
};

// Delivers a message that did not come from the core (location sharing's
// hand-back): stored first when `save` is true (the stored copy, with its
// message id, is what the delegate gets), then handed to the receive
// delegate with left 0. None of the receive hooks run. Stored only in
// `storeUser`'s own store, while they are the user the library names
// (none: the named user's); not stored otherwise (id -1). The delegate's
// calls during its call act as `storeUser`, as for a received message.
void DeliverReceivedMessage(KVReceiveMessageListener& listener, std::shared_ptr<KVMessage> message,
                            bool save, const std::optional<std::string>& storeUser = std::nullopt);
