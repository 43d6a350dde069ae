/*
 * One connection of the protocol client. Received bytes go into a ring, complete frames are cut
 * from it and dispatched by type, and PUBACK results are queued to be delivered between frames.
 * Outgoing PUBLISH and QUERY requests are filed under their message id in waiting_, guarded by
 * waitMutex_. An entry leaves the map by its ack, a send failure, the expiry scan, a reused id, a
 * new connection or destruction, and is answered outside the lock. The channel pointer is dropped
 * under channelMutex_ by Detach. Periodic checks measure seconds of SocketNow.
 */
#include "core/transport/CKvSocket.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/transport/CKmtpSendWaitting.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/ICallback.h"
#include "core/transport/KmtpPackage.h"
#include "core/transport/MD5.h"
#include "core/transport/NaviLookup.h"
#include "core/transport/SocketHandler.h"
#include "core/transport/TransportCodes.h"
#include "core/transport/TransportState.h"

namespace KovoCloud {
namespace {

// How long a PINGREQ, or a frame that has started to arrive, may go
// unanswered before the connection counts as dead.
constexpr int64_t kPingAnswerSeconds = 20;

// Maps one CONNACK status to its log line and to the code and text reported to the waiting login.
struct ConnAckRefusal {
  uint16_t status;
  const char* log;
  int32_t code;
  const char* text;
};

// OnConnAck handles status 0 and 6 itself and ignores anything above 9, so this table covers every
// other status.
constexpr ConnAckRefusal kRefusals[] = {
    {1, "version is incorrect", TransportCode::kVersionIncorrect, "version is incorrect"},
    {2, "id reject", TransportCode::kIdReject, "id reject"},
    {3, "server unavaliable", TransportCode::kServerUnavailable, "server unavaliable"},
    {4, "username or password error", TransportCode::kTokenIncorrect, "token incorrect."},
    {5, "not authorized", TransportCode::kNotAuthorized, "not authorized"},
    {7, "package name is invalid!", TransportCode::kPackageNameInvalid, "package name is invalid"},
    {8, "APP is blocked or deleted", TransportCode::kAppBlocked, "APP is blocked or deleted"},
    {9, "current user is blocked", TransportCode::kUserBlocked, "current user is blocked"},
};

// Only logged; nothing is queued to be sent again.
void LogUnacknowledged(const std::vector<uint16_t>& messageIds) {
  for (uint16_t id : messageIds) KV_TLOG("publish %u not acknowledged: its connection has ended\n", id);
}

}  // namespace

// The connect callback is copied from the channel once, here; it is null when there is no channel.
CKvSocket::CKvSocket(std::shared_ptr<SocketHandler> handler, CWork* channel)
    : detail::HandlerKeeper{handler},
      TcpSocket(*handler),
      channel_(channel),
      connectCallback_(channel != nullptr ? channel->GetConnectCallback() : nullptr) {}

ICallback* CKvSocket::TakeConnectCallbackToAnswer() {
  // The exchange makes taking atomic: of concurrent callers only one gets the callback, and only
  // that caller marks the channel answered.
  ICallback* callback = connectCallback_.exchange(nullptr);
  CWork* channel = channel_.load();
  if (callback != nullptr && channel != nullptr) channel->MarkConnectAnswered();
  return callback;
}

CKvSocket::~CKvSocket() {
  // Entries are swapped out under the lock and answered after it is released. Every request still
  // waiting hears a response time-out.
  std::map<uint16_t, std::unique_ptr<CKmtpSendWaitting>> left;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    left.swap(waiting_);
  }
  if (!left.empty()) {
    KV_TLOG_AS("EraseWaittingList", "EraseWaittingList\n");
    for (auto& [id, entry] : left) entry->Error(TransportCode::kResponseTimeout, "response timeout");
  }
}

template <typename F>
void CKvSocket::Detach(F before) {
  // Runs `before` and then ends the login and stops the channel. Because the pointer is cleared
  // under the same lock, a second call finds null, and `before` runs at most once per socket.
  std::lock_guard<std::mutex> lock(channelMutex_);
  CWork* channel = channel_.load();
  if (channel == nullptr) return;
  before(channel);
  channel->SetLoggedIn(false);
  channel->SetStop(true);
  channel_.store(nullptr);
}

void CKvSocket::EndLogin() {
  std::lock_guard<std::mutex> lock(channelMutex_);
  // Unlike Detach, this keeps the channel attached and does not stop it.
  if (CWork* channel = channel_.load()) channel->SetLoggedIn(false);
}

void CKvSocket::DetachChannel() {
  std::lock_guard<std::mutex> lock(channelMutex_);
  channel_.store(nullptr);
}

size_t CKvSocket::WaitingCount() {
  std::lock_guard<std::mutex> lock(waitMutex_);
  return waiting_.size();
}

