#include "platform/desktop/DBusWorker.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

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

namespace {

struct Posted {
  std::function<void()> work;
};

gboolean RunPosted(gpointer data) {
  static_cast<Posted*>(data)->work();
  return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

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
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
    }
    connected.notify_one();
    run();
  });
  std::unique_lock<std::mutex> lock(mutex);
  connected.wait(lock, [&] { return ready; });
}

void DBusWorker::stop() {
  if (stopped_.exchange(true)) return;
  if (isWorkerThread()) {
    // Joining itself is impossible; the thread and its loop are left to the
    // process (documented as not allowed).
    LogPlain(label_ + ": stopped from its own thread; its thread is left running");
    thread_.detach();
    leftRunning_ = true;
    return;
  }
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, RunPosted,
                             new Posted{[this] { shutdown(); }}, FreePosted);
  thread_.join();
}

DBusWorker::~DBusWorker() {
  stop();
  if (leftRunning_) return;  // see stop()
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(cancellable_);
}

bool DBusWorker::isWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void DBusWorker::post(std::function<void()> work) {
  if (!work || stopped_) return;
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, RunPosted,
                             new Posted{[this, work = std::move(work)] {
                               if (!closing_) work();
                             }},
                             FreePosted);
}

void DBusWorker::run() {
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

void DBusWorker::shutdown() {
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
  if (!worker->closing_ && call->done) call->done(reply, error);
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
        if (!subscription->worker->closing_) {
          subscription->handler(path, interface, member, parameters);
        }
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
        if (!watch->worker->closing_) watch->handler(true);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        if (!watch->worker->closing_) watch->handler(false);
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
