#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/client/CHeldSends.h"
#include "core/client/ProtoEnv.h"
#include "core/transport/ICallback.h"

namespace KovoCloud {

class CMessageDatabase;
class CWork;
class KCloudClient;

// One server operation. A posting method makes the command on the heap,
// attaches it (SetSocket), hands it its argument record (SetArgs) and calls
// Encode; from then on the command owns itself. The transport answers it as
// its ICallback: OnData with the answer bytes, then Error once, which reads
// the server time, runs Decode on success and always ends in Notify, which
// deletes the command (or, for a two-step command, sends again).
//
// Thread contract: SetSocket, SetArgs and Encode run on the posting thread;
// OnData, Error, Decode and Notify on the channel's work thread, or inside
// Encode on the posting thread when the transport refuses at once. A send
// that waited (AttachSender) runs Encode again on the thread that let it
// go. Whoever calls Encode or Error must not touch the command afterwards.
class CCommand : public ICallback {
 public:
  CCommand();
  ~CCommand() override;
  CCommand(const CCommand&) = delete;
  CCommand& operator=(const CCommand&) = delete;

  // Keeps a copy of the answer (a NUL appended); a second call replaces it.
  // False, keeping nothing, for null data, an empty answer or one too large.
  bool OnData(const unsigned char* data, uint64_t length) override;
  // The single end of the command; see above. Never touches `this` after
  // Notify.
  void Error(int32_t code, const char* text) override;

  virtual void Cancel() {}
  // Attaches the client: copies its channel handle and the user signed in on
  // it, read together. A null client changes nothing.
  virtual void SetSocket(KCloudClient* client);
  // For a request posted inside CallWithStoreOf (PostRequest), after
  // SetSocket: whether it was made for the user signed in on its channel,
  // as that call names them. When it was not (another user, or nobody
  // yet, is signed in), the command ends here with 30001, nothing of it
  // sent or stored, and the caller must not touch it again.
  bool GoesOutAsThisThreadsUser();
  // Builds the body and sends it; the send is the last use of `this`.
  virtual void Encode() = 0;
  // Parses the answer (status 0 only).
  virtual void Decode() = 0;
  // Writes the store, tells the listener and deletes the command.
  virtual void Notify() = 0;
  // Takes over the command's own argument record (deleting it); commands
  // posted without a record ignore the argument.
  virtual void SetArgs(void* record) = 0;

  int32_t status() const { return status_; }
  // Commands made and not yet deleted in the process, for diagnostics and
  // tests (a command still alive is a request still waiting).
  static int LiveCount();
  int64_t serverTime() const { return serverTime_; }

 protected:
  // A new body of the schema, or an invalid message when the client has no
  // usable schema; then the caller must end the command with EndUnsent().
  CProtoMessage NewBody(const char* fullName) const;
  // The kept answer parsed as `fullName`; invalid when there is none or it
  // does not parse.
  CProtoMessage ParseAnswer(const char* fullName) const;
  // Sends the serialised body with this command as the callback. The
  // command may already be deleted when these return: callers return at once.
  void SendAsQuery(const std::string& method, const std::string& targetId, int32_t qos, bool flag,
                   const CProtoMessage& body);
  void SendAsPublish(const std::string& topic, const std::string& targetId, int32_t qos,
                     bool flag, const CProtoMessage& body);
  // Ends a command whose body could not be built (33001, no schema).
  void EndUnsent();

  // An answer belongs to the user its query was made for: userId_, taken
  // with the channel the query went out on (SetSocket). Everything a
  // command reads from or writes to the store goes through WithOwnStore:
  // `body` runs only while that user's store is open, in one transaction,
  // so that a switch cannot come between the check and the writes. Once
  // another user's store is open, or none, it runs nothing and answers
  // false: the answer writes nothing into the store that is open now and
  // moves none of its positions, what follows it in the client (a chat room
  // joined, the accounts counted loaded) waits for OwnStoreOpen, and the
  // caller hears the answer as it came. A pull answer goes to the storing
  // thread with userId_ for the same rule (KCloudClient::StorePulledAnswer).
  bool WithOwnStore(const std::function<void(CMessageDatabase&)>& body) const;
  bool OwnStoreOpen() const;

  // For a send, from its Encode: of `userId` (made for that user, or its
  // row `messageId` is in that user's store), going out only as that user
  // when `bound`, else on the connection there is. kSignedIn: it goes out
  // now, attached to the channel there is (a bound send's user is signed
  // in on it and becomes userId_). kHeld: it waits for a login, or behind
  // sends that do (CHeldSends); the client keeps the command, which is no
  // longer the caller's (return at once), and runs Encode again once it
  // may go on. kOther: another user, or none, is signed in (a bound send),
  // the login waited for signed nobody in, or it waited too long.
  SenderState AttachSender(const std::string& userId, int64_t messageId, bool bound);

  const char* answer() const { return answer_.empty() ? nullptr : answer_.data(); }
  int32_t answerLength() const { return answerLength_; }

  std::vector<char> answer_;
  int32_t answerLength_ = 0;
  int64_t serverTime_ = 0;
  int32_t status_ = 0;
  KCloudClient* client_ = nullptr;
  CWork* channel_ = nullptr;
  std::string userId_;

 private:
  // How a send that waited may go on, once the client has let it go.
  std::optional<SenderDecision> decided_;
};

// Reads the server time of a successful acknowledgement: up to 10
// characters are seconds, more are milliseconds; anything that is not a
// number reads 0. Null reads 0.
int64_t ParseServerTime(const char* text);

// The posting sequence shared by every poster: make the command, attach the
// client, hand over the argument record (commands posted without one skip
// that step) and send. The command may have ended before this returns, so
// nothing touches it afterwards. A request of the caller's (`request`: a
// server operation of the function interface, not the client's own
// upkeep) goes out only as the user CallWithStoreOf names on this thread,
// if any (GoesOutAsThisThreadsUser).
template <typename Command>
void PostCommand(KCloudClient* client, void* record = nullptr, bool request = false) {
  auto* command = new Command();
  command->SetSocket(client);
  if (record != nullptr) command->SetArgs(record);
  if (request && !command->GoesOutAsThisThreadsUser()) return;
  command->Encode();
}

template <typename Command>
void PostRequest(KCloudClient* client, void* record = nullptr) {
  PostCommand<Command>(client, record, true);
}

}  // namespace KovoCloud