// --- Receiving --------------------------------------------------------------

void CKvSocket::OnRawData(const uint8_t* bytes, size_t count) {
  // FrameStalled measures from this time.
  lastReceiveTime_ = SocketNow();
  char hex[3 * 32 + 1];
  FormatHexBytes(bytes, count < 32 ? count : 32, hex);
  KV_TLOG("%lx(%d) onRawData:(%ld bytes)\n%s\n",
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), GetSocket(),
          static_cast<long>(count), hex);
  CircularBuffer& ring = InputRing();
  size_t offset = 0;
  // The piece is fed in chunks no larger than the ring's free space, and all complete frames are
  // read after each chunk.
  while (offset < count) {
    // Never more than the ring's free space: the frame reader drains it
    // below, and an incomplete header leaves at most 6 bytes behind.
    size_t n = count - offset;
    if (n > ring.GetFreeSpace()) n = ring.GetFreeSpace();
    // No free space means the ring is full without a complete frame. Clearing it loses that
    // partial frame, and the loop retries the same offset.
    if (n == 0) {
      KV_TLOG("receive ring stuck, dropping its bytes\n");
      ring.Clear();
      continue;
    }
    ring.Write(bytes + offset, n);
    offset += n;
    uint16_t messageId = 0;
    std::unique_ptr<ReceivedPackage> package;
    while (ReadKmtpPackage(ring, package, messageId)) {
      // Once DISCONNECT is out nothing more is taken from the server, but
      // for what it acknowledges of this client's publishes: the server
      // has those, and a send shown failed would be sent again.
      if (!disconnectSent_.load() || package->type == KMTP_PUBACK) {
        // Queued PUBACK results are reported before any other frame is processed, so callers hear
        // them in arrival order.
        if (package->type != KMTP_PUBACK) DeliverResults();
        ProcessKmtpPackage(std::move(package));
      } else {
        package.reset();
      }
    }
    // Results of PUBACKs at the end of this chunk.
    DeliverResults();
    // A non-zero id left by the reader belongs to a frame still incomplete. FindAndSetFlag then
    // switches to offline mode until that id's ack arrives.
    if (messageId != 0) {
      KV_TLOG("message id is %d\n", messageId);
      FindAndSetFlag(messageId);
    }
  }
  // OnPublish sets the flag; the pass callback runs once per received piece, not per message, and
  // the exchange resets the flag.
  if (std::exchange(publishedInPass_, false)) {
    if (ReceivePassCallback callback = GetReceivePassCallback()) callback(channel_.load());
  }
}

void CKvSocket::DeliverResults() {
  // Taken out first: a result's callback may send, and a send that fails
  // at once reaches OnDisconnect, not this list.
  std::vector<Result> results;
  results.swap(results_);
  for (Result& result : results) {
    // A throwing callback is logged, and the remaining results are still delivered.
    try {
      result.entry->Error(result.code, result.text.c_str());
    } catch (const std::exception& e) {
      KV_TLOG("exception caught:%s\n", e.what());
    }
  }
  results.clear();
  // When nothing was queued during the callbacks, the emptied vector goes back to reuse its
  // storage; otherwise the new results stay.
  if (results_.empty()) results_.swap(results);  // keeps the capacity
}

void CKvSocket::ProcessKmtpPackage(std::unique_ptr<ReceivedPackage> package) {
  try {
    package->Descramble();
    KmtpReader reader(package->Body(), package->remainingLength);
    switch (package->type) {
      case KMTP_CONNACK: OnConnAck(reader); break;
      case KMTP_PUBLISH: OnPublish(*package, reader); break;
      case KMTP_PUBACK: OnPubAck(reader); break;
      case KMTP_QUERYACK: OnQueryAck(*package, reader); break;
      case KMTP_PINGRESP:
        KV_TLOG("pong received.\n");
        pongReceived_.store(true);
        // Zero means no ping outstanding: PingUnanswered turns false, and the next Ping starts a
        // fresh timing.
        pingSentTime_.store(0);
        break;
      case KMTP_DISCONNECT: OnServerDisconnect(reader); break;
      default: KV_TLOG("----!!!---- unknown type %d ----!!!---\n", package->type); break;
    }
  } catch (const std::exception& e) {
    KV_TLOG("exception caught:%s\n", e.what());
  }
}

