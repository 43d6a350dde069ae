/*
 * Runs a select() event loop over a table of sockets keyed by descriptor. Each Select pass first
 * moves queued sockets into the table, then waits and dispatches read, write and exception events.
 * Next it runs the connect, timeout and close checks whose flags are set, erases the sockets
 * retired during the pass, and finally calls OnDelete on refused sockets. DeleteSocket calls
 * OnDelete at once but only queues the uid for erasure at the end of the pass, so walks over the
 * table stay valid. The handler closes sockets and calls OnDelete, but it never frees them.
 */
#include "core/transport/SocketHandler.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/transport/CoreLog.h"
#include "core/transport/KVSocket.h"
#include "core/transport/TcpSocket.h"

namespace KovoCloud {

SocketHandler::SocketHandler() {
  FD_ZERO(&read_);
  FD_ZERO(&write_);
  FD_ZERO(&exception_);
}

// Table sockets are closed without OnDelete; queued, refused and retiring sockets are only
// forgotten.
SocketHandler::~SocketHandler() {
  for (auto& [fd, socket] : sockets_) {
    if (socket != nullptr) socket->Close();
  }
  sockets_.clear();
  addQueue_.clear();
  refused_.clear();
  eraseList_.clear();
}

void SocketHandler::Add(KVSocket* socket) {
  if (socket != nullptr) addQueue_.push_back(socket);
}

void SocketHandler::Set(KVSocket* socket, bool read, bool write) {
  if (socket == nullptr) return;
  int fd = socket->GetSocket();
  // A descriptor outside 0..FD_SETSIZE-1 would make FD_SET write past the set, so it is ignored.
  if (fd < 0 || fd >= FD_SETSIZE) return;
  std::lock_guard<std::mutex> lock(setsMutex_);
  if (read) FD_SET(fd, &read_); else FD_CLR(fd, &read_);
  if (write) FD_SET(fd, &write_); else FD_CLR(fd, &write_);
  // Exception interest is always on, whatever read and write ask for.
  FD_SET(fd, &exception_);
}

int SocketHandler::Select(int64_t seconds, int32_t microseconds) {
  if (!addQueue_.empty()) AddIncoming();
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = microseconds;
  int result = ISocketHandler_Select(&tv);
  // Each check clears its own flag and sets it again when the table still needs it, so a check
  // keeps running on later passes.
  if (callOnConnect_.load()) CheckCallOnConnect();
  if (checkTimeout_.load()) CheckTimeout(SocketNow());
  if (checkClose_.load()) CheckClose();
  if (!eraseList_.empty()) EraseDeletedSockets();
  // Refused sockets never entered the table; they receive OnDelete only after the pass's events
  // and checks.
  while (!refused_.empty()) {
    KVSocket* socket = refused_.front();
    refused_.pop_front();
    if (socket != nullptr) socket->OnDelete();
  }
  return result;
}

int SocketHandler::ISocketHandler_Select(struct timeval* timeout) {
  fd_set rfds, wfds, efds;
  {
    // select() overwrites the sets it is given, and Set may run on sending threads, so copies are
    // taken under the lock.
    std::lock_guard<std::mutex> lock(setsMutex_);
    rfds = read_;
    wfds = write_;
    efds = exception_;
  }
  int n = ::select(maxDescriptor_ + 1, &rfds, &wfds, &efds, timeout);
  if (n == -1) {
    // A closed descriptor still in the sets fails every later select with EBADF; rebuilding drops
    // the bad entries so the next pass can work.
    if (errno == EBADF) RebuildFdset();
    int error = errno;
    KV_TLOG("error on select(): %d %s\n\n", error, std::strerror(error));
    return -1;
  }
  if (n > 0) {
    // Event operations may retire sockets only through DeleteSocket, which
    // erases at the end of the pass, so the table is stable here; a copy
    // keeps the walk safe even against Remove from a destructor.
    dispatch_.assign(sockets_.begin(), sockets_.end());
    for (auto& [fd, socket] : dispatch_) {
      if (socket == nullptr) {
        KV_TLOG("socket is NULL\n\n");
        continue;
      }
      // Each event checks Valid again, since a handler earlier in the walk may have taken this
      // socket out through Remove.
      if (FD_ISSET(fd, &rfds) && Valid(socket)) socket->OnRead();
      if (FD_ISSET(fd, &wfds) && Valid(socket)) socket->OnWrite();
      if (FD_ISSET(fd, &efds) && Valid(socket)) socket->OnException();
    }
  }
  return n;
}

void SocketHandler::AddIncoming() {
  while (!addQueue_.empty()) {
    // Once the limit is reached, the rest stay queued for a later pass.
    if (sockets_.size() >= MaxCount()) {
      KV_TLOG_AS("AddIncoming", "Select, %u, socket limit reached\n",
                 static_cast<unsigned>(sockets_.size()));
      return;
    }
    KVSocket* socket = addQueue_.front();
    addQueue_.pop_front();
    if (socket == nullptr || socket->GetSocket() == -1) {
      KV_TLOG_AS("AddIncoming", "Add, -1, Invalid socket\n");
      refused_.push_back(socket);
      continue;
    }
    int fd = socket->GetSocket();
    auto existing = sockets_.find(fd);
    if (existing != sockets_.end()) {
      KVSocket* old = existing->second;
      // On a repeated descriptor the socket with the larger uid wins. An equal uid is the same
      // socket added twice unless the pointers differ, and then the newcomer is refused.
      if (old != nullptr && old->GetUid() < socket->GetUid()) {
        KV_TLOG_AS("AddIncoming", "Add, %d, Replacing socket already in controlled queue (newer uid)\n", fd);
        DeleteSocket(old);
      } else if (old != nullptr && old->GetUid() == socket->GetUid()) {
        KV_TLOG_AS("AddIncoming", "Add, %d, Attempt to add socket already in controlled queue (same uid)\n", fd);
        if (old != socket) refused_.push_back(socket);
        continue;
      } else {
        KV_TLOG_AS("AddIncoming", "Add, %d, Attempt to add socket already in controlled queue (older uid)\n", fd);
        refused_.push_back(socket);
        continue;
      }
    }
    // The socket enters the table only so DeleteSocket can retire it through the usual end-of-pass
    // erase.
    if (socket->CloseAndDelete()) {
      KV_TLOG_AS("AddIncoming", "Add, %d, Added socket with SetCloseAndDelete() true\n", fd);
      sockets_[fd] = socket;
      DeleteSocket(socket);
      socket->Close();
      continue;
    }
    if (socket->CallOnConnect()) callOnConnect_.store(true);
    if (socket->HasTimeout()) checkTimeout_.store(true);
    auto* tcp = dynamic_cast<TcpSocket*>(socket);
    // A pending connect shows as writability, so it waits for write only. Other sockets read, and
    // also write while output is queued.
    if (tcp != nullptr && tcp->Connecting()) {
      Set(socket, false, true);
    } else {
      Set(socket, true, tcp != nullptr && tcp->GetOutputLength() > 0);
    }
    if (fd > maxDescriptor_) maxDescriptor_ = fd;
    sockets_[fd] = socket;
  }
}

void SocketHandler::CheckCallOnConnect() {
  callOnConnect_.store(false);
  // The walks work on copies because the callbacks may change the table through Remove.
  std::map<int, KVSocket*> table = sockets_;
  for (auto& [fd, socket] : table) {
    if (!Valid(socket) || !socket->CallOnConnect()) continue;
    socket->SetConnected(true);
    if (auto* tcp = dynamic_cast<TcpSocket*>(socket)) {
      // Output buffered before the connect (SendBuf's -3 case) is flushed before OnConnect runs.
      if (tcp->GetOutputLength() > 0) tcp->OnWrite();
      tcp->OnConnect();
    }
    socket->SetCallOnConnect(false);
    callOnConnect_.store(true);
  }
}

void SocketHandler::CheckTimeout(int64_t now) {
  checkTimeout_.store(false);
  std::map<int, KVSocket*> table = sockets_;
  for (auto& [fd, socket] : table) {
    if (!Valid(socket) || !socket->HasTimeout()) continue;
    if (socket->TimedOut(now)) {
      socket->SetTimeout(0);
      auto* tcp = dynamic_cast<TcpSocket*>(socket);
      if (tcp != nullptr && tcp->Connecting()) {
        // OnConnectTimeout leaves the connecting state, which clears the timeout; it is then armed
        // again with the connect timeout.
        tcp->OnConnectTimeout();
        tcp->SetTimeout(tcp->GetConnectTimeout());
      } else {
        socket->OnTimeout();
      }
    }
    checkTimeout_.store(true);
  }
}

void SocketHandler::CheckClose() {
  checkClose_.store(false);
  std::map<int, KVSocket*> table = sockets_;
  for (auto& [fd, socket] : table) {
    if (socket == nullptr || !Valid(socket)) continue;
    auto* tcp = dynamic_cast<TcpSocket*>(socket);
    // A lost socket is retired at once. A connected one that should flush first gets fewer than 5
    // since its close: it waits while output remains, then shuts its write side, and on the next
    // check closes.
    if (socket->Lost()) {
      DeleteSocket(socket);
    } else if (tcp != nullptr && tcp->IsConnected() && tcp->GetFlushBeforeClose() &&
               tcp->TimeSinceClose() < 5) {
      if (tcp->GetOutputLength() > 0) {
        KV_TLOG_AS("CheckClose", "Closing, %u, Sending all data before closing\n",
                   static_cast<unsigned>(tcp->GetOutputLength()));
      } else if ((tcp->GetShutdown() & 1) != 0) {
        Set(socket, false, false);
        socket->Close();
        DeleteSocket(socket);
      } else {
        if (fd != -1 && ::shutdown(fd, SHUT_WR) == -1) {
          KV_TLOG_AS("CheckClose", "graceful shutdown,%d,%s\n", errno, std::strerror(errno));
        }
        tcp->SetShutdown(1);
      }
    } else if (tcp != nullptr && tcp->IsConnected()) {
      // a working connection is left alone
    } else {
      // Any other socket, including one that is not a TcpSocket or not connected, loses its
      // interest bits, is closed and is retired.
      Set(socket, false, false);
      socket->Close();
      KV_TLOG_AS("CheckClose", "Closing, %d\n", socket->GetSocket());
      DeleteSocket(socket);
    }
    // The flag is set again for every valid socket in the table, so this check runs on every later
    // pass while such a socket exists.
    checkClose_.store(true);
  }
}

void SocketHandler::DeleteSocket(KVSocket* socket) {
  if (socket == nullptr) return;
  socket->OnDelete();
  // Erasing by uid rather than by pointer or descriptor means a newer socket reusing the
  // descriptor stays in the table.
  eraseList_.push_back(socket->GetUid());
}

void SocketHandler::EraseDeletedSockets() {
  bool erased = false;
  while (!eraseList_.empty()) {
    uint64_t uid = eraseList_.front();
    eraseList_.pop_front();
    erased = true;
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
      if (it->second != nullptr && it->second->GetUid() == uid) {
        sockets_.erase(it);
        break;
      }
    }
  }
  // The map is ordered by descriptor, so its last key is the largest remaining one.
  if (erased) maxDescriptor_ = sockets_.empty() ? 0 : sockets_.rbegin()->first;
}

