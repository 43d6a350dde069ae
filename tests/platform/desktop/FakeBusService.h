#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace kovo {

// A D-Bus service of the test's own on the private session bus that the
// test runs under (dbus-run-session): it owns a well-known name, exports
// objects whose methods the test answers and whose properties it keeps,
// records every call, and emits signals. Everything runs on a thread of
// its own with its own connection, so the code under test talks to it as
// to a real service.
//
// Thread contract: public members are for the test's thread; handlers run
// on the service's thread.
class FakeBusService {
 public:
  FakeBusService();
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  // The bus the test runs under; empty outside dbus-run-session.
  static std::string sessionBusAddress();

  // Connects to the bus (once); false when there is none. Objects can be
  // exported from then on, before the name is owned, as real services do.
  bool connect();
  // Connects and owns `name`; false when there is no bus or the name is
  // taken.
  bool start(const std::string& name);
  // Gives the name up (the service "stops"); objects stay exported.
  void releaseName();

  // Answers a method call: either a reply (a floating GVariant tuple, or
  // null for an empty reply) or a D-Bus error name and message.
  struct Answer {
    GVariant* reply = nullptr;
    std::string errorName;
    std::string errorMessage;
  };
  using Method = std::function<Answer(const std::string& path, const std::string& interface,
                                      const std::string& method, GVariant* parameters)>;
  // Exports an object with the interfaces of `introspection` (a <node>).
  // Properties are served from what setProperty stored; writes store too.
  void exportObject(const std::string& path, const std::string& introspection, Method method);
  void unexportObject(const std::string& path);

  // Stores a property (`value` may be floating); with `notify`, emits
  // org.freedesktop.DBus.Properties.PropertiesChanged for it.
  void setProperty(const std::string& path, const std::string& interface, const std::string& name,
                   GVariant* value, bool notify);
  // The stored property printed as GVariant text; empty when none.
  std::string property(const std::string& path, const std::string& interface,
                       const std::string& name);
  // Emits a signal (`parameters` may be floating).
  void emit(const std::string& path, const std::string& interface, const std::string& member,
            GVariant* parameters);

  // Every call so far as "Interface.Method path", property writes as
  // "set Interface.Name value", in order.
  std::vector<std::string> calls() const;
  // Waits (bounded) until `line` was recorded `count` times.
  bool waitForCall(const std::string& line, int count = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Exported;
  struct Job {
    const std::function<void()>* work;
    bool done = false;  // protected by jobMutex_
  };
  void runOnThread(const std::function<void()>& work);
  void runJobs();  // service thread
  void record(std::string line);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;  // service thread
  unsigned ownerId_ = 0;                   // service thread
  std::map<std::string, std::vector<unsigned>> registrations_;  // service thread
  std::map<std::string, Exported*> exported_;                   // service thread

  std::mutex jobMutex_;
  std::condition_variable jobDone_;
  std::deque<Job*> jobs_;  // protected by jobMutex_

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, GVariant*> properties_;  // "path\ninterface\nname"
};

// Polls `done` until it answers true or `timeout` passes; answers `done()`.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kovo