void CKvSocket::OnConnAck(KmtpReader& reader) {
  KV_TLOG("connect ack\n");
  uint16_t status = reader.ReadUint16();
  // One that cannot be read, or whose status means nothing here, answers
  // nothing: the login still ends, by the time-out of its CONNACK.
  if (reader.failed()) {
    KV_TLOG("connect ack too short, dropped\n");
    return;
  }
  // The wait is left running, so CheckKmtpConnectState still ends the login after 10 seconds.
  if (status > 9) {
    KV_TLOG("connect ack with unknown status %u\n", status);
    return;
  }
  // Any readable status up to 9 ends the CONNACK wait.
  waitingConnAck_.store(false);
  CWork* channel = channel_.load();
  if (channel != nullptr && channel->IsDestroying()) {
    // A channel being destroyed neither logs in nor reports: it ends here.
    KV_TLOG("connect ack on a destroyed channel, closing\n");
    TakeConnectCallback();
    SetCloseAndDelete(true);
    Detach([](CWork*) {});
    return;
  }
  // On success the user id follows the status. The callback receives it by OnData when it is
  // present, then Error(0, "0") as the success result.
  if (status == 0) {
    netValid_.store(true);
    if (channel != nullptr) channel->SetReconnect(false);
    std::optional<std::string> userId = reader.GetUtf8String();
    ICallback* callback = TakeConnectCallbackToAnswer();
    if (channel != nullptr) channel->SetLoggedIn(true);
    if (!userId) {
      KV_TLOG("pszUserId is NULL.\n");
    } else if (callback != nullptr) {
      KV_TLOG("userId is: %s\n", userId->c_str());
      callback->OnData(reinterpret_cast<const unsigned char*>(userId->data()), userId->size());
    }
    if (callback != nullptr) {
      KV_TLOG("notify biz 0\n");
      callback->Error(0, "0");
    }
    return;
  }
  // The connect callback is not taken here; the connection closes and the channel is detached with
  // its navigation cache cleared.
  if (status == 6) {
    KV_TLOG("--!-- redirect --!--\n");
    SetCloseAndDelete(true);
    Detach([](CWork* c) { ClearNavCache(c, true); });
    return;
  }
  // The channel stays attached here; only the login callback hears the refusal.
  for (const ConnAckRefusal& refusal : kRefusals) {
    if (refusal.status != status) continue;
    KV_TLOG("%s\n", refusal.log);
    if (ICallback* callback = TakeConnectCallbackToAnswer()) callback->Error(refusal.code, refusal.text);
    return;
  }
}

void CKvSocket::OnServerDisconnect(KmtpReader& reader) {
  KV_TLOG("server disconnect\n");
  uint16_t reason = reader.ReadUint16();
  int32_t code = 0;
  const char* text = "";
  // A reason that cannot be read leaves code 0 as well.
  if (!reader.failed() && reason == 1) {
    code = TransportCode::kServerKick;
    text = "server disconnect kick";
  } else if (!reader.failed() && reason == 2) {
    code = TransportCode::kServerException;
    text = "server disconnect exception";
  }
  // Any other reason leaves a login still waiting to the server's close, or
  // else to the time-out of its CONNACK.
  if (code == 0) return;
  waitingConnAck_.store(false);
  // The login has ended before anybody hears of it: a connect made as it is
  // heard gets a new connection, not this one.
  EndLogin();
  // A login still waiting hears the reason as its result, ahead of the
  // status report.
  if (ICallback* callback = TakeConnectCallbackToAnswer()) callback->Error(code, text);
  // The status report goes out whether or not a login was waiting.
  NotifyStatus(code, text);
}

// --- Connecting and keep-alive ------------------------------------------------

void CKvSocket::OnConnect() {
  KV_TLOG("Socket connected %d.\n", GetSocket());
  // What waits from before this connection is answered, not dropped; and it
  // is taken before requests may go out again, so that none sent on this
  // connection is taken with it and never answered.
  std::map<uint16_t, std::unique_ptr<CKmtpSendWaitting>> stale;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    stale.swap(waiting_);
  }
  // Set before SendKmtpConnect, which refuses to send without it.
  netValid_.store(true);
  for (auto& [id, entry] : stale) entry->Error(TransportCode::kNetUnavailable, "net unavailable.");
  CWork* channel = channel_.load();
  // Without a channel there is nothing to log in; the stale entries above are still answered.
  if (channel == nullptr) return;
  if (channel->IsDestroying()) {
    KV_TLOG("channel is destroying, no login\n");
    TakeConnectCallback();
    SetCloseAndDelete(true);
    Detach([](CWork*) {});
    return;
  }
  const std::string& deviceId = channel->GetDeviceId();
  // An empty device id falls back to the default client id.
  SendKmtpConnect(deviceId.empty() ? Kmtp::kDefaultClientId : deviceId.c_str(),
                  channel->GetAppId().c_str(), channel->GetToken().c_str());
}

