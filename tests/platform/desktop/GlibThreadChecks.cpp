// GLib, GObject, GIO and GStreamer are not built with the thread checker:
// their own futex-based locks are invisible to it, so the memory they hand
// between their threads (the bus connection's worker, the slice allocator,
// the streaming threads) looks raced. The memory calls they make are left
// unchecked; every access made by our own code, on any thread, is still
// checked. For test programs that do not run the stand-in servers (which
// bring the same list).
#include "tests/support/UninstrumentedLibraries.h"

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return KovoTest::kUninstrumentedLibraries; }
#endif
