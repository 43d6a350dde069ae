#pragma once

// Shared machinery of DispatchQueue, RunLoop, Timer and the virtual clock.
// Not for use outside platform/.

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kovo::dispatch_detail {

using Job = std::function<void()>;

enum class QueueKind { kMain, kSerial, kConcurrent };

// One queue's pending jobs. Serial and main queues keep them here; the
// concurrent queue hands each job straight to the worker pool.
struct QueueState {
  QueueState(std::string queueLabel, QueueKind queueKind)
      : label(std::move(queueLabel)), kind(queueKind) {}
  const std::string label;
  const QueueKind kind;

  // State below is protected by mutex.
  std::mutex mutex;
  std::deque<Job> jobs;
  bool draining = false;  // a pool task owns the serial queue's jobs
};

// Counts work that is queued or running on any queue, so that the main loop
// can tell when everything has gone idle. Every change bumps `generation`
// and wakes the waiters.
struct Activity {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t outstanding = 0;
  uint64_t generation = 0;

  void add(int64_t count);
};
Activity& GetActivity();

std::shared_ptr<QueueState> MainState();
std::shared_ptr<QueueState> GlobalState();

// Queues the job on the queue (nothing happens for an empty job).
void Submit(const std::shared_ptr<QueueState>& queue, Job job);

// Runs main-queue jobs on the calling thread until none is left.
void RunMainJobs();

// Runs at most `limit` main-queue jobs on the calling thread; true when more
// are waiting. For an outside loop that must not starve its other sources.
bool RunMainJobBatch(size_t limit);

// Called (outside every lock, on the submitting thread) after a job is
// queued on the main queue, while an outside loop drives the main queue.
void SetMainQueueWakeHook(std::function<void()> hook);

// Drops the main queue's pending jobs (test reset).
void DropMainJobs();

}  // namespace kovo::dispatch_detail