void CKvSocket::SendKmtpConnect(const char* clientId, const char* userName, const char* password) {
  KV_TLOG("--- send connect\n");
  if (!netValid_.load() || !IsConnected()) {
    KV_TLOG("IsConnected() return false, retry later.\n");
    return;
  }
  CWork* channel = channel_.load();
  std::string willTopic = channel != nullptr ? channel->GetAppName() : std::string();
  if (willTopic.empty()) willTopic = Kmtp::kDefaultWillTopic;
  CKmtpConnect packet(willTopic.c_str(), clientId, userName, password, 2, true);
  packet.PrintBuff();
  // The wait starts before the bytes leave, so a quick CONNACK finds it set.
  connectSentTime_.store(SocketNow());
  waitingConnAck_.store(true);
  // Clearing this lets OnRawData take every frame again on this connection.
  disconnectSent_.store(false);
  // An immediate send failure ends the wait and answers the login with a send failure instead of
  // waiting for the CONNACK time-out.
  if (SendBuf(packet.GetData(), packet.GetLength()) < 0) {
    waitingConnAck_.store(false);
    if (ICallback* callback = TakeConnectCallbackToAnswer()) {
      callback->Error(TransportCode::kSendFailed, "connect send fail");
    }
  }
}

bool CKvSocket::ConnAckOverdue(int64_t now) const {
  // Ten seconds: a CONNECT sent at 100 is overdue from 110.
  return waitingConnAck_.load() && now - connectSentTime_.load() >= 10;
}

void CKvSocket::CheckKmtpConnectState() {
  if (!ConnAckOverdue(SocketNow())) return;
  KV_TLOG("timeout for waiting connect ack, close it\n");
  if (ICallback* callback = TakeConnectCallbackToAnswer()) {
    callback->Error(TransportCode::kConnAckTimeout, "connect ack timeout");
  }
  // Unlike the other ends, this closes without detaching the channel.
  Close();
}

void CKvSocket::Ping() {
  int64_t now = SocketNow();
  int64_t sent = pingSentTime_.load();
  // The first ping records its time. A later call within 30 seconds of it is skipped: sent at 100,
  // a call at 130 returns and one at 131 sends again. A resend keeps the first time.
  if (sent == 0) {
    pingSentTime_.store(now);
  } else if (now - sent < 31) {
    KV_TLOG("ping request less than 30 seconds.\n");
    return;
  }
  pongReceived_.store(false);
  // A failed send is only reported; the connection is kept.
  if (SendBuf(Kmtp::kPingReq, sizeof Kmtp::kPingReq) < 0) {
    NotifyStatus(TransportCode::kPingSendFailed, "failed to send ping.");
  }
}

bool CKvSocket::PingUnanswered(int64_t now) const {
  const int64_t sent = pingSentTime_.load();
  // A ping sent at 100 with no PINGRESP counts as unanswered from 120.
  return !pongReceived_.load() && sent != 0 && now - sent >= kPingAnswerSeconds;
}

bool CKvSocket::FrameStalled(int64_t now) {
  CircularBuffer& ring = InputRing();
  // A pending frame or buffered bytes mean a frame has started; it stalls once no bytes at all
  // have arrived for 20 seconds.
  const bool partial = ring.pending != nullptr || ring.GetLength() > 0;
  return partial && now - lastReceiveTime_ >= kPingAnswerSeconds;
}

bool CKvSocket::WaitingExpired(int64_t createTime, int64_t now) const {
  // Offline mode suspends expiry. The clock starts at the later of creation and the end of the
  // last offline mode, so entries waiting through a long offline pass get a fresh 30 seconds. With
  // base 100, 131 expires and 130 does not.
  const int64_t base = offlineEndTime_ > createTime ? offlineEndTime_ : createTime;
  return !offlineMode_ && now - base > 30;
}

bool CKvSocket::TimeoutDue(int64_t now) {
  // oldestWaiting_ lets this check skip walking the map; kNoneWaiting means nothing waits.
  const int64_t oldest = oldestWaiting_.load();
  return PingUnanswered(now) || FrameStalled(now) || ConnAckOverdue(now) ||
         (oldest != kNoneWaiting && WaitingExpired(oldest, now));
}

void CKvSocket::CheckPingResp() {
  const int64_t now = SocketNow();
  // A stalled frame is checked only when the ping is fine, so one call gives up at most once.
  if (PingUnanswered(now)) {
    KV_TLOG("no ping response, close it\n");
    GiveUpUnanswered();
    return;
  }
  if (FrameStalled(now)) {
    KV_TLOG("incomplete package without progress for %d seconds, close it\n",
            static_cast<int>(now - lastReceiveTime_));
    GiveUpUnanswered();
  }
}

void CKvSocket::GiveUpUnanswered() {
  // Cleared first, so sends made during the status report fail with net unavailable.
  netValid_.store(false);
  SetCloseAndDelete(true);
  // Detached first, here and on every other end of a connection: the
  // channel no longer counts as logged in once the end is told.
  Detach([](CWork*) {});
  NotifyStatus(TransportCode::kPingNoResponse, "ping no response.");
}

