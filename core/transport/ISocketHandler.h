#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

namespace KovoCloud {

class KVSocket;

// The select handler as its sockets see it. Sockets are borrowed: the
// handler never deletes one, and a socket removes itself in its destructor.
class ISocketHandler {
 public:
  virtual ~ISocketHandler() = default;

  // Queues the socket; it enters the table at the next Select.
  virtual void Add(KVSocket* socket) = 0;
  // Drops every reference to the socket (called by its destructor).
  virtual void Remove(KVSocket* socket) = 0;
  // One select() and the dispatch of its results.
  virtual int ISocketHandler_Select(struct timeval* timeout) = 0;
  // Read and write interest of the socket; the exception bit is always set.
  // Safe from any thread.
  virtual void Set(KVSocket* socket, bool read, bool write) = 0;
  // One pass of the event loop; the select() result.
  virtual int Select(int64_t seconds, int32_t microseconds) = 0;
  virtual bool Valid(KVSocket* socket) = 0;
  virtual size_t GetCount() = 0;
  virtual size_t MaxCount() = 0;
  virtual void SetCallOnConnect(bool value) = 0;
  virtual void SetCheckTimeout(bool value) = 0;
  virtual void SetClose(bool value) = 0;
};

}  // namespace KovoCloud
