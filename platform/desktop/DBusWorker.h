#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _GError GError;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace kovo {

// One private D-Bus connection served on a thread of its own, for the
// desktop's D-Bus backends (Bluetooth, location). Every call, reply, signal
// and name change of the connection is handled on that thread, so no app
// thread ever waits on a bus or a service. Calls are asynchronous and
// bounded by their timeout.
//
// Thread contract: the constructor, the destructor and `post` are for any
// thread except the worker's own (the destructor must not run from one of
// the worker's callbacks); every other member belongs to the worker thread,
// i.e. to blocks given to `post` and to the callbacks of the calls, signals
// and name watches made there.
class DBusWorker {
 public:
  // `busAddress` empty: the system bus. The thread starts and connects at
  // once; the work posted runs after the connection was tried.
  DBusWorker(std::string label, std::string busAddress);
  // Cancels every call in flight (their callbacks are not called), drops
  // the subscriptions and name watches, closes the connection and ends the
  // thread; work posted later never runs. Idempotent. Owners call it first
  // in their destructor, while the state the callbacks use still stands.
  void stop();
  ~DBusWorker();
  DBusWorker(const DBusWorker&) = delete;
  DBusWorker& operator=(const DBusWorker&) = delete;

  // Runs `work` on the worker thread, in the order posted.
  void post(std::function<void()> work);

  // The connection, or null when there is no bus (see connectError).
  GDBusConnection* connection() const { return connection_; }
  const std::string& connectError() const { return connectError_; }
  bool isWorkerThread() const;

  // `reply` is the method's reply (null on error), `error` the failure
  // (null on success); neither may be kept past the callback.
  using Reply = std::function<void(GVariant* reply, const GError* error)>;
  // Calls a method; `parameters` may be a floating reference (taken) or
  // null, `replyType` a GVariant type text or null. Without a connection
  // `done` gets an error on a later turn of the loop.
  void call(const char* service, const char* path, const char* interface, const char* method,
            GVariant* parameters, const char* replyType, int timeoutMs, Reply done);
  // Sets a property through org.freedesktop.DBus.Properties.Set.
  void setProperty(const char* service, const char* path, const char* interface,
                   const char* property, GVariant* value, int timeoutMs, Reply done);

  using Signal = std::function<void(const char* path, const char* interface, const char* member,
                                    GVariant* parameters)>;
  // Subscribes to signals (null fields match anything). Answers 0 without
  // a connection.
  unsigned subscribe(const char* sender, const char* interface, const char* member,
                     const char* path, Signal handler);
  void unsubscribe(unsigned id);

  // Tells when `name` gains an owner (true) and loses it (false); the first
  // call comes soon after, on a later turn. With `autoStart` the bus is
  // asked to start the service first. Answers 0 without a connection.
  using NameChange = std::function<void(bool present)>;
  unsigned watchName(const char* name, bool autoStart, NameChange handler);
  void unwatchName(unsigned id);

  // The D-Bus error name of `error` ("org.bluez.Error.NotReady"), or empty.
  static std::string errorName(const GError* error);
  // The message of `error` without its D-Bus error name.
  static std::string errorText(const GError* error);

 private:
  struct PendingCall;
  struct Subscription;
  struct Watch;
  static void onReply(GObject* source, GAsyncResult* result, void* data);

  void run();
  void shutdown();

  const std::string label_;
  const std::string busAddress_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  bool leftRunning_ = false;

  // Set on the worker thread before any posted work runs.
  GDBusConnection* connection_ = nullptr;
  std::string connectError_;

  // Worker thread only.
  bool closing_ = false;
  int outstanding_ = 0;  // calls, subscriptions and watches whose data is not freed yet
  std::set<unsigned> subscriptions_;
  std::set<unsigned> watches_;
};

}  // namespace kovo