void CKvSocket::SendKmtpDisconnect(int32_t code) {
  KV_TLOG("disconnect to server with code: %d\n", code);
  // DISCONNECT goes out only on a usable connection; afterwards OnRawData drops everything but
  // PUBACK.
  if (netValid_.load() && IsConnected()) {
    CKmtpSimpleAck<KMTP_DISCONNECT> packet(static_cast<uint16_t>(code));
    packet.PrintBuff();
    SendBuf(packet.GetData(), packet.GetLength());
    disconnectSent_.store(true);
  } else if (code != 3) {
    return;
  }
  // Code 3 ends the connection even when DISCONNECT cannot go out (network
  // switched, connect ack timed out): the channel is being destroyed.
  if (code == 3) {
    SetCloseAndDelete(true);
    Detach([](CWork*) {});
  }
}

// --- Socket events --------------------------------------------------------------

void CKvSocket::OnConnectFailed() {
  KV_TLOG("Socket OnConnectFailed\n");
  // The callback is taken before Detach, because it marks the channel answered only while the
  // channel is attached. Either the login hears the failure or the status report does, never both.
  SetCloseAndDelete(true);
  ICallback* callback = TakeConnectCallbackToAnswer();
  Detach([](CWork* c) { ClearNavCache(c, false); });
  if (callback != nullptr) {
    callback->Error(TransportCode::kNetUnavailable, "connect failed.");
  } else {
    NotifyStatus(TransportCode::kNetUnavailable, "connect failed.");
  }
}

void CKvSocket::OnDisconnect() {
  KV_TLOG("Socket OnDisconnect,%d\n", GetSocket());
  netValid_.store(false);
  // As in OnConnectFailed, the take comes before Detach.
  ICallback* callback = TakeConnectCallbackToAnswer();
  Detach([](CWork*) {});
  if (callback != nullptr) {
    callback->Error(TransportCode::kSocketDisconnect, "socket disconnect.");
  } else {
    NotifyStatus(TransportCode::kSocketDisconnect, "socket disconnect.");
  }
}

void CKvSocket::OnDelete() {
  KV_TLOG("Socket OnDelete() %d\n", GetSocket());
  // These stores make PingUnanswered, ConnAckOverdue and the net check all false, so the periodic
  // checks no longer act on a deleted socket.
  pongReceived_.store(true);
  waitingConnAck_.store(false);
  netValid_.store(false);
  // messageId_ is reset under the same lock the senders use to increment it.
  std::lock_guard<std::mutex> lock(waitMutex_);
  messageId_ = 0;
}

void CKvSocket::NotifyEnvironmentChange(int32_t code, const char* text, int32_t, ICallback*) {
  switch (code) {
    case 101:
      KV_TLOG("Environment: switch network, %s\n", text != nullptr ? text : "-");
      // Only the flag is cleared; later sends fail with net unavailable until OnConnect sets it
      // again.
      netValid_.store(false);
      break;
    case 105:
      KV_TLOG("Environment: heartbeat for android\n");
      Ping();
      break;
    case 107:
      KV_TLOG("Environment: enter background delay timeout\n");
      SendKmtpDisconnect(2);
      break;
    default: KV_TLOG("no more action for %d\n", code); break;
  }
}

// --- Requests -------------------------------------------------------------------

void CKvSocket::GetKmtpQueryMd5(const char* method, const char* targetId,
                                const unsigned char* payload, uint64_t length, char* out) {
  // On null input `out` is left as given; SendKmtpQuery passes zeros, so no dedupe happens.
  if (method == nullptr || targetId == nullptr) {
    KV_TLOG("method and targetId cannot be NULL.\n");
    return;
  }
  MD5 md5;
  md5.Update(method, std::strlen(method));
  md5.Update(targetId, std::strlen(targetId));
  // The digest covers method, target id and payload in that order, so identical queries give
  // identical digests.
  if (payload != nullptr && length > 0) md5.Update(payload, length);
  std::string hex = md5.HexDigest();
  // 32 hex characters plus the terminator: `out` must hold 33 bytes.
  std::memcpy(out, hex.c_str(), 33);
}

// The caller holds waitMutex_. A null callback files nothing, so its ack later finds no entry. An
// entry already waiting under a reused id is handed back in `replaced`, to be answered after the
// lock is released.
void CKvSocket::FileWaiting(uint16_t messageId, ICallback* callback, const char* md5,
                            std::unique_ptr<CKmtpSendWaitting>& replaced) {
  if (callback == nullptr) {
    KV_TLOG("callback is null!!!!!!\n");
    return;
  }
  auto entry = std::make_unique<CKmtpSendWaitting>(callback);
  if (md5 != nullptr && *md5 != '\0') entry->SetQueryMd5(md5);
  // Only ever lowered here; ScanWaittingList recomputes it from the map.
  if (entry->GetCreateTime() < oldestWaiting_.load()) oldestWaiting_.store(entry->GetCreateTime());
  auto& slot = waiting_[messageId];
  replaced = std::move(slot);
  slot = std::move(entry);
}

