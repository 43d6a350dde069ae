#include "platform/DispatchQueue.h"

#include <thread>
#include <vector>

#include "platform/DispatchInternal.h"
#include "platform/RunLoop.h"
#include "platform/Scheduler.h"

namespace kovo {
namespace dispatch_detail {
namespace {

// Worker threads for the concurrent queue and for draining serial queues.
// A thread is added whenever more tasks wait than threads are idle, so a
// task that blocks (a sync onto a serial queue) never starves the task it
// waits for. Threads live for the process.
class Pool {
 public:
  static constexpr size_t kMaxThreads = 64;

  void post(Job task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() < kMaxThreads) {
      threads_.emplace_back([this] { work(); });
    } else {
      wake_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (tasks_.empty()) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
      }
      Job task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // captured state dies outside the lock
      lock.lock();
    }
  }

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> tasks_;
  size_t idle_ = 0;
  std::vector<std::thread> threads_;
};

Pool& GetPool() {
  // Never destroyed: its threads outlive static destruction.
  static Pool* pool = new Pool;
  return *pool;
}

thread_local QueueState* t_current = nullptr;
thread_local std::shared_ptr<QueueState>* t_currentOwner = nullptr;

// Marks the calling thread as running a block of the queue.
class CurrentScope {
 public:
  explicit CurrentScope(std::shared_ptr<QueueState>& queue)
      : previous_(t_current), previousOwner_(t_currentOwner) {
    t_current = queue.get();
    t_currentOwner = &queue;
  }
  ~CurrentScope() {
    t_current = previous_;
    t_currentOwner = previousOwner_;
  }

 private:
  QueueState* previous_;
  std::shared_ptr<QueueState>* previousOwner_;
};

void RunJob(std::shared_ptr<QueueState> queue, Job& job) {
  // Counted done however it ends: a job that throws must not leave the
  // queues counted busy for ever.
  struct Done {
    ~Done() { GetActivity().add(-1); }
  } done;
  CurrentScope scope(queue);
  job();
  job = nullptr;
}

void Drain(std::shared_ptr<QueueState> queue) {
  for (;;) {
    Job job;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->jobs.empty()) {
        queue->draining = false;
        return;
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    RunJob(queue, job);
  }
}

// The outside loop's wake-up, copied out under its mutex and called after it
// is released, so a hook may queue work or be replaced while it runs.
using WakeHook = std::shared_ptr<const std::function<void()>>;

std::mutex& WakeHookMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

WakeHook& WakeHookSlot() {
  static WakeHook* slot = new WakeHook;
  return *slot;
}

WakeHook CurrentWakeHook() {
  std::lock_guard<std::mutex> lock(WakeHookMutex());
  return WakeHookSlot();
}

}  // namespace

void Activity::add(int64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    outstanding += count;
    ++generation;
  }
  changed.notify_all();
}

Activity& GetActivity() {
  static Activity* activity = new Activity;
  return *activity;
}

std::shared_ptr<QueueState> MainState() {
  static auto* state = new std::shared_ptr<QueueState>(
      std::make_shared<QueueState>("main", QueueKind::kMain));
  return *state;
}

std::shared_ptr<QueueState> GlobalState() {
  static auto* state = new std::shared_ptr<QueueState>(
      std::make_shared<QueueState>("global", QueueKind::kConcurrent));
  return *state;
}

void Submit(const std::shared_ptr<QueueState>& queue, Job job) {
  if (!job) return;
  GetActivity().add(1);
  if (queue->kind == QueueKind::kConcurrent) {
    GetPool().post([queue, job = std::move(job)]() mutable { RunJob(queue, job); });
    return;
  }
  bool startDrain = false;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->jobs.push_back(std::move(job));
    if (queue->kind == QueueKind::kSerial && !queue->draining) {
      queue->draining = true;
      startDrain = true;
    }
  }
  if (startDrain) GetPool().post([queue] { Drain(queue); });
  // Counted before it was queued, so the count never runs short; the main
  // loop may have looked at the queue in between, so wake it again.
  if (queue->kind == QueueKind::kMain) {
    GetActivity().add(0);
    WakeHook hook = CurrentWakeHook();
    if (hook) (*hook)();
  }
}

bool RunMainJobBatch(size_t limit) {
  std::shared_ptr<QueueState> main = MainState();
  for (size_t ran = 0;; ++ran) {
    Job job;
    {
      std::lock_guard<std::mutex> lock(main->mutex);
      if (main->jobs.empty()) return false;
      if (ran == limit) return true;
      job = std::move(main->jobs.front());
      main->jobs.pop_front();
    }
    RunJob(main, job);
  }
}

void SetMainQueueWakeHook(std::function<void()> hook) {
  WakeHook next = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> lock(WakeHookMutex());
  WakeHookSlot() = std::move(next);
}

void RunMainJobs() {
  std::shared_ptr<QueueState> main = MainState();
  for (;;) {
    Job job;
    {
      std::lock_guard<std::mutex> lock(main->mutex);
      if (main->jobs.empty()) return;
      job = std::move(main->jobs.front());
      main->jobs.pop_front();
    }
    RunJob(main, job);
  }
}

void DropMainJobs() {
  std::shared_ptr<QueueState> main = MainState();
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(main->mutex);
    dropped.swap(main->jobs);
  }
  if (!dropped.empty()) GetActivity().add(-static_cast<int64_t>(dropped.size()));
}

}  // namespace dispatch_detail

using dispatch_detail::QueueKind;
using dispatch_detail::QueueState;

DispatchQueue::DispatchQueue(const std::string& label)
    : state_(std::make_shared<QueueState>(label, QueueKind::kSerial)) {}

DispatchQueue DispatchQueue::main() { return DispatchQueue(dispatch_detail::MainState()); }

DispatchQueue DispatchQueue::global() { return DispatchQueue(dispatch_detail::GlobalState()); }

DispatchQueue DispatchQueue::current() {
  if (!dispatch_detail::t_currentOwner) return DispatchQueue(std::shared_ptr<QueueState>());
  return DispatchQueue(*dispatch_detail::t_currentOwner);
}

const std::string& DispatchQueue::label() const {
  static const std::string none;
  return state_ ? state_->label : none;
}

bool DispatchQueue::isMain() const { return state_ && state_->kind == QueueKind::kMain; }

void DispatchQueue::async(Block block) const {
  if (!state_ || !block) return;
  dispatch_detail::Submit(state_, std::move(block));
}

void DispatchQueue::sync(const Block& block) const {
  if (!state_ || !block) return;
  bool inline_ = dispatch_detail::t_current == state_.get() ||
                 state_->kind == QueueKind::kConcurrent;
  if (!inline_ && state_->kind == QueueKind::kMain && RunLoop::isMainThread()) {
    // The main thread is the one that would run it: catch up, then run.
    dispatch_detail::RunMainJobs();
    inline_ = true;
  }
  if (inline_) {
    std::shared_ptr<QueueState> self = state_;
    dispatch_detail::CurrentScope scope(self);
    block();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  dispatch_detail::Submit(state_, [&block, done] {
    block();
    {
      std::lock_guard<std::mutex> lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

void DispatchQueue::asyncAfter(double seconds, Block block) const {
  if (!state_ || !block) return;
  Scheduler& scheduler = Scheduler::get();
  std::shared_ptr<QueueState> state = state_;
  scheduler.schedule(scheduler.now() + seconds, [state, block = std::move(block)]() mutable {
    dispatch_detail::Submit(state, std::move(block));
  });
}

}  // namespace kovo
