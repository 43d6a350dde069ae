#pragma once

#include "KovoIMLib/KVConnectionStatus.h"

// Told every connection status change the client library reports. Called
// on the main queue for reconnects, acknowledgements and exceptions, and on
// the caller's thread of a connect; never under a lock of the library.
class KVConnectionStatusChangeDelegate {
 public:
  virtual ~KVConnectionStatusChangeDelegate() = default;
  virtual void onConnectionStatusChanged(KVConnectionStatus status) = 0;
};
