#include "core/transport/CThread.h"

#include <cerrno>

#include <atomic>

#include "core/transport/CoreLog.h"

namespace KovoCloud {
namespace {
std::atomic<ThreadStarter> g_threadStarter{nullptr};
}  // namespace

bool StartThread(void* (*routine)(void*), void* argument, int* error) {
  int code = 0;
  bool started = false;
  if (ThreadStarter starter = g_threadStarter.load()) {
    started = starter(routine, argument);
    code = started ? 0 : EAGAIN;
  } else {
    pthread_attr_t attributes;
    if ((code = pthread_attr_init(&attributes)) != 0) {
      KV_TLOG("pthread_attr_init failed\n");
    } else {
      // Nobody joins these threads; detached ones free their resources on exit.
      if ((code = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED)) != 0) {
        KV_TLOG("pthread_attr_setdetachstate failed\n");
      } else {
        pthread_t thread;
        code = pthread_create(&thread, &attributes, routine, argument);
        started = code == 0;
        if (!started) KV_TLOG("pthread_create failed\n");
      }
      // Once the thread runs it owns `argument`: a failure to release the
      // attributes is only logged, or the caller would free it under the thread.
      if (pthread_attr_destroy(&attributes) != 0) KV_TLOG("pthread_attr_destroy failed\n");
    }
  }
  if (error != nullptr) *error = code;
  return started;
}

void SetThreadStarterForTesting(ThreadStarter starter) { g_threadStarter.store(starter); }

int CThread::Start() {
  // Written before the thread exists: once it runs, the object may delete
  // itself in OnExit(), so Start() must not touch it after a success.
  error_ = 0;
  int code = 0;
  if (!StartThread(&CThread::ThreadEntry, this, &code)) error_ = code;
  return code;
}

void* CThread::ThreadEntry(void* self) {
  auto* thread = static_cast<CThread*>(self);
  thread->handle_ = pthread_self();
  thread->Run();
  thread->OnExit();  // may delete the object
  return nullptr;
}

}  // namespace KovoCloud
