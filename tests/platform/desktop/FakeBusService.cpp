/*
 * Runs a test-owned D-Bus service on a thread of its own, with a private GMainContext and
 * connection. Every GDBus call is sent to that thread through runOnThread, which blocks the caller
 * until the job has run. Exported objects pass method calls to the test's Method and serve
 * property reads and writes from properties_, keyed by path, interface and name. Calls and writes
 * are appended to calls_ under mutex_. connect or start must succeed before exportObject, emit or
 * releaseName, because they all use connection_.
 */
#include "tests/platform/desktop/FakeBusService.h"

#include <condition_variable>
#include <cstdlib>

namespace kovo {

// Passed as user data to every interface registered for one export. The node info it holds backs
// those registrations, so it is freed only in the destructor, after every registration is gone.
struct FakeBusService::Exported {
  FakeBusService* service;
  std::string path;
  Method method;
  GDBusNodeInfo* node;
};

namespace {

// Joins the parts with newlines, so ("/a", "I", "N") becomes "/a\nI\nN".
std::string Key(const std::string& path, const std::string& interface, const std::string& name) {
  return path + "\n" + interface + "\n" + name;
}

}  // namespace

// Polls every 2 ms. At the deadline `done` is asked once more, so a condition that turns true
// right at the timeout still counts as met.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Empty when the variable is unset, which callers take to mean there is no private bus.
std::string FakeBusService::sessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address ? address : "";
}

// The thread makes the context its thread default before running the loop, so GDBus callbacks that
// are tied to the calling thread's context, such as name-owner callbacks and method handlers, are
// dispatched on this thread.
FakeBusService::FakeBusService() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

// The teardown order matters: objects are unregistered and the name given up before the connection
// closes. The context is drained so pending dispatches finish before the Exported records they
// point at are deleted. Only then is the loop quit and the thread joined. properties_ is freed
// last, once no handler can still read it.
FakeBusService::~FakeBusService() {
  runOnThread([this] {
    for (auto& entry : registrations_) {
      for (unsigned id : entry.second) g_dbus_connection_unregister_object(connection_, id);
    }
    registrations_.clear();
    if (ownerId_) g_bus_unown_name(ownerId_);
    ownerId_ = 0;
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    // Runs every ready source without blocking, and stops as soon as none is ready.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    for (auto& entry : exported_) {
      g_dbus_node_info_unref(entry.second->node);
      delete entry.second;
    }
    exported_.clear();
    g_main_loop_quit(loop_);
  });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  for (auto& entry : properties_) g_variant_unref(entry.second);
}

// The Job lives on the caller's stack, and it stays valid because the caller does not return until
// runJobs has marked it done. Several invokes may find the queue already emptied by an earlier
// runJobs; that costs nothing, since runJobs returns on an empty queue.
void FakeBusService::runOnThread(const std::function<void()>& work) {
  // Jobs cross threads through our own lock (not only GLib's), so thread
  // checkers see the hand-over. Run from the service's own thread (a
  // handler), the invoke runs the job at once.
  Job job{&work};
  {
    std::lock_guard<std::mutex> lock(jobMutex_);
    jobs_.push_back(&job);
  }
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        static_cast<FakeBusService*>(data)->runJobs();
        return G_SOURCE_REMOVE;
      },
      this);
  std::unique_lock<std::mutex> lock(jobMutex_);
  // `done` is written under the same lock, so the wake-up cannot be missed between the check and
  // the wait.
  jobDone_.wait(lock, [&] { return job.done; });
}

// Drains the whole queue on the service thread. The work runs outside jobMutex_, so a job may
// itself call runOnThread; from this thread the invoke runs the nested job at once.
void FakeBusService::runJobs() {
  for (;;) {
    Job* job;
    {
      std::lock_guard<std::mutex> lock(jobMutex_);
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    (*job->work)();
    {
      std::lock_guard<std::mutex> lock(jobMutex_);
      // Set under the lock before notifying, so the waiting caller's predicate sees it.
      job->done = true;
    }
    jobDone_.notify_all();
  }
}

// The connection is made once and then reused. The flags authenticate as a client and register
// with the bus as a message-bus connection.
bool FakeBusService::connect() {
  const std::string address = sessionBusAddress();
  if (address.empty()) return false;
  bool connected = false;
  runOnThread([&] {
    if (!connection_) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    connected = connection_ != nullptr;
  });
  return connected;
}

// `owned` stays 0 until one of the callbacks fires. With DO_NOT_QUEUE, a name that is already
// taken reports "lost" at once instead of waiting in line.
bool FakeBusService::start(const std::string& name) {
  if (!connect()) return false;
  int owned = 0;  // 1 acquired, -1 lost
  // The nested iteration blocks the service thread on its own context until the bus answers. The
  // callbacks write to this stack frame, which lives on until runOnThread returns.
  runOnThread([&] {
    ownerId_ = g_bus_own_name_on_connection(
        connection_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<int*>(data) = 1; },
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<int*>(data) = -1; },
        &owned, nullptr);
    while (owned == 0) g_main_context_iteration(context_, TRUE);
  });
  return owned == 1;
}

// Flushing pushes the name release out to the bus before the test's next step.
void FakeBusService::releaseName() {
  runOnThread([this] {
    if (ownerId_) g_bus_unown_name(ownerId_);
    ownerId_ = 0;
    if (connection_) g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  });
}

void FakeBusService::record(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(line));
}

