#pragma once

#include <cstdint>
#include <memory>

class KVMessage;

// The application's receiver of incoming messages. Called on the thread on
// which the core delivers them, or on a global queue for a message that
// waited behind a change of user and for messages that location sharing
// hands back; not on the main thread. One at a time, in the order the core
// delivered them, each while the user it came for is the signed-in user.
//
// The call holds the user line (KVIMClient) until it returns: what comes
// after it there (the next message, its user's end, the next user's
// sign-in, a login's answer) waits for it. A delegate that takes 2 s
// delays a connect's answer by 2 s, and one that waits inside for the
// answer of a sign-out or connect it starts waits until it returns: start
// such work and return.
class KVIMClientReceiveMessageDelegate {
 public:
  virtual ~KVIMClientReceiveMessageDelegate() = default;
  // `left`: messages still to come from the same batch (0 for a single
  // message and the last of a pull). `object`: the user object given at
  // registration (null when none was given or it has gone).
  virtual void onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                          const std::shared_ptr<void>& object) = 0;
};
