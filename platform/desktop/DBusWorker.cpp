#include "platform/desktop/DBusWorker.h"

#include <gio/gio.h>

#include <condition_variable>

#include "platform/Log.h"

namespace kovo {

struct DBusWorker::PendingCall {
  DBusWorker* worker;
  Reply done;
};

struct DBusWorker::Subscription {
  DBusWorker* worker;
  Signal handler;
};

struct DBusWorker::Watch {
  DBusWorker* worker;
  NameChange handler;
};


DBusWorker::DBusWorker(std::string label, std::string busAddress)
    : label_(std::move(label)), busAddress_(std::move(busAddress)) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  cancellable_ = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable connected;
  bool ready = false;
  // The connection is made on the worker thread with its context as the
  // thread's default, so its replies and signals are dispatched there.
  // Connecting to a missing bus fails at once (no socket), so waiting for
  // the attempt here does not wait on any service.
  thread_ = std::thread([this, &mutex, &connected, &ready] {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    std::string address = busAddress_;
    if (address.empty()) {
      gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
      if (system) {
        address = system;
        g_free(system);
      }
    }
    if (!address.empty()) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (!connection_) connectError_ = error ? error->message : "no bus address";
    if (error) g_error_free(error);
    {
      // Notified under the lock: the constructor's locals end as soon as
      // it sees `ready`.
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
      connected.notify_one();
    }
    run();
  });
  threadId_ = thread_.get_id();
  std::unique_lock<std::mutex> lock(mutex);
  connected.wait(lock, [&] { return ready; });
}

void DBusWorker::start(std::weak_ptr<void> owner) {
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    owner_ = std::move(owner);
    started_ = true;
  }
  wake();
}

void DBusWorker::stop() {
  if (stopped_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    quit_ = true;
  }
  wake();
  thread_.join();
}

DBusWorker::~DBusWorker() {
  stop();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(cancellable_);
}

void DBusWorker::dispose(std::unique_ptr<DBusWorker> worker) {
  if (!worker || !worker->isWorkerThread()) return;  // the unique_ptr stops and frees it
  // The owner's last reference ended in one of the owner's own callbacks:
  // no handler runs from now on, and the thread ends its loop and frees
  // the worker once the callback under way has returned.
  DBusWorker* self = worker.release();
  self->closing_ = true;
  self->deleteWhenDone_ = true;
  self->stopped_ = true;
  self->thread_.detach();
  {
    std::lock_guard<std::mutex> lock(self->postedMutex_);
    self->quit_ = true;
  }
  self->wake();
}

void DBusWorker::wake() {
  // Always on a later turn of the loop, also from the worker thread itself
  // (so posted work never runs inside a handler, and a worker disposed in
  // a handler shuts down after it).
  GSource* later = g_idle_source_new();
  g_source_set_priority(later, G_PRIORITY_DEFAULT);
  g_source_set_callback(later, &DBusWorker::onPosted, this, nullptr);
  g_source_attach(later, context_);
  g_source_unref(later);
}

bool DBusWorker::isWorkerThread() const { return std::this_thread::get_id() == threadId_; }

void DBusWorker::post(std::function<void()> work) {
  if (!work || stopped_) return;
  {
    // The work crosses threads through our own lock, not only through
    // GLib's, so the hand-over is visible to thread checkers.
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(work));
  }
  wake();
}

int DBusWorker::onPosted(void* worker) {
  static_cast<DBusWorker*>(worker)->runPosted();
  return G_SOURCE_REMOVE;
}

void DBusWorker::runPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      if (quit_) {
        posted_.clear();
      } else if (!started_ || posted_.empty()) {
        return;
      } else {
        work = std::move(posted_.front());
        posted_.pop_front();
      }
    }
    if (!work) return shutdown();
    guarded(work);
  }
}

void DBusWorker::guarded(const std::function<void()>& handler) {
  if (closing_) return;
  // The owner stays alive while its handler runs; one that is being
  // destroyed gets none. When the handler drops the owner's last
  // reference, the owner ends here, on this thread (see dispose).
  std::shared_ptr<void> owner = owner_.lock();
  if (owner) handler();
}

void DBusWorker::run() {
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
  if (deleteWhenDone_) delete this;
}

