#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/DispatchQueue.h"

namespace kovo {

// Where a reachability monitor learns the network's state. Implementations
// call the handler from any thread with each status they observe (they may
// repeat a status; the monitor filters).
class ReachabilitySource {
 public:
  using Handler = std::function<void(int status)>;
  virtual ~ReachabilitySource() = default;
  virtual int currentStatus() = 0;
  // Replaces the handler; an empty one stops the reports.
  virtual void setHandler(Handler handler) = 0;
};

// A source that tests drive: `setStatus` reports at once on the calling
// thread. Safe from any thread.
class ScriptedReachabilitySource : public ReachabilitySource {
 public:
  explicit ScriptedReachabilitySource(int initialStatus = 0) : status_(initialStatus) {}
  int currentStatus() override;
  void setHandler(Handler handler) override;
  void setStatus(int status);

 private:
  // State below is protected by mutex_.
  std::mutex mutex_;
  int status_;
  Handler handler_;
};

// The network reachability monitor. Status 0 is unreachable; 1 to 4 are
// reachable by the source's kinds of link. After `startNotifier` every
// change of status, and only a change, posts kChangedNotification on the
// default notification centre, with the monitor as its object and the new
// status under "status" in its user information, on the main queue. Safe
// from any thread.
class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  static constexpr const char* kChangedNotification = "kNetworkReachabilityChangedNotification";
  static constexpr int kNotReachable = 0;

  // Without a source, the default factory's: the netlink route monitor, or
  // where that cannot open, a scripted source that stays unreachable.
  static std::shared_ptr<Reachability> forInternetConnection(
      std::shared_ptr<ReachabilitySource> source = nullptr);

  // Test seam: the factory of sources for monitors made without one; an
  // empty function restores the default.
  using SourceFactory = std::function<std::shared_ptr<ReachabilitySource>()>;
  static void setDefaultSourceFactory(SourceFactory factory);
  ~Reachability();

  int currentReachabilityStatus() const;
  bool startNotifier();
  void stopNotifier();

 private:
  explicit Reachability(std::shared_ptr<ReachabilitySource> source);
  void onStatus(int status);

  const std::shared_ptr<ReachabilitySource> source_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  int status_;
  bool notifying_ = false;
};

}  // namespace kovo
