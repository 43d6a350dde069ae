#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/LocalNotifier.h"

class KVMessage;

// Receives incoming messages. Called on the messaging channel's work
// thread, not the main thread.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  // `left`: messages still to come in the current delivery. `object`: the
  // object given when the receiver was set (none here).
  virtual void onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                          const std::shared_ptr<void>& object) = 0;
};

// What the app shell uses of the messaging stack: start it with the app
// key, connect with the token the platform hands out at log-in, and receive
// messages. The process-wide service forwards to the messaging kit (start,
// connect) and the client library (the receiver); tests install their own.
class MessagingService {
 public:
  using SuccessBlock = std::function<void(const std::string& userId)>;
  using ErrorBlock = std::function<void(long status)>;
  using TokenIncorrectBlock = std::function<void()>;

  virtual ~MessagingService() = default;

  // Safe from any thread. Null restores the built-in service.
  static std::shared_ptr<MessagingService> shared();
  static void setShared(std::shared_ptr<MessagingService> service);
  // Whether the built-in service reaches the messaging kit (it does).
  static bool isKitBuiltIn();

  // Starts the kit; once, on the main thread, at launch.
  virtual void initWithAppKey(const std::string& appKey) = 0;
  // Connects. The blocks run on the queue the kit reports on (a global
  // queue; a refusal of the token itself on the calling thread).
  virtual void connectWithToken(const std::string& token, SuccessBlock success, ErrorBlock error,
                                TokenIncorrectBlock tokenIncorrect) = 0;
  // Replaces the one receiver (held weakly) and its object.
  virtual void setReceiveMessageDelegate(std::weak_ptr<MessageReceiver> receiver,
                                         std::weak_ptr<void> object) = 0;
  // Presents a notification of a received message's, from the receiver's
  // call: on the main thread, and not once the user the message came for
  // has ended (signed out, or another user signed in). This default
  // presents it whatever the user.
  virtual void presentNotification(kovo::LocalNotification notification);
};
