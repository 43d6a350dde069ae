#pragma once

#include <pthread.h>

namespace KovoCloud {

// The core's non-recursive lock. The thread that holds it never locks it
// again; builds with KOVO_CHECKED_MUTEX use an error-checking mutex and
// abort on a relock or a foreign unlock, so such a fault cannot hide.
class KvMutex {
 public:
  KvMutex();
  ~KvMutex();
  KvMutex(const KvMutex&) = delete;
  KvMutex& operator=(const KvMutex&) = delete;

  virtual int Lock();
  virtual int Unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace KovoCloud
