#pragma once

#include <functional>

namespace KovoCloud {

// Calls into a listener of the client library, which is the caller's code:
// what it throws is logged with `what` and goes no further, so the core's
// own work after the call still happens.
void CallListener(const char* what, const std::function<void()>& call);

}  // namespace KovoCloud
