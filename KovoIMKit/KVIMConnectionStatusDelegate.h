#pragma once

#include "KovoIMLib/KVConnectionStatus.h"

// Told every connection status change at once, on the main thread.
class KVIMConnectionStatusDelegate {
 public:
  virtual ~KVIMConnectionStatusDelegate() = default;
  virtual void onKVIMConnectionStatusChanged(KVConnectionStatus status) = 0;
};
