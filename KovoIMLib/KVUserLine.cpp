#include "KovoIMLib/KVUserLine.h"

#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

void KVUserLine::post(Step step, bool offMain) {
  if (!step) return;
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back({std::move(step), offMain});
}

void KVUserLine::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
  }
  const bool onMain = kovo::RunLoop::isMainThread();
  for (;;) {
    Step step;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (steps_.empty()) {
        running_ = false;
        return;
      }
      if (onMain && steps_.front().offMain) {
        running_ = false;
        break;
      }
      step = std::move(steps_.front().step);
      steps_.pop_front();
    }
    // A step calls the application's code: what it throws stops that step,
    // not the line, whose later steps would otherwise wait for ever.
    try {
      step();
    } catch (...) {
      KV_LOG("a step of the user line threw; the line goes on");
    }
  }
  // Whoever takes the line first runs the step: this, or the thread that
  // posts next.
  kovo::DispatchQueue::global().async([weak = weak_from_this()] {
    if (std::shared_ptr<KVUserLine> line = weak.lock()) line->run();
  });
}
