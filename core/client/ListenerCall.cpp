/*
 * Runs a listener callback unless it is empty, and stops anything it throws here, logging it under
 * `what` along with any std::exception text.
 */
#include "core/client/ListenerCall.h"

#include <exception>

#include "core/transport/CoreLog.h"

namespace KovoCloud {

void CallListener(const char* what, const std::function<void()>& call) {
  if (!call) return;
  try {
    call();
  } catch (const std::exception& e) {
    KV_CLOG("%s listener threw: %s\n", what, e.what());
  } catch (...) {
    KV_CLOG("%s listener threw\n", what);
  }
}

}  // namespace KovoCloud
