// GLib, GObject and GIO are not built with the thread checker: their own
// futex-based locks are invisible to it, so the memory they hand between
// their threads (the bus connection's worker, the slice allocator) looks
// raced. The memory calls they make are left unchecked; every access made
// by our own code, on any thread, is still checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n"
         "called_from_lib:libgio-2.0.so\n";
}
#endif