// Returns a copy, taken under the lock, so the caller may read it while handlers keep appending.
std::vector<std::string> FakeBusService::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Counts exact matches only. For example, count 2 waits for the second "Client.Start" line, as the
// location test does after an earlier Start.
bool FakeBusService::waitForCall(const std::string& line, int count,
                                 std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        int seen = 0;
        for (const std::string& call : calls_) seen += call == line;
        return seen >= count;
      },
      timeout);
}

// The key is the path plus a suffix taken from the map's size, so exporting the same path twice
// keeps both records: the first becomes "/p#0", and a later export becomes "/p#1" or higher. The
// vtable is static because GDBus keeps a pointer to it for as long as the object is registered.
void FakeBusService::exportObject(const std::string& path, const std::string& introspection,
                                  Method method) {
  runOnThread([&] {
    auto* exported = new Exported{this, path, std::move(method),
                                  g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr)};
    exported_[path + "#" + std::to_string(exported_.size())] = exported;
    static const GDBusInterfaceVTable kVTable = {
        // method_call
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
           gpointer data) {
          auto* exported = static_cast<Exported*>(data);
          // Recorded before the Method runs, so waitForCall can see a call before its reply has
          // been sent.
          exported->service->record(std::string(interface) + "." + method + " " + path);
          Answer answer;
          // With no Method, as for location objects, the default Answer has a null reply, which
          // GDBus sends as an empty reply.
          if (exported->method) answer = exported->method(path, interface, method, parameters);
          if (!answer.errorName.empty()) {
            g_dbus_method_invocation_return_dbus_error(invocation, answer.errorName.c_str(),
                                                       answer.errorMessage.c_str());
          } else {
            // GDBus takes a floating reply such as the one g_variant_new builds.
            g_dbus_method_invocation_return_value(invocation, answer.reply);
          }
        },
        // get_property
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
           const gchar* name, GError**, gpointer data) -> GVariant* {
          // Returns a new reference to the stored value, or null when setProperty never stored
          // one.
          auto* service = static_cast<Exported*>(data)->service;
          std::lock_guard<std::mutex> lock(service->mutex_);
          auto found = service->properties_.find(Key(path, interface, name));
          return found == service->properties_.end() ? nullptr : g_variant_ref(found->second);
        },
        // set_property
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
           const gchar* name, GVariant* value, GError**, gpointer data) -> gboolean {
          // The value is printed without type annotations, so a uint32 0 is recorded as "set
          // Interface.Name 0" and a string as 'text' in quotes.
          auto* service = static_cast<Exported*>(data)->service;
          gchar* text = g_variant_print(value, FALSE);
          service->record(std::string("set ") + interface + "." + name + " " + text);
          g_free(text);
          std::lock_guard<std::mutex> lock(service->mutex_);
          GVariant*& slot = service->properties_[Key(path, interface, name)];
          if (slot) g_variant_unref(slot);
          // GDBus owns `value`, so the map takes a reference of its own; any earlier value in the
          // slot was released just above.
          slot = g_variant_ref_sink(value);
          return TRUE;
        },
        {}};
    // Each interface in the node is registered separately, and all of them share one Exported
    // record. The interface array ends with a null entry.
    for (GDBusInterfaceInfo** info = exported->node->interfaces; info && *info; ++info) {
      const unsigned id = g_dbus_connection_register_object(
          connection_, path.c_str(), *info, &kVTable, exported, nullptr, nullptr);
      // An id of 0 means the registration failed, and it is not kept.
      if (id) registrations_[path].push_back(id);
    }
  });
}

// Only the registrations go. The Exported record and the stored properties stay until the service
// is destroyed.
void FakeBusService::unexportObject(const std::string& path) {
  runOnThread([&] {
    for (unsigned id : registrations_[path]) g_dbus_connection_unregister_object(connection_, id);
    registrations_.erase(path);
  });
}

// Stores the value from the caller's thread under mutex_, so a handler on the service thread reads
// either the old value or the new one.
void FakeBusService::setProperty(const std::string& path, const std::string& interface,
                                 const std::string& name, GVariant* value, bool notify) {
  // Sinking makes a floating value ours, so it outlives both the map's reference and its use in
  // the builder; the final unref below releases that hold.
  g_variant_ref_sink(value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    GVariant*& slot = properties_[Key(path, interface, name)];
    if (slot) g_variant_unref(slot);
    slot = g_variant_ref(value);
  }
  // PropertiesChanged carries a one-entry dictionary for the changed property and no invalidated
  // names, and it goes out through emit on the service thread.
  if (notify) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", name.c_str(), value);
    emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", interface.c_str(), &changed, nullptr));
  }
  g_variant_unref(value);
}

// The text comes from g_variant_print without type annotation, so an object path reads as
// "objectpath '/x'"; the location test cuts such text back into a path.
std::string FakeBusService::property(const std::string& path, const std::string& interface,
                                     const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = properties_.find(Key(path, interface, name));
  if (found == properties_.end()) return {};
  gchar* text = g_variant_print(found->second, FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

void FakeBusService::emit(const std::string& path, const std::string& interface,
                          const std::string& member, GVariant* parameters) {
  // After the sink the value is no longer floating, so the emit takes its own reference and the
  // unref below is balanced.
  g_variant_ref_sink(parameters);
  runOnThread([&] {
    g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), interface.c_str(),
                                  member.c_str(), parameters, nullptr);
    // Flushing puts the signal on the wire before emit returns, so anything the test does next
    // comes after it.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  });
  g_variant_unref(parameters);
}

}  // namespace kovo
