#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KVMessage;

// The application's part in the kit's handling of received messages. Every
// operation is optional; the defaults leave the kit's own behaviour in
// place. Called on the thread that delivers the message (not the main
// thread), or on the thread of the look-up that completed the sender's
// name. On the thread that delivers the message, a call holds the client
// library's user line as its receive delegate does (see
// KVIMClientReceiveMessageDelegate): a login's answer or a user's end
// waits until it returns.
class KVIMReceiveMessageDelegate {
 public:
  virtual ~KVIMReceiveMessageDelegate() = default;

  // Every received message (sent ones and call messages included); `left`
  // counts the messages still to come in the same batch.
  virtual void onKVIMReceiveMessage(const std::shared_ptr<KVMessage>& /*message*/, int32_t /*left*/) {}

  // Before the kit presents a local notification for the message. Answer
  // true when the application presented its own; the kit then presents
  // none. The sender's name is none only for system messages whose sender
  // is unknown.
  virtual bool onKVIMCustomLocalNotification(const std::shared_ptr<KVMessage>& /*message*/,
                                             const std::optional<std::string>& /*senderName*/) {
    return false;
  }

  // Before the kit plays the new-message sound. Answer true when the
  // application played its own; the kit then plays none.
  virtual bool onKVIMCustomAlertSound(const std::shared_ptr<KVMessage>& /*message*/) { return false; }
};