int32_t CKvSocket::SendPackage(CKmtpPackage& package, uint16_t messageId) {
  ICallback* callback = package.GetCallback();
  int32_t result = SendBuf(package.GetData(), package.GetLength());
  if (result < 0 && callback != nullptr) {
    std::unique_ptr<CKmtpSendWaitting> entry;
    {
      std::lock_guard<std::mutex> lock(waitMutex_);
      auto it = waiting_.find(messageId);
      // Only an entry that still holds this callback is failed, so a new request filed under the
      // same id is left alone.
      if (it != waiting_.end() && it->second->GetCallback() == callback) {
        entry = std::move(it->second);
        waiting_.erase(it);
      }
    }
    // The entry carries any query that joined meanwhile; without it (already
    // answered) the callback has had its result.
    if (entry) entry->Error(TransportCode::kSendFailed, "publish or query send fail");
  }
  return result;
}

void CKvSocket::SendKmtpPublish(const char* topic, const char* targetId, int32_t qos, bool flag,
                                const unsigned char* payload, uint64_t length,
                                ICallback* callback) {
  if (!netValid_.load() || !IsConnected()) {
    KV_TLOG("--- send publish, IsConnected:%d,m_bNetValid:%d\n", IsConnected(), netValid_.load());
    if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, "net unavailable.");
    NotifyStatus(TransportCode::kNetUnavailable, "net unavailable");
    return;
  }
  std::unique_ptr<CKmtpPublish> packet;
  std::unique_ptr<CKmtpSendWaitting> replaced;
  uint16_t id;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    // The entry is filed under the lock before the bytes leave, so a quick PUBACK finds it.
    id = ++messageId_;
    KV_TLOG("--- send publish len:(%lu bytes), Qos:(%d), MsgId:(%u), method:(%s)\n",
            static_cast<unsigned long>(length), qos, id, topic);
    packet = std::make_unique<CKmtpPublish>(id, payload, length, topic, targetId,
                                            static_cast<int8_t>(qos), flag, callback);
    FileWaiting(id, callback, nullptr, replaced);
  }
  // The displaced request hears a time-out outside the lock.
  if (replaced) replaced->Error(TransportCode::kResponseTimeout, "response timeout");
  packet->PrintBuff();
  SendPackage(*packet, id);
}

void CKvSocket::SendKmtpQuery(const char* method, const char* targetId, int32_t qos, bool flag,
                              const unsigned char* payload, uint64_t length,
                              ICallback* callback) {
  if (!netValid_.load() || !IsConnected()) {
    KV_TLOG("--- send query, IsConnected:%d,m_bNetValid:%d\n", IsConnected(), netValid_.load());
    if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, "net unavailable.");
    NotifyStatus(TransportCode::kNetUnavailable, "net unavailable");
    return;
  }
  char md5[33] = {};
  GetKmtpQueryMd5(method, targetId, payload, length, md5);
  std::unique_ptr<CKmtpQuery> packet;
  std::unique_ptr<CKmtpSendWaitting> replaced;
  uint16_t id;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    // A query with the same digest still waiting is joined instead of sent again: no id is taken,
    // no packet goes out, and this callback hears the same answer.
    if (md5[0] != '\0') {
      for (auto& [waitingId, entry] : waiting_) {
        if (!entry->IsSameQuery(md5)) continue;
        KV_TLOG("last query not response,msgid(%d)!!!!\n", waitingId);
        entry->AddCallback(callback);
        return;
      }
    }
    id = ++messageId_;
    KV_TLOG("--- send query len:(%lu bytes),Qos:(%d),msgid:(%d),method:(%s) \n",
            static_cast<unsigned long>(length), qos, id, method);
    packet = std::make_unique<CKmtpQuery>(id, payload, length, method, targetId,
                                          static_cast<int8_t>(qos), flag, callback);
    FileWaiting(id, callback, md5, replaced);
  }
  if (replaced) replaced->Error(TransportCode::kResponseTimeout, "response timeout");
  packet->PrintBuff();
  SendPackage(*packet, id);
}

std::unique_ptr<CKmtpSendWaitting> CKvSocket::FindAndEraseWaittingPackage(uint16_t messageId) {
  std::lock_guard<std::mutex> lock(waitMutex_);
  auto it = waiting_.find(messageId);
  if (it == waiting_.end()) {
    KV_TLOG("not found in map\n");
    return nullptr;
  }
  std::unique_ptr<CKmtpSendWaitting> entry = std::move(it->second);
  waiting_.erase(it);
  return entry;
}

