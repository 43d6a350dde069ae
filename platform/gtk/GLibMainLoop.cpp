/*
 * Bridges RunLoop::main()'s queue into GLib's default main context through one custom source.
 * wake() raises an atomic pending flag and wakes the context, Prepare and Check report that flag
 * so GLib dispatches, and Dispatch lowers it and serves a batch of the queue. run() and stop()
 * share stopRequested_, and runUntil iterates the same context with a one-shot timer as its
 * deadline.
 */
#include "platform/gtk/GLibMainLoop.h"

#include <glib.h>

namespace kovo {
namespace {

// The GSource comes first so GLib's source pointer can be cast to this struct; g_source_new is
// given this struct's size.
struct WakeSource {
  GSource base;
  std::atomic<bool>* pending;
};

// A timeout of -1 adds no deadline of this source's own; the source is ready only while the flag
// is up.
gboolean Prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<WakeSource*>(source)->pending->load();
}

gboolean Check(GSource* source) { return reinterpret_cast<WakeSource*>(source)->pending->load(); }

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
  WakeSource* wake = reinterpret_cast<WakeSource*>(source);
  // Cleared before serving: work queued meanwhile sets it again.
  wake->pending->store(false);
  // When serveMainQueue answers true, the flag goes up again, so the next iteration dispatches
  // once more without a new wake().
  if (RunLoop::main().serveMainQueue()) wake->pending->store(true);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_wakeFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

}  // namespace

GLibMainLoop::GLibMainLoop() : context_(g_main_context_ref(g_main_context_default())) {
  source_ = g_source_new(&g_wakeFuncs, sizeof(WakeSource));
  reinterpret_cast<WakeSource*>(source_)->pending = &pending_;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, "kovo main queue");
  g_source_attach(source_, context_);
}

GLibMainLoop::~GLibMainLoop() {
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_context_unref(context_);
}

std::shared_ptr<GLibMainLoop> GLibMainLoop::install() {
  std::shared_ptr<GLibMainLoop> loop(new GLibMainLoop);
  RunLoop::main().setDriver(loop);
  return loop;
}

void GLibMainLoop::uninstall() {
  g_source_destroy(source_);
  RunLoop::main().setDriver(nullptr);
}

void GLibMainLoop::wake() {
  pending_.store(true);
  g_main_context_wakeup(context_);
}

void GLibMainLoop::run() {
  while (!stopRequested_.load()) g_main_context_iteration(context_, TRUE);
  // Reset so that a later run() loops again instead of returning at once.
  stopRequested_.store(false);
}

void GLibMainLoop::stop() {
  stopRequested_.store(true);
  g_main_context_wakeup(context_);
}

bool GLibMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_default();
  bool expired = false;
  // Negative timeouts become 0, which makes the timer fire on the first iteration.
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count() > 0 ? timeout.count() : 0));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!done() && !expired) g_main_context_iteration(context, TRUE);
  // Destroyed whether or not it fired, because its callback points at the local `expired`.
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

}  // namespace kovo
