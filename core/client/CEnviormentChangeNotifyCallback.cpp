/*
 * Whatever the transport answers for an environment change, data or error, the listener hears the
 * same OnComplete(0, null).
 */
#include "core/client/CEnviormentChangeNotifyCallback.h"

#include "core/client/Listeners.h"

namespace KovoCloud {

bool CEnviormentChangeNotifyCallback::OnData(const unsigned char*, uint64_t) {
  Complete();
  return true;
}

void CEnviormentChangeNotifyCallback::Error(int32_t, const char*) { Complete(); }

void CEnviormentChangeNotifyCallback::Complete() {
  if (listener_ != nullptr) listener_->OnComplete(0, nullptr);
}

}  // namespace KovoCloud
