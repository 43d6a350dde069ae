/*
 * Wraps one pthread mutex. With KOVO_CHECKED_MUTEX the mutex is error-checking, and a nonzero lock
 * or unlock result prints a message and aborts; otherwise the result code goes back to the caller.
 */
#include "core/transport/KvMutex.h"

#include <cstdio>
#include <cstdlib>

namespace KovoCloud {

KvMutex::KvMutex() {
#if defined(KOVO_CHECKED_MUTEX)
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A relock by the owner then returns an error instead of deadlocking.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
#else
  pthread_mutex_init(&mutex_, nullptr);
#endif
}

KvMutex::~KvMutex() { pthread_mutex_destroy(&mutex_); }

int KvMutex::Lock() {
  int rc = pthread_mutex_lock(&mutex_);
#if defined(KOVO_CHECKED_MUTEX)
  if (rc != 0) {
    std::fprintf(stderr, "KvMutex::Lock failed (%d): lock taken twice\n", rc);
    std::abort();
  }
#endif
  return rc;
}

int KvMutex::Unlock() {
  int rc = pthread_mutex_unlock(&mutex_);
#if defined(KOVO_CHECKED_MUTEX)
  if (rc != 0) {
    std::fprintf(stderr, "KvMutex::Unlock failed (%d): not the owner\n", rc);
    std::abort();
  }
#endif
  return rc;
}

}  // namespace KovoCloud
