#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace KovoTest {

// A desktop notification service of the test's own on the session bus: it
// owns org.freedesktop.Notifications and records what clients send
// (Notify, GetCapabilities, GetServerInformation, CloseNotification). It
// runs its own connection and GLib context on a thread of its own, so the
// test's main thread (the app's) can call it synchronously.
//
// Thread contract: every public member is safe from any thread.
class FakeNotificationService {
 public:
  struct Notification {
    std::string appName;
    uint32_t replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;           // key, label, key, label, ...
    std::map<std::string, std::string> hints;   // values printed as GVariant text
    int32_t expireTimeout = 0;
  };

  FakeNotificationService() = default;
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) and owns the
  // name; false when there is no bus or the name is taken.
  bool Start();
  void Stop();

  std::vector<Notification> Notifications() const;
  size_t NotificationCount() const;
  // Method names in the order called.
  std::vector<std::string> Calls() const;

 private:
  void Run();

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable startedChanged_;
  std::vector<Notification> notifications_;
  std::vector<std::string> calls_;
  int started_ = 0;  // 0 starting, 1 name owned, -1 failed

  friend struct FakeNotificationServiceCalls;
};

}  // namespace KovoTest
