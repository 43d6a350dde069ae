// Sanitizer settings of the GUI test executables, built into them so that
// every way of running them (ctest, xvfb-run, by hand) uses the same ones.
// Options from the environment still override these one by one.
#include <stdlib.h>

namespace {

// No accessibility bridge, set before GTK starts: the tests run no
// accessibility bus, and the bridge keeps what it allocated while trying
// one, which LeakSanitizer reports. A value in the environment stays.
const bool kNoAccessibilityBridge = ::setenv("NO_AT_BRIDGE", "1", 0) == 0;

}  // namespace

// LeakSanitizer: caches that fontconfig, D-Bus and JavaScriptCore keep for
// the life of the process (their allocations show one frame: the library),
// and GLib's first block of quarks, which GLib lets go on purpose once GTK,
// WebKit and GStreamer together have outgrown it (it shows plain g_malloc
// called by GLib itself, nothing of ours).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:^g_malloc$\n";
}

// UndefinedBehaviorSanitizer: see gui.supp.
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" KOVO_GUI_UBSAN_SUPPRESSIONS;
}