void SocketHandler::RebuildFdset() {
  fd_set rfds, wfds, efds;
  FD_ZERO(&rfds);
  FD_ZERO(&wfds);
  FD_ZERO(&efds);
  std::vector<KVSocket*> bad;
  std::map<int, KVSocket*> table = sockets_;
  {
    std::lock_guard<std::mutex> lock(setsMutex_);
    for (auto& [fd, socket] : table) {
      // A socket is dropped when its descriptor no longer matches its key, is negative, or is
      // lost. It is also dropped when a zero-wait select on that descriptor alone fails with
      // EBADF. Every surviving socket keeps its interest bits.
      if (socket == nullptr || fd != socket->GetSocket() || fd < 0 || socket->Lost()) {
        KV_TLOG_AS("RebuildFdset", "Select, Bad fd:%d in fd_set (3)\n", fd);
        bad.push_back(socket);
        continue;
      }
      fd_set probe;
      FD_ZERO(&probe);
      FD_SET(fd, &probe);
      struct timeval zero = {0, 0};
      if (::select(fd + 1, &probe, nullptr, nullptr, &zero) == -1 && errno == EBADF) {
        KV_TLOG_AS("RebuildFdset", "Select, Bad fd:%d in fd_set (2)\n", fd);
        bad.push_back(socket);
        continue;
      }
      if (FD_ISSET(fd, &read_)) FD_SET(fd, &rfds);
      if (FD_ISSET(fd, &write_)) FD_SET(fd, &wfds);
      if (FD_ISSET(fd, &exception_)) FD_SET(fd, &efds);
    }
    read_ = rfds;
    write_ = wfds;
    exception_ = efds;
  }
  // OnDelete runs without the sets' lock.
  for (KVSocket* socket : bad) DeleteSocket(socket);
}

