#include "core/transport/CThread.h"

namespace KovoCloud {

int CThread::Start() {
  // Written before the thread exists: once it runs, the object may delete
  // itself in OnExit(), so Start() must not touch it after a success.
  error_ = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads; detached ones free their resources on exit.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  int rc = pthread_create(&thread, &attr, &CThread::ThreadEntry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) error_ = rc;
  return rc;
}

void* CThread::ThreadEntry(void* self) {
  auto* thread = static_cast<CThread*>(self);
  thread->handle_ = pthread_self();
  thread->Run();
  thread->OnExit();  // may delete the object
  return nullptr;
}

}  // namespace KovoCloud
