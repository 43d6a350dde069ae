#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/transport/KmtpReader.h"
#include "core/transport/TcpSocket.h"

namespace KovoCloud {

class CKmtpPackage;
class CKmtpSendWaitting;
class CWork;
class ICallback;
class SocketHandler;

namespace detail {
// Keeps the handler alive until after the socket's base destructor has
// removed the socket from it (bases are destroyed last-declared first).
struct HandlerKeeper {
  std::shared_ptr<SocketHandler> keptHandler;
};
}  // namespace detail

// The Kmtp protocol client of one connection attempt: CONNECT/CONNACK,
// keep-alive, DISCONNECT, redirect, and the requests with their waiting
// list. Event operations, the dispatcher and the timer checks run on the
// channel's work thread; SendKmtpPublish, SendKmtpQuery, SendKmtpDisconnect,
// Ping and NotifyEnvironmentChange also come from callers' threads. The
// waiting list and message ids sit under waitMutex_; the channel pointer is
// changed only under channelMutex_. No callback runs under either lock.
class CKvSocket : private detail::HandlerKeeper,
                  public TcpSocket,
                  public std::enable_shared_from_this<CKvSocket> {
 public:
  // `channel` is borrowed until DetachChannel (the channel detaches before
  // it is freed).
  CKvSocket(std::shared_ptr<SocketHandler> handler, CWork* channel);
  ~CKvSocket() override;

  void OnDelete() override;
  void OnConnect() override;
  void OnConnectFailed() override;
  void OnDisconnect() override;
  void OnRawData(const uint8_t* bytes, size_t length) override;
  // Sends a built packet; on a failed send withdraws the waiting entry
  // filed under `messageId` (if any) and gives it 30014. SendBuf's result.
  virtual int32_t SendPackage(CKmtpPackage& package, uint16_t messageId);

  void ProcessKmtpPackage(std::unique_ptr<ReceivedPackage> package);
  void SendKmtpConnect(const char* clientId, const char* userName, const char* password);
  void SendKmtpDisconnect(int32_t code);
  void Ping();
  // Ends the connection (30013, as a missing PINGRESP does) when a PINGREQ
  // went unanswered for 20 seconds, or when a partly received frame has
  // made no progress for as long: a header whose body never comes would
  // otherwise turn every later byte into that body.
  void CheckPingResp();
  void CheckKmtpConnectState();
  // Whether CheckPingResp, CheckKmtpConnectState or ScanWaittingList has a
  // time-out to act on at `now` (seconds): no lock and no system call, and
  // it errs only towards true. Work thread.
  bool TimeoutDue(int64_t now);
  void NotifyEnvironmentChange(int32_t code, const char* text, int32_t value,
                               ICallback* callback);
  void ClearConnectCallback() { connectCallback_.store(nullptr); }
  // Forgets the channel without stopping it (the channel is being freed).
  void DetachChannel();

  // Requests and acknowledgements.
  void SendKmtpPublish(const char* topic, const char* targetId, int32_t qos, bool flag,
                       const unsigned char* payload, uint64_t length, ICallback* callback);
  void SendKmtpQuery(const char* method, const char* targetId, int32_t qos, bool flag,
                     const unsigned char* payload, uint64_t length, ICallback* callback);
  // 32 lower-case hex digits of MD5(method + targetId + payload) into `out`
  // (33 bytes); `out` unchanged when method or target id is missing.
  static void GetKmtpQueryMd5(const char* method, const char* targetId,
                              const unsigned char* payload, uint64_t length, char* out);
  void ScanWaittingList();
  void FindAndSetFlag(uint16_t messageId);
  // PUBACKs in one write (a publish with nothing to store, or those given
  // later by PublishReceipts): sent while this connection is up, else
  // dropped (logged) without a status report, since the connection they
  // belonged to has gone and its loss was reported already. True when they
  // were written (or queued) on the connection.
  bool SendPublishAcks(const std::vector<uint16_t>& messageIds);
  void SendKmtpQueryConfirm(uint16_t messageId);

  bool NetValid() const { return netValid_.load(); }
  bool OfflineMode() const { return offlineMode_; }
  size_t WaitingCount();

 private:
  // Needs waitMutex_ held. The entry is the list's from here on.
  void FileWaiting(uint16_t messageId, ICallback* callback, const char* md5,
                   std::unique_ptr<CKmtpSendWaitting>& replaced);
  std::unique_ptr<CKmtpSendWaitting> FindAndEraseWaittingPackage(uint16_t messageId);
  // Detaches from the channel, running `before` on it first (under the lock).
  template <typename F>
  void Detach(F before);
  // The channel no longer counts as logged in (a server DISCONNECT: the
  // connection's close follows).
  void EndLogin();
  // Takes the connect callback without answering it.
  ICallback* TakeConnectCallback() { return connectCallback_.exchange(nullptr); }
  // Takes the connect callback to give it its one result; the channel then
  // counts as answered.
  ICallback* TakeConnectCallbackToAnswer();
  void SendSimple(CKmtpPackage& package);

  // The conditions of the time-outs, each at `now` (seconds).
  bool PingUnanswered(int64_t now) const;
  bool FrameStalled(int64_t now);  // work thread
  bool ConnAckOverdue(int64_t now) const;
  bool WaitingExpired(int64_t createTime, int64_t now) const;  // work thread

  // The results of the PUBACKs of one read, given in arrival order once the
  // read is handled (or before any other packet's callbacks), so that a
  // caller waiting for several wakes once for them.
  void DeliverResults();

  void OnConnAck(KmtpReader& reader);
  void OnServerDisconnect(KmtpReader& reader);
  void OnPublish(const ReceivedPackage& package, KmtpReader& reader);
  void OnPubAck(KmtpReader& reader);
  void OnQueryAck(const ReceivedPackage& package, KmtpReader& reader);
  void EndOfflineMode(uint16_t messageId);
  // Gives the connection up as unanswered: 30013 to the status callback,
  // the socket closed, the channel stopped.
  void GiveUpUnanswered();

  std::atomic<int64_t> pingSentTime_{0};
  std::atomic<int64_t> connectSentTime_{0};
  std::atomic<bool> pongReceived_{true};
  std::atomic<bool> waitingConnAck_{false};
  std::atomic<CWork*> channel_;
  std::atomic<ICallback*> connectCallback_;
  std::atomic<bool> netValid_{false};
  std::atomic<bool> disconnectSent_{false};

  // When bytes last arrived; work thread only.
  int64_t lastReceiveTime_ = 0;

  std::mutex channelMutex_;

  // State below is protected by waitMutex_.
  std::mutex waitMutex_;
  std::map<uint16_t, std::unique_ptr<CKmtpSendWaitting>> waiting_;
  uint16_t messageId_ = 0;
  // At most the creation time of every waiting entry (kNoneWaiting when
  // there is none): written under waitMutex_, read without it.
  static constexpr int64_t kNoneWaiting = INT64_MAX;
  std::atomic<int64_t> oldestWaiting_{kNoneWaiting};

  struct Result {
    std::unique_ptr<CKmtpSendWaitting> entry;
    int32_t code;
    std::string text;
  };
  // Work thread only.
  std::vector<Result> results_;

  // Work thread only.
  bool publishedInPass_ = false;  // a PUBLISH went to the callback in this read
  uint16_t offlineId_ = 0;
  int64_t offlineEndTime_ = 0;
  bool offlineMode_ = false;
};

}  // namespace KovoCloud
