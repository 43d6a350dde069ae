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

void BecomeMainThread() {
  std::lock_guard<std::mutex> lock(g_mainThreadMutex);
  g_mainThread = std::this_thread::get_id();
}

}  // namespace

RunLoop& RunLoop::main() {
  static std::once_flag once;
  static RunLoop* loop = nullptr;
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
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(activity.mutex);
      if (!untilIdle && g_stop) {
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

void RunLoop::run() { Serve(false); }

void RunLoop::stop() {
  dispatch_detail::Activity& activity = dispatch_detail::GetActivity();
  {
    std::lock_guard<std::mutex> lock(activity.mutex);
    g_stop = true;
  }
  activity.changed.notify_all();
}

void RunLoop::resetForTesting() {
  dispatch_detail::DropMainJobs();
  dispatch_detail::Activity& activity = dispatch_detail::GetActivity();
  std::lock_guard<std::mutex> lock(activity.mutex);
  g_stop = false;
}

}  // namespace kovo
