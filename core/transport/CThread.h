#pragma once

#include <pthread.h>

#include <cstdint>

namespace KovoCloud {

// Starts `routine(argument)` on a new detached thread: the one way the core
// starts threads. False (logged) when it cannot start, and then the routine
// never runs; `error`, when given, receives the platform's code.
bool StartThread(void* (*routine)(void*), void* argument, int* error = nullptr);

// Test seam: replaces StartThread's thread creation (null restores it).
using ThreadStarter = bool (*)(void* (*routine)(void*), void* argument);
void SetThreadStarterForTesting(ThreadStarter starter);

// Base of the threads the core starts. Start() runs Run() and then OnExit()
// on a new detached thread; a subclass may delete itself inside OnExit(),
// and nothing touches the object after OnExit() returns.
class CThread {
 public:
  CThread() = default;
  virtual ~CThread() = default;
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // 0 when the thread started; otherwise the creation error, also kept in
  // error(), and Run()/OnExit() are never called.
  int Start();

  pthread_t handle() const { return handle_; }
  int32_t error() const { return error_; }

 protected:
  virtual int32_t Run() = 0;
  virtual int32_t OnExit() { return 0; }

 private:
  static void* ThreadEntry(void* self);

  pthread_t handle_{};
  int32_t error_ = 0;
};

}  // namespace KovoCloud
