/*
 * Acts as a notification server on the session bus from a thread of its own. Run opens a private
 * bus connection, registers the object, claims the name and then runs a GLib main loop on a
 * private context; that loop sends each incoming call to FakeNotificationServiceCalls::Method.
 * Start blocks on startedChanged_ until Run reports success or failure through started_. Stop
 * posts a quit to that context and joins the thread. Recorded calls and notifications are shared
 * under mutex_, and the getters return copies taken under it.
 */
#include "tests/support/gui/FakeNotificationService.h"

#include <gio/gio.h>

namespace KovoTest {
namespace {

// The introspection data GDBus checks incoming calls against. The Notify arguments here must match
// the format string g_variant_get uses below.
constexpr char kIntrospection[] =
    "<node>"
    "  <interface name='org.freedesktop.Notifications'>"
    "    <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "    <method name='Notify'>"
    "      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "      <arg type='u' direction='out'/>"
    "    </method>"
    "    <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "    <method name='GetServerInformation'>"
    "      <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "      <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "    </method>"
    "    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "  </interface>"
    "</node>";

}  // namespace

struct FakeNotificationServiceCalls {
  // Runs on the service thread for every call. The lock is held for the whole call, so recording
  // and replying never interleave with a getter's copy.
  static void Method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.push_back(method);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* caps[] = {"body", "actions", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "kovo-test", "kovo", "1.0", "1.2"));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_strcmp0(method, "Notify") == 0) {
      // The strings arrive as pointers borrowed from `parameters` (&s), so they are copied into
      // `n` before the call returns. The two arrays arrive as iterators, which must be freed.
      FakeNotificationService::Notification n;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &n.replacesId, &icon, &summary, &body, &actions,
                    &hints, &n.expireTimeout);
      n.appName = app;
      n.icon = icon;
      n.summary = summary;
      n.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_loop(actions, "&s", &action)) n.actions.push_back(action);
      const gchar* name = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_loop(hints, "{&sv}", &name, &value)) {
        // Values are printed without type annotations (FALSE), so a uint32 5 is stored as "5"
        // rather than "uint32 5", and a string keeps its quotes.
        gchar* text = g_variant_print(value, FALSE);
        n.hints[name] = text;
        g_free(text);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      self->notifications_.push_back(std::move(n));
      // The returned id is the count after adding, so the first notification gets 1 and the next
      // 2. replacesId is recorded but never used to replace anything.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u)", static_cast<guint32>(self->notifications_.size())));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }
};

FakeNotificationService::~FakeNotificationService() { Stop(); }

bool FakeNotificationService::Start() {
  // A second Start while the thread runs returns true without waiting again.
  if (thread_.joinable()) return true;
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Run sets started_ to 1 or -1 once, before it runs the loop, so this wait ends on either
  // outcome.
  startedChanged_.wait(lock, [this] { return started_ != 0; });
  const bool ok = started_ == 1;
  lock.unlock();
  // On failure Run is already past its loop and tearing down. loop_ is null, so Stop posts no quit
  // and only joins.
  if (!ok) Stop();
  return ok;
}

void FakeNotificationService::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // loop_ is set only when the name was owned, and Run clears it under this lock before tearing
    // down, so the quit is posted only to a running loop. g_main_context_invoke then runs it on
    // the service thread that owns the context.
    if (loop_) {
      g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
  }
  thread_.join();
}

void FakeNotificationService::Run() {
  GMainContext* context = g_main_context_new();
  // Made thread-default before connecting, so the connection's sources and the incoming method
  // calls are dispatched on this context rather than on the main thread's.
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    // A private connection rather than the shared session-bus object, so closing it at the end
    // leaves the process's other bus users untouched.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  guint object = 0;
  GDBusNodeInfo* info = nullptr;
  bool owned = false;
  if (connection) {
    info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotificationServiceCalls::Method, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name owned already finds
    // the object.
    object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    // Owned synchronously: RequestName answers 1 when the name is ours.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Any answer other than 1, or no reply within 5000 ms, leaves owned false, and Start then
    // returns false.
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned = result == 1;
      g_variant_unref(reply);
    }
  }
  g_clear_error(&error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // context_ and loop_ are published only on success; Stop relies on them to know that a loop is
    // running.
    started_ = owned ? 1 : -1;
    if (owned) {
      context_ = context;
      loop_ = loop;
    }
  }
  startedChanged_.notify_all();
  // Blocks until Stop's quit arrives; on failure it falls straight through to the teardown.
  if (owned) g_main_loop_run(loop);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = nullptr;
    context_ = nullptr;
  }
  // Unregistered before the close, while the connection can still drop the object.
  if (object) g_dbus_connection_unregister_object(connection, object);
  if (info) g_dbus_node_info_unref(info);
  if (connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  // Sources the connection left on this context run out before it goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  // Released only after the drain above, so no pending source still refers to the loop or the
  // context.
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

std::vector<FakeNotificationService::Notification> FakeNotificationService::Notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned as a copy taken under the lock, since Method can append on the service thread at any
  // time.
  return notifications_;
}

size_t FakeNotificationService::NotificationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_.size();
}

std::vector<std::string> FakeNotificationService::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

}  // namespace KovoTest
