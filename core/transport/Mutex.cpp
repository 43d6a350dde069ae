/*
 * Thin pthread wrapper with default attributes; results pass back to callers unchanged.
 */
#include "core/transport/Mutex.h"

namespace KovoCloud {

Mutex::Mutex() { pthread_mutex_init(&mutex_, nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }
int Mutex::Lock() { return pthread_mutex_lock(&mutex_); }
int Mutex::Unlock() { return pthread_mutex_unlock(&mutex_); }

}  // namespace KovoCloud
