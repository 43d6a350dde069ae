#pragma once

#include <pthread.h>

namespace KovoCloud {

// The transport's lock interface; both operations return the platform's
// result code (0 on success).
class IMutex {
 public:
  virtual ~IMutex() = default;
  virtual int Lock() = 0;
  virtual int Unlock() = 0;
};

// Non-recursive POSIX mutex, taken only through ScopedLock.
class Mutex : public IMutex {
 public:
  Mutex();
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  int Lock() override;
  int Unlock() override;

 private:
  pthread_mutex_t mutex_;
};

// Locks at construction, unlocks the same mutex at destruction.
class ScopedLock {
 public:
  explicit ScopedLock(IMutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~ScopedLock() { mutex_->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  IMutex* mutex_;
};

}  // namespace KovoCloud