void CKvSocket::ScanWaittingList() {
  std::vector<std::pair<uint16_t, std::unique_ptr<CKmtpSendWaitting>>> expired;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    // Offline mode skips the scan, leaving oldestWaiting_ as it was.
    if (offlineMode_) return;
    const int64_t now = SocketNow();
    int64_t oldest = kNoneWaiting;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      const int64_t created = it->second->GetCreateTime();
      if (WaitingExpired(created, now)) {
        expired.emplace_back(it->first, std::move(it->second));
        it = waiting_.erase(it);
      } else {
        if (created < oldest) oldest = created;
        ++it;
      }
    }
    // kNoneWaiting when nothing remains, which turns the expiry part of TimeoutDue off.
    oldestWaiting_.store(oldest);
  }
  for (auto& [id, entry] : expired) {
    KV_TLOG("ack timeout, msgid:%d\n", id);
    entry->Error(TransportCode::kResponseTimeout, "response timeout");
    entry.reset();
    // A ping follows each expiry to probe whether the connection still answers.
    Ping();
  }
}

void CKvSocket::FindAndSetFlag(uint16_t messageId) {
  // Resetting offlineEndTime_ means that, after this mode ends, expiry starts again from the new
  // end time.
  offlineId_ = messageId;
  offlineEndTime_ = 0;
  offlineMode_ = true;
  if (CWork* channel = channel_.load()) {
    KV_TLOG("dealing with the offline message, loop interval: 10 ms.\n");
    channel->SetLoopInterval(10);
  }
}

void CKvSocket::EndOfflineMode(uint16_t messageId) {
  // Only the ack of the id that started the mode ends it; any other ack leaves the 10 ms loop
  // running.
  if (!offlineMode_ || offlineId_ != messageId) return;
  offlineId_ = 0;
  offlineEndTime_ = SocketNow();
  offlineMode_ = false;
  if (CWork* channel = channel_.load()) {
    KV_TLOG("done with the offline message, loop interval: 1s.\n");
    channel->SetLoopInterval(1000);
  }
}

void CKvSocket::OnPubAck(KmtpReader& reader) {
  // Layout: id u16, server seconds u32, status u16, milliseconds u16.
  uint16_t id = reader.ReadUint16();
  uint32_t seconds = reader.ReadUint32();
  uint16_t status = reader.ReadUint16();
  uint16_t millis = reader.ReadUint16();
  if (reader.failed()) {
    KV_TLOG("publish ack too short, dropped\n");
    return;
  }
  char time[32];
  FormatLocalTimeInto(seconds, time);
  KV_TLOG("publish ack, msgid(%d) statuscode(%d) time(%ld)(%s), m_second(%d)\n", id, status,
          static_cast<long>(seconds), time, millis);
  // A PUBACK that arrived in pieces turned the 10 ms mode on; its end
  // turns it off, as a QUERYACK's does.
  EndOfflineMode(id);
  std::unique_ptr<CKmtpSendWaitting> entry = FindAndEraseWaittingPackage(id);
  if (!entry) {
    KV_TLOG("pPackage is null\n");
    return;
  }
  // "%ld%03d": the server time in milliseconds as text.
  std::string text = std::to_string(seconds) + (millis < 10 ? "00" : millis < 100 ? "0" : "") +
                     std::to_string(millis);
  // Delivered by DeliverResults before the next non-PUBACK frame or at the end of the chunk.
  results_.push_back({std::move(entry), status, std::move(text)});
}

void CKvSocket::OnQueryAck(const ReceivedPackage& package, KmtpReader& reader) {
  uint16_t id = reader.ReadUint16();
  uint32_t seconds = reader.ReadUint32();
  uint16_t status = reader.ReadUint16();
  if (reader.failed()) {
    KV_TLOG("query ack too short, dropped\n");
    return;
  }
  char time[32];
  FormatLocalTimeInto(seconds, time);
  KV_TLOG("query ack, msgid(%d) statuscode(%d) time(%d)(%s)\n", id, status,
          static_cast<int>(seconds), time);
  EndOfflineMode(id);
  std::unique_ptr<CKmtpSendWaitting> entry = FindAndEraseWaittingPackage(id);
  if (!entry) {
    KV_TLOG("pPackage is null\n");
    return;
  }
  // The QUERYCONFIRM goes out before any callback runs.
  if (package.qos != 0) SendKmtpQueryConfirm(id);
  size_t n = reader.Remaining();
  // Data goes by OnData, then the status with the server seconds as text. An empty payload reports
  // kNoPayload whatever the status.
  if (n > 0) {
    entry->OnData(reader.Current(), n);
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(seconds));
    entry->Error(status, text);
  } else {
    entry->Error(TransportCode::kNoPayload, "no payload");
  }
}

