/*
 * Holds the base lifecycle every server command shares: a process-wide count of live commands, the
 * answer copy kept by OnData, and Error as the single end that reads the server time, decodes on
 * success and hands over to Notify. Helpers build and parse bodies through the client's schema,
 * copy what the transport reads before sending, route a send through the client's held-send line,
 * and run store work only while the store of the user the command was made for is open.
 */
#include "core/client/CCommand.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "core/client/ApiSupport.h"
#include "core/client/ClientCodes.h"
#include "core/client/ClientTransport.h"
#include "core/client/KCloudClient.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/TransportCodes.h"

namespace KovoCloud {

// Worked example: "12345" has 5 characters, so it reads as seconds and gives 12345000; a
// 13-character value is returned unchanged as milliseconds.
int64_t ParseServerTime(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = strlen(text);
  const int64_t number = StringToLong(text);
  // A value that reads as zero or negative gives 0, which Error takes as no server time and so
  // leaves the client's time delta alone.
  if (number <= 0) return 0;
  // Kept in 64 bits throughout: seconds times 1000 overflow 32 bits.
  return length <= 10 ? number * 1000 : number;
}

namespace {
// Atomic because commands are made on posting threads and deleted on work threads.
std::atomic<int> g_liveCommands{0};
}  // namespace

CCommand::CCommand() { ++g_liveCommands; }

CCommand::~CCommand() {
  client_ = nullptr;
  channel_ = nullptr;
  --g_liveCommands;
}

int CCommand::LiveCount() { return g_liveCommands; }

bool CCommand::OnData(const unsigned char* data, uint64_t length) {
  // Capped at INT32_MAX - 1 so the length fits answerLength_ and the answer plus its appended NUL
  // stays within int32 range.
  if (data == nullptr || length == 0 ||
      length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max() - 1)) {
    return false;
  }
  answer_.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + length);
  // The NUL lets answer() be read as a C string; answerLength_ leaves it out and is what
  // ParseAnswer hands to the parser.
  answer_.push_back('\0');
  answerLength_ = static_cast<int32_t>(length);
  return true;
}

void CCommand::Error(int32_t code, const char* text) {
  status_ = code;
  // Only status 0 reads a server time and decodes; a failure goes straight to Notify with status_
  // holding its code.
  if (code == 0) {
    serverTime_ = ParseServerTime(text);
    // The delta is local minus server milliseconds: local 5000 and server 4200 give 800.
    if (serverTime_ != 0 && client_ != nullptr) client_->SetTimeDelta(GetTimeMs() - serverTime_);
    Decode();
  }
  Notify();  // deletes the command (or sends its second step): nothing after this
}

void CCommand::SetSocket(KCloudClient* client) {
  if (client == nullptr) return;
  client_ = client;
  channel_ = client->GetSignedInChannel(&userId_);
}

bool CCommand::GoesOutAsThisThreadsUser() {
  const api::StoreScope scope = api::ThisThreadsStoreScope();
  // Passes when the scope allows any user, or names one equal to userId_; a scope naming nobody,
  // or another user, is refused.
  if (scope.any || (!scope.none && scope.userId == userId_)) return true;
  // Sent, it would go out as whoever is signed in, and its answer would
  // be written into their store.
  KV_CLOG("request made for a user not signed in: refused, nothing sent\n");
  // Error ends in Notify, which deletes the command, so the false return tells PostCommand not to
  // call Encode.
  Error(TransportCode::kNoChannel, "");
  return false;
}

CProtoMessage CCommand::NewBody(const char* fullName) const {
  const CProtoEnv* env = client_ != nullptr ? client_->GetProtoEnv() : nullptr;
  return env != nullptr ? env->NewMessage(fullName) : CProtoMessage();
}

CProtoMessage CCommand::ParseAnswer(const char* fullName) const {
  const CProtoEnv* env = client_ != nullptr ? client_->GetProtoEnv() : nullptr;
  // answer() is null when OnData kept nothing, so a command whose answer never came parses to an
  // invalid message.
  if (env == nullptr || answer() == nullptr) return {};
  return env->Parse(fullName, answer(), static_cast<size_t>(answerLength_));
}

void CCommand::SendAsQuery(const std::string& method, const std::string& targetId, int32_t qos,
                           bool flag, const CProtoMessage& body) {
  // Everything the transport reads is copied to this frame first: the answer
  // may delete the command before SendQuery returns.
  std::string bytes;
  body.Serialize(&bytes);
  const std::string methodCopy = method;
  const std::string targetCopy = targetId;
  // The channel is copied to a local too, since the member may be gone once the send starts.
  CWork* channel = channel_;
  ClientTransport().SendQuery(channel, methodCopy.c_str(), targetCopy.c_str(), qos, flag,
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              this);
}

void CCommand::SendAsPublish(const std::string& topic, const std::string& targetId, int32_t qos,
                             bool flag, const CProtoMessage& body) {
  // Copies everything before sending, for the same reason as SendAsQuery.
  std::string bytes;
  body.Serialize(&bytes);
  const std::string topicCopy = topic;
  const std::string targetCopy = targetId;
  CWork* channel = channel_;
  ClientTransport().SendPublish(channel, topicCopy.c_str(), targetCopy.c_str(), qos, flag,
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size(), this);
}

SenderState CCommand::AttachSender(const std::string& userId, int64_t messageId, bool bound) {
  SenderDecision decision;
  // A held send comes back here through the resume callback's Encode, and takes this branch with
  // the decision the client made.
  if (decided_) {
    decision = *decided_;  // it waited, and is let go now
  } else if (client_ == nullptr) {
    // With no client the state follows `bound` alone, and channel_ stays as SetSocket left it.
    return bound ? SenderState::kOther : SenderState::kSignedIn;
  } else {
    CHeldSends::Send send{userId, messageId, bound, [this](SenderDecision let) {
                            decided_ = let;
                            Encode();  // decided again, now that it may go on
                          }};
    decision.state = client_->AttachSender(std::move(send), &decision.channel);
    // Held, the command may already have gone on on another thread.
    if (decision.state == SenderState::kHeld) return SenderState::kHeld;
  }
  // Only a send that goes now takes the decided channel; a bound one also adopts its user, so its
  // answer is stored as theirs.
  if (decision.state == SenderState::kSignedIn) {
    channel_ = decision.channel;
    if (bound) userId_ = userId;
  }
  return decision.state;
}

bool CCommand::WithOwnStore(const std::function<void(CMessageDatabase&)>& body) const {
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  // RunForUser runs the body only while userId_'s store is open and reports whether it did.
  if (db->RunForUser(userId_, [&] { body(*db); })) return true;
  KV_CLOG("the store open is not the one of the user this request was made for: left alone\n");
  return false;
}

bool CCommand::OwnStoreOpen() const { return CMessageDatabase::GetInstance()->IsOpenFor(userId_); }

void CCommand::EndUnsent() {
  KV_CLOG("body not built: no schema\n");
  Error(ClientCode::kClientUninitialized, "");
}

}  // namespace KovoCloud
