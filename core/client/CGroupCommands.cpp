/*
 * Carries out the group, chat-room and notification-blocking commands: each takes its argument
 * record in SetArgs, sends one schema body as a QoS 0 query from Encode, and in Notify writes the
 * store through WithOwnStore on success, calls its listener and deletes itself. Group sync alone
 * takes two steps: when the digest query does not match, its Notify runs Encode again on the same
 * object for the full list. Joining a chat room clears the room locally before sending and, on
 * success, starts a CChatMessageCommand pull.
 */
#include "core/client/CGroupCommands.h"

#include "core/client/ArgumentRecords.h"
#include "core/client/CChatMessageCommand.h"
#include "core/client/ClientCodes.h"
#include "core/client/GroupEntry.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"
#include "core/transport/MD5.h"

namespace KovoCloud {

namespace {

// Stored flag for a blocked conversation, and the value reported to the listener for one.
constexpr int32_t kBlocked = 100;
constexpr int32_t kNotBlocked = 1;

// A GroupInput with one groupInfo (id, name) per entry, in list order.
void FillGroupInput(CProtoMessage& body, const std::vector<CGroupRecord>& groups) {
  // Each group's id and name go into the schema's userId and userName fields.
  for (const CGroupRecord& group : groups) {
    CProtoMessage info = body.AddMessage("groupInfo");
    info.SetText("userId", GroupEntryId(group));
    info.SetText("userName", GroupEntryName(group));
  }
}

// Takes the list and listener of a CGroupArgs (deleted here).
void TakeGroupArgs(void* record, std::vector<CGroupRecord>* groups,
                   PublishAckListener** listener) {
  auto* args = static_cast<CGroupArgs*>(record);
  // A null record leaves the list empty and the listener null, so the command sends an empty list
  // and tells nobody.
  if (args == nullptr) return;
  *groups = args->groups;
  *listener = args->listener;
  delete args;
}

// The one group's id (the target of a join or quit); "" for an empty list.
std::string FirstGroupId(const std::vector<CGroupRecord>& groups) {
  // Only the first group becomes the target, even when the list holds more.
  return groups.empty() ? std::string() : std::string(GroupEntryId(groups.front()));
}

void ClearChatRoom(CMessageDatabase& db, const std::string& chatRoomId) {
  db.RemoveConversation(chatRoomId.c_str(), Category::kChatRoom, true);
  db.ClearMessages(chatRoomId.c_str(), Category::kChatRoom);
}

}  // namespace

// --- CSyncGroupCommand -----------------------------------------------------

void CSyncGroupCommand::SetArgs(void* record) {
  // keepIds_ is read first because TakeGroupArgs deletes the record.
  if (record != nullptr) keepIds_ = static_cast<CGroupArgs*>(record)->keepIds;
  TakeGroupArgs(record, &groups_, &listener_);
}

void CSyncGroupCommand::Encode() {
  if (phase_ == 0) {
    std::string ids;
    // The ids are joined in list order with no separator before hashing.
    for (const CGroupRecord& group : groups_) ids += GroupEntryId(group);
    CProtoMessage body = NewBody("com.kcloud.sdk.GetUserInfoOutput");
    // EndUnsent ends and deletes the command, so nothing may follow it.
    if (!body.IsValid()) return EndUnsent();
    body.SetText("userId", userId_);
    body.SetText("userName", MD5(ids).HexDigest());
    SendAsQuery("uGcmpr", "", 0, false, body);
    return;
  }
  CProtoMessage body = NewBody("com.kcloud.sdk.GroupInput");
  if (!body.IsValid()) return EndUnsent();
  FillGroupInput(body, groups_);
  SendAsQuery("pGrps", "", 0, false, body);
}

void CSyncGroupCommand::Decode() {
  // The full-list answer is not read; matched_ matters only for the digest step.
  if (phase_ != 0) return;
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.GroupHashOutput");
  // An answer that does not decode is no proof of a match: the list is sent.
  matched_ = answer.IsValid() && answer.GetInt("result") == 0;
}

void CSyncGroupCommand::Notify() {
  // A failed digest query reaches the listener with its code, and a match reports 0 with the store
  // untouched.
  if (phase_ == 0 && status_ == 0 && !matched_) {
    phase_ = 1;
    // The send makes this object the callback again, so it returns without touching itself.
    Encode();  // the same command carries on with the full list
    return;
  }
  if (phase_ == 1 && status_ == 0) {
    // When another user's store is open, nothing is replaced, yet the listener still hears
    // success.
    WithOwnStore([&](CMessageDatabase& db) { db.SyncGroups(groups_, keepIds_); });
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

// --- CJoinGroupCommand, CQuitGroupCommand ------------------------------------

template <bool kJoin>
void CGroupMembershipCommand<kJoin>::SetArgs(void* record) {
  TakeGroupArgs(record, &groups_, &listener_);
}

template <bool kJoin>
void CGroupMembershipCommand<kJoin>::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.GroupInput");
  if (!body.IsValid()) return EndUnsent();
  FillGroupInput(body, groups_);
  SendAsQuery(kJoin ? "joinGrp" : "exitGrp", FirstGroupId(groups_), 0, false, body);
}

template <bool kJoin>
void CGroupMembershipCommand<kJoin>::Notify() {
  if (status_ == 0) {
    WithOwnStore([&](CMessageDatabase& db) {
      if (kJoin) {
        db.JoinGroup(groups_);
      } else {
        db.QuitGroup(groups_);
      }
    });
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

// Explicit instantiations, since the template's members are defined only in this file.
template class CGroupMembershipCommand<true>;
template class CGroupMembershipCommand<false>;

// --- Chat rooms ---------------------------------------------------------------

void CChatRoomCommand::SetArgs(void* record) {
  auto* args = static_cast<CChatRoomArgs*>(record);
  if (args == nullptr) return;
  chatRoomId_ = args->chatRoomId;
  category_ = args->category;
  messageCount_ = args->messageCount;
  listener_ = args->listener;
  delete args;
}

void CChatRoomCommand::SendRoomQuery(const char* method) {
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInfosInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("page", 0);
  SendAsQuery(method, chatRoomId_, 0, false, body);
}

void CJoinChatRoomCommand::Encode() {
  // Runs before the query and whatever its answer, and only while the user's own store is open.
  WithOwnStore([&](CMessageDatabase& db) { ClearChatRoom(db, chatRoomId_); });
  SendRoomQuery("joinChrm");
}

void CJoinChatRoomCommand::Notify() {
  // With another user's store open, the room is not made current and no pull starts; the listener
  // still hears the status.
  if (status_ == 0 && client_ != nullptr && OwnStoreOpen()) {
    // The pull reads its room from the client, so the room is set first.
    client_->SetChatRoomId(chatRoomId_);
    client_->CancelChatCommand();
    PostCommand<CChatMessageCommand>(client_,
                                     new CChatMessageArgs(chatRoomId_.c_str(), 0, messageCount_));
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CQuitChatRoomCommand::Encode() { SendRoomQuery("exitChrm"); }

void CQuitChatRoomCommand::Notify() {
  if (status_ == 0 && client_ != nullptr &&
      WithOwnStore([&](CMessageDatabase& db) { ClearChatRoom(db, client_->GetChatRoomId()); })) {
    client_->SetChatRoomId("");
    client_->CancelChatCommand();
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

// --- CBlockPushCommand ----------------------------------------------------------

const char* CBlockPushCommand::MethodFor(int32_t operation) {
  switch (operation) {
    case 0: return "blkPPush";
    case 1: return "unblkPPush";
    case 2: return "blkDPush";
    case 3: return "unblkDPush";
    case 4: return "qryPPush";
    case 5: return "qryDPush";
    // An unknown code gives "", which Encode refuses with kParameterInvalid.
    default: return "";
  }
}

void CBlockPushCommand::SetArgs(void* record) {
  auto* args = static_cast<CBlockPushArgs*>(record);
  if (args == nullptr) return;
  operation_ = args->operation;
  targetId_ = args->targetId;
  category_ = args->category;
  listener_ = args->listener;
  delete args;
  method_ = MethodFor(operation_);
}

void CBlockPushCommand::Encode() {
  if (method_.empty()) {
    // No operation for this category: nothing may be blocked or unblocked.
    KV_CLOG("no block-push operation for category %d\n", category_);
    // A nonzero code skips Decode; Notify stores nothing for an operation outside 0 to 5 and
    // reports the code.
    return Error(ClientCode::kParameterInvalid, "");
  }
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!body.IsValid()) return EndUnsent();
  // The conversation id goes in the schema's startTime field, and the query targets the user
  // signed in on the channel.
  body.SetText("startTime", targetId_);
  SendAsQuery(method_, userId_, 0, false, body);
}

void CBlockPushCommand::Notify() {
  // Worked outcomes: a block success stores 100 and reports (0, 100); an unblock success stores 1
  // and reports (0, 0); a query answered 1 stores 100 and reports (0, 100); a query answered 5
  // stores nothing and reports (5, 0).
  int32_t value = 0;
  int32_t flag = 0;  // 0: nothing stored
  switch (operation_) {
    case 0: case 2:
      if (status_ == 0) { flag = kBlocked; value = kBlocked; }
      break;
    case 1: case 3:
      if (status_ == 0) flag = kNotBlocked;
      break;
    case 4: case 5:
      // The server answers a query through the status alone: 1 blocked,
      // 0 not. Anything else is a failure and changes nothing stored.
      if (status_ == 1) {
        status_ = 0;
        flag = kBlocked;
        value = kBlocked;
      } else if (status_ == 0) {
        flag = kNotBlocked;
      }
      break;
    default:
      break;
  }
  if (flag != 0) {
    WithOwnStore(
        [&](CMessageDatabase& db) { db.SetBlockPush(targetId_.c_str(), category_, flag); });
  }
  if (listener_ != nullptr) listener_->OnAck(status_, value);
  delete this;
}

}  // namespace KovoCloud
