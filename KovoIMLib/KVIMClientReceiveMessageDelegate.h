#pragma once

#include <cstdint>
#include <memory>

class KVMessage;

// The application's receiver of incoming messages. Called on the thread on
// which the core reports (the channel's work thread), or on a global queue
// for messages that location sharing hands back; not on the main thread.
class KVIMClientReceiveMessageDelegate {
 public:
  virtual ~KVIMClientReceiveMessageDelegate() = default;
  // `left`: messages still to come from the same batch (0 for a single
  // message and the last of a pull). `object`: the user object given at
  // registration (null when none was given or it has gone).
  virtual void onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                          const std::shared_ptr<void>& object) = 0;
};
