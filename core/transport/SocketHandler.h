#pragma once

#include <sys/select.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>
#include <mutex>

#include "core/transport/ISocketHandler.h"

namespace KovoCloud {

class TcpSocket;

// The select() event loop over a table of borrowed sockets. Select, Add and
// every event operation and check run on one thread (the channel's work
// thread); Set may also come from threads that send, so the interest sets
// sit under their own small lock.
class SocketHandler : public ISocketHandler {
 public:
  SocketHandler();
  ~SocketHandler() override;

  void Add(KVSocket* socket) override;
  void Remove(KVSocket* socket) override;
  int ISocketHandler_Select(struct timeval* timeout) override;
  void Set(KVSocket* socket, bool read, bool write) override;
  int Select(int64_t seconds, int32_t microseconds) override;
  bool Valid(KVSocket* socket) override;
  size_t GetCount() override;
  size_t MaxCount() override { return FD_SETSIZE; }
  void SetCallOnConnect(bool value) override { callOnConnect_.store(value); }
  void SetCheckTimeout(bool value) override { checkTimeout_.store(value); }
  void SetClose(bool value) override { checkClose_.store(value); }

 private:
  void AddIncoming();
  void CheckCallOnConnect();
  void CheckTimeout(int64_t now);
  void CheckClose();
  void DeleteSocket(KVSocket* socket);
  void EraseDeletedSockets();
  void RebuildFdset();

  std::map<int, KVSocket*> sockets_;
  // The table as it stood when a select returned, walked for the dispatch;
  // kept between passes so a pass allocates nothing.
  std::vector<std::pair<int, KVSocket*>> dispatch_;
  std::list<KVSocket*> addQueue_;
  std::list<KVSocket*> refused_;
  int maxDescriptor_ = 0;
  std::list<uint64_t> eraseList_;
  std::atomic<bool> callOnConnect_{false};
  std::atomic<bool> checkTimeout_{false};
  std::atomic<bool> checkClose_{false};

  // State below is protected by setsMutex_.
  std::mutex setsMutex_;
  fd_set read_;
  fd_set write_;
  fd_set exception_;
};

}  // namespace KovoCloud