void DBusWorker::shutdown() {
  if (shutDown_) return;  // the loop below may come back here
  shutDown_ = true;
  closing_ = true;
  g_cancellable_cancel(cancellable_);
  for (unsigned id : std::set<unsigned>(subscriptions_)) unsubscribe(id);
  for (unsigned id : std::set<unsigned>(watches_)) unwatchName(id);
  // Cancelled calls still complete, and dropped subscriptions free their
  // data, on later turns of this context: serve it until every one has (a
  // bounded wait; each is already due).
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (outstanding_ > 0 && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context_, FALSE);
    if (outstanding_ > 0) g_usleep(1000);
  }
  if (outstanding_ > 0) LogPlain(label_ + ": D-Bus callbacks still pending at shutdown");
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  // Whatever the close queued runs now, then the loop ends.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_quit(loop_);
}

void DBusWorker::onReply(GObject* source, GAsyncResult* result, void* data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  DBusWorker* worker = call->worker;
  --worker->outstanding_;
  if (call->done) worker->guarded([&] { call->done(reply, error); });
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
}

void DBusWorker::call(const char* service, const char* path, const char* interface,
                      const char* method, GVariant* parameters, const char* replyType,
                      int timeoutMs, Reply done) {
  if (!connection_) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    std::string message = "no bus: " + connectError_;
    post([this, done = std::move(done), message] {
      if (closing_ || !done) return;
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, message.c_str());
      done(nullptr, error);
      g_error_free(error);
    });
    return;
  }
  ++outstanding_;
  g_dbus_connection_call(connection_, service, path, interface, method, parameters,
                         replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                         timeoutMs, cancellable_, &DBusWorker::onReply,
                         new PendingCall{this, std::move(done)});
}

void DBusWorker::setProperty(const char* service, const char* path, const char* interface,
                             const char* property, GVariant* value, int timeoutMs, Reply done) {
  call(service, path, "org.freedesktop.DBus.Properties", "Set",
       g_variant_new("(ssv)", interface, property, value), nullptr, timeoutMs, std::move(done));
}

unsigned DBusWorker::subscribe(const char* sender, const char* interface, const char* member,
                               const char* path, Signal handler) {
  if (!connection_) return 0;
  ++outstanding_;
  const unsigned id = g_dbus_connection_signal_subscribe(
      connection_, sender, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
         const gchar* member, GVariant* parameters, gpointer data) {
        auto* subscription = static_cast<Subscription*>(data);
        subscription->worker->guarded(
            [&] { subscription->handler(path, interface, member, parameters); });
      },
      new Subscription{this, std::move(handler)},
      [](gpointer data) {
        auto* subscription = static_cast<Subscription*>(data);
        --subscription->worker->outstanding_;
        delete subscription;
      });
  subscriptions_.insert(id);
  return id;
}

void DBusWorker::unsubscribe(unsigned id) {
  if (connection_ && subscriptions_.erase(id) > 0) {
    g_dbus_connection_signal_unsubscribe(connection_, id);
  }
}

unsigned DBusWorker::watchName(const char* name, bool autoStart, NameChange handler) {
  if (!connection_) return 0;
  ++outstanding_;
  const unsigned id = g_bus_watch_name_on_connection(
      connection_, name,
      autoStart ? G_BUS_NAME_WATCHER_FLAGS_AUTO_START : G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        watch->worker->guarded([&] { watch->handler(true); });
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        watch->worker->guarded([&] { watch->handler(false); });
      },
      new Watch{this, std::move(handler)},
      [](gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        --watch->worker->outstanding_;
        delete watch;
      });
  watches_.insert(id);
  return id;
}

void DBusWorker::unwatchName(unsigned id) {
  if (watches_.erase(id) > 0) g_bus_unwatch_name(id);
}

std::string DBusWorker::errorName(const GError* error) {
  if (!error || !g_dbus_error_is_remote_error(error)) return {};
  gchar* name = g_dbus_error_get_remote_error(error);
  std::string result = name ? name : "";
  g_free(name);
  return result;
}

std::string DBusWorker::errorText(const GError* error) {
  if (!error) return {};
  GError* copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  std::string text = copy->message;
  g_error_free(copy);
  return text;
}

}  // namespace kovo