void CKvSocket::OnPublish(const ReceivedPackage& package, KmtpReader& reader) {
  // Layout: 8 skipped bytes, seconds u32, topic, target id, message id u16, then the payload to
  // the end.
  reader.Skip(8);
  uint32_t seconds = reader.ReadUint32();
  std::optional<std::string> topic = reader.GetUtf8String();
  std::optional<std::string> targetId = reader.GetUtf8String();
  uint16_t id = reader.ReadUint16();
  if (reader.failed()) {
    KV_TLOG("publish too short, dropped\n");
    return;
  }
  size_t n = reader.Remaining();
  const uint8_t* payload = reader.Current();
  // The payload carries message contents: the line gives its length only.
  char time[32];
  FormatLocalTimeInto(seconds, time);
  KV_TLOG("publish(Qos:%d), %s, %s, %d, %s, <%zu bytes>\n", package.qos,
          time, topic ? topic->c_str() : "(null)", id,
          targetId ? targetId->c_str() : "(null)", n);
  PublishCallback callback = GetPublishCallback();
  if (n == 0 || callback == nullptr) {
    // Nothing to store: acknowledged at once.
    if (package.qos != 0) SendPublishAcks({id});
    return;
  }
  // The receiver acknowledges once it has stored the message.
  PublishReceipt receipt;
  // The receipt holds only a weak pointer: an ack owed after the socket is gone is logged, not
  // sent.
  if (package.qos != 0) receipt = PublishReceipt(weak_from_this(), id);
  callback(channel_.load(), topic ? topic->c_str() : nullptr,
           targetId ? targetId->c_str() : nullptr, package.qos, package.dup != 0,
           payload, n, std::move(receipt));
  publishedInPass_ = true;
}

PublishReceipt& PublishReceipt::operator=(PublishReceipt&& other) noexcept {
  socket_ = std::move(other.socket_);
  messageId_ = other.messageId_;
  // The debt moves with the receipt, so only one copy can send the ack.
  owed_ = std::exchange(other.owed_, false);
  return *this;
}

void PublishReceipt::Send() {
  std::vector<PublishReceipt> one;
  // Moving out clears this receipt's debt before SendAll runs.
  one.push_back(std::move(*this));
  SendAll(one);
}

bool CKvSocket::SendPublishAcks(const std::vector<uint16_t>& messageIds) {
  // CloseAndDelete blocks acks on a connection that is closing.
  if (!netValid_.load() || !IsConnected() || CloseAndDelete()) {
    LogUnacknowledged(messageIds);
    return false;
  }
  std::vector<uint8_t> bytes;
  for (uint16_t id : messageIds) {
    KV_TLOG("--- send publish ack\n");
    CKmtpPublishAck packet(id, nullptr, 0);
    packet.PrintBuff();
    // All acks go out in one buffer with one SendBuf; an empty id list counts as sent.
    bytes.insert(bytes.end(), packet.GetData(), packet.GetData() + packet.GetLength());
  }
  if (bytes.empty() || SendBuf(bytes.data(), bytes.size()) == 0) return true;
  LogUnacknowledged(messageIds);
  return false;
}

void PublishReceipt::SendAll(std::vector<PublishReceipt>& receipts) {
  // Receipts are grouped into runs of adjacent entries of the same socket, compared by owner,
  // which still works once the weak pointers have expired. Receipts of one socket that are not
  // adjacent form separate runs.
  for (size_t at = 0; at < receipts.size();) {
    // A run of receipts owed on one connection.
    size_t end = at;
    std::vector<uint16_t> ids;
    for (; end < receipts.size(); ++end) {
      PublishReceipt& receipt = receipts[end];
      const bool sameSocket = !receipts[at].socket_.owner_before(receipt.socket_) &&
                              !receipt.socket_.owner_before(receipts[at].socket_);
      if (!sameSocket) break;
      // Receipts that no longer owe stay in the run but add no id.
      if (receipt.owed_) ids.push_back(receipt.messageId_);
    }
    if (!ids.empty()) {
      bool sent = false;
      if (std::shared_ptr<CKvSocket> socket = receipts[at].socket_.lock()) {
        sent = socket->SendPublishAcks(ids);
      } else {
        LogUnacknowledged(ids);
      }
      // Only success clears the run's debts; after a failure they stay owed and can be sent again.
      if (sent) {
        for (size_t i = at; i < end; ++i) receipts[i].owed_ = false;
      }
    }
    at = end;
  }
}

void CKvSocket::SendSimple(CKmtpPackage& package) {
  package.PrintBuff();
  // The send result is not checked.
  SendBuf(package.GetData(), package.GetLength());
}

void CKvSocket::SendKmtpQueryConfirm(uint16_t messageId) {
  KV_TLOG("send query confirm\n");
  // Sent only on a usable connection; otherwise the status report stands in for it and no confirm
  // is queued.
  if (netValid_.load() && IsConnected()) {
    CKmtpSimpleAck<KMTP_QUERYCONFIRM> packet(messageId);
    SendSimple(packet);
  } else {
    NotifyStatus(TransportCode::kNetUnavailable, "net unavailable");
  }
}

}  // namespace KovoCloud
