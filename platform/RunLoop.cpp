/*
 * Runs the main queue's work on one thread and records which thread that is. Without an outside
 * driver, Serve alternates between running queued main jobs and sleeping on the dispatch
 * activity's condition until its generation moves or a stop arrives. With a driver installed, run
 * and stop go to the driver, and a wake hook tells it of new work. The stop flag shares the
 * activity mutex, so a stop cannot fall between the check and the wait.
 */
#include "platform/RunLoop.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/DispatchInternal.h"

namespace kovo {
namespace {

std::mutex g_mainThreadMutex;
std::thread::id g_mainThread;  // protected by g_mainThreadMutex
bool g_stop = false;           // protected by the activity mutex

std::mutex g_driverMutex;
std::shared_ptr<MainLoopDriver> g_driver;  // protected by g_driverMutex

std::shared_ptr<MainLoopDriver> CurrentDriver() {
  std::lock_guard<std::mutex> lock(g_driverMutex);
  return g_driver;
}

void BecomeMainThread() {
  std::lock_guard<std::mutex> lock(g_mainThreadMutex);
  g_mainThread = std::this_thread::get_id();
}

}  // namespace

RunLoop& RunLoop::main() {
  static std::once_flag once;
  static RunLoop* loop = nullptr;
  // The first call also claims the main thread, unless some thread already claimed it through
  // isMainThread or a loop entry point.
  std::call_once(once, [] {
    loop = new RunLoop;
    std::lock_guard<std::mutex> lock(g_mainThreadMutex);
    if (g_mainThread == std::thread::id()) g_mainThread = std::this_thread::get_id();
  });
  return *loop;
}

bool RunLoop::isMainThread() {
  std::lock_guard<std::mutex> lock(g_mainThreadMutex);
  if (g_mainThread == std::thread::id()) g_mainThread = std::this_thread::get_id();
  return g_mainThread == std::this_thread::get_id();
}

namespace {

// Serves the main queue on the calling thread until every queue is idle or,
// for the production loop, until stop().
void Serve(bool untilIdle) {
  BecomeMainThread();
  dispatch_detail::Activity& activity = dispatch_detail::GetActivity();
  for (;;) {
    // The generation is read before the jobs run, so a job queued while they run changes it and
    // the wait below returns at once instead of missing it.
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(activity.mutex);
      if (!untilIdle && g_stop) {
        // The stop is consumed here, so the next run() serves again instead of returning at once.
        g_stop = false;
        return;
      }
      seen = activity.generation;
    }
    dispatch_detail::RunMainJobs();
    std::unique_lock<std::mutex> lock(activity.mutex);
    if (untilIdle && activity.outstanding == 0) return;
    // Anything queued or finished since `seen` bumps the generation.
    activity.changed.wait(
        lock, [&] { return (!untilIdle && g_stop) || activity.generation != seen; });
  }
}

}  // namespace

void RunLoop::runUntilIdle() { Serve(true); }

void RunLoop::run() {
  if (std::shared_ptr<MainLoopDriver> driver = CurrentDriver()) {
    BecomeMainThread();
    driver->run();
    return;
  }
  Serve(false);
}

void RunLoop::setDriver(std::shared_ptr<MainLoopDriver> driver) {
  BecomeMainThread();
  {
    std::lock_guard<std::mutex> lock(g_driverMutex);
    g_driver = driver;
  }
  if (!driver) {
    dispatch_detail::SetMainQueueWakeHook(nullptr);
    return;
  }
  std::weak_ptr<MainLoopDriver> weak = driver;
  // The hook holds only a weak reference, so a wake after the driver is released does nothing.
  dispatch_detail::SetMainQueueWakeHook([weak] {
    if (std::shared_ptr<MainLoopDriver> live = weak.lock()) live->wake();
  });
  // Work queued before the driver came still needs serving.
  driver->wake();
}

bool RunLoop::serveMainQueue(size_t limit) {
  BecomeMainThread();
  return dispatch_detail::RunMainJobBatch(limit);
}

void RunLoop::stop() {
  if (std::shared_ptr<MainLoopDriver> driver = CurrentDriver()) {
    driver->stop();
    return;
  }
  dispatch_detail::Activity& activity = dispatch_detail::GetActivity();
  {
    std::lock_guard<std::mutex> lock(activity.mutex);
    // Set under the activity mutex and notified after, so a Serve already waiting wakes and sees
    // it.
    g_stop = true;
  }
  activity.changed.notify_all();
}

void RunLoop::resetForTesting() {
  // Only the pending blocks and the stop flag are reset; the driver and the main thread stay as
  // they were.
  dispatch_detail::DropMainJobs();
  dispatch_detail::Activity& activity = dispatch_detail::GetActivity();
  std::lock_guard<std::mutex> lock(activity.mutex);
  g_stop = false;
}

}  // namespace kovo
