#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
// The worker serves one owner, held by std::shared_ptr: nothing posted
// runs before `start` names it, and every handler (posted work, replies,
// signals, name changes) runs with the owner kept alive, or not at all once
// the owner is being destroyed. So an owner may lose its last reference in
// one of its own handlers (its observers drop it while being told
// something): it is then destroyed on the worker thread, and its
// destructor hands the worker to `dispose`, which lets the thread end by
// itself.
//
// Thread contract: the constructor, `start`, `stop` and `post` are for any
// thread except the worker's own; every other member belongs to the worker
// thread, i.e. to blocks given to `post` and to the callbacks of the calls,
// signals and name watches made there.
class DBusWorker {
 public:
  // `busAddress` empty: the system bus. The thread starts and connects at
  // once.
  DBusWorker(std::string label, std::string busAddress);
  // Lets the work posted so far, and later, run for `owner`.
  void start(std::weak_ptr<void> owner);
  // Cancels every call in flight (their callbacks are not called), drops
  // the subscriptions and name watches, closes the connection and ends the
  // thread; work posted later never runs. Idempotent.
  void stop();
  ~DBusWorker();
  DBusWorker(const DBusWorker&) = delete;
  DBusWorker& operator=(const DBusWorker&) = delete;

  // For owners' destructors, from any thread: stops and frees `worker`, or
  // on the worker's own thread lets it stop and free itself once the
  // handler under way has returned.
  static void dispose(std::unique_ptr<DBusWorker> worker);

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
  static int onPosted(void* worker);

  void run();
  // Has runPosted called on the worker thread.
  void wake();
  void runPosted();
  // Runs an owner's handler while the owner lives; worker thread.
  void guarded(const std::function<void()>& handler);
  void shutdown();

  const std::string label_;
  const std::string busAddress_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::thread thread_;
  std::thread::id threadId_;
  std::atomic<bool> stopped_{false};

  // State below is protected by postedMutex_; owner_ is set before
  // started_ and only read by the worker thread after it saw started_.
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  bool started_ = false;
  bool quit_ = false;
  std::weak_ptr<void> owner_;

  // Set on the worker thread before any posted work runs.
  GDBusConnection* connection_ = nullptr;
  std::string connectError_;

  // Worker thread only.
  bool closing_ = false;
  bool shutDown_ = false;
  bool deleteWhenDone_ = false;
  int outstanding_ = 0;  // calls, subscriptions and watches whose data is not freed yet
  std::set<unsigned> subscriptions_;
  std::set<unsigned> watches_;
};

}  // namespace kovo