void SocketHandler::Remove(KVSocket* socket) {
  if (socket == nullptr) return;
  // Only the first entry that is this socket, or is null, is removed, searching the table, then
  // the add queue, then the refused list.
  for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
    if (it->second == socket || it->second == nullptr) {
      KV_TLOG("Remove, -1, Socket destructor called while still in use\n");
      sockets_.erase(it);
      return;
    }
  }
  for (auto it = addQueue_.begin(); it != addQueue_.end(); ++it) {
    if (*it == socket || *it == nullptr) {
      KV_TLOG("Remove, -2, Socket destructor called while still in use\n");
      addQueue_.erase(it);
      return;
    }
  }
  for (auto it = refused_.begin(); it != refused_.end(); ++it) {
    if (*it == socket || *it == nullptr) {
      KV_TLOG("Remove, -3, Socket destructor called while still in use\n");
      refused_.erase(it);
      return;
    }
  }
}

bool SocketHandler::Valid(KVSocket* socket) {
  if (socket == nullptr) return false;
  for (auto& [fd, s] : sockets_) {
    if (s == socket) return true;
  }
  return false;
}

// Queued and refused sockets count too, so Open's limit check includes sockets not yet in the
// table.
size_t SocketHandler::GetCount() { return sockets_.size() + addQueue_.size() + refused_.size(); }

}  // namespace KovoCloud
