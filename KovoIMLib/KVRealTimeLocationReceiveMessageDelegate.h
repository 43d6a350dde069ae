#pragma once

#include <memory>

class KVMessage;

// The message interceptor of the receive path (location sharing). Offered
// every message the core reports, on the core's thread, before the receive
// delegate; answering true takes the message, which then goes no further.
class KVRealTimeLocationReceiveMessageDelegate {
 public:
  virtual ~KVRealTimeLocationReceiveMessageDelegate() = default;
  virtual bool onReceived(const std::shared_ptr<KVMessage>& message) = 0;
};
