/*
 * Implements the user and discussion commands, each run as SetArgs, Encode, an optional Decode,
 * then Notify. SetArgs takes ownership of its argument record, copies what it needs and deletes
 * it. Encode builds the request body and sends one query, or ends the command unsent when the body
 * cannot be made. Decode reads the answer into a record and writes it to the own store. Notify
 * writes the store on success, tells the listener, and deletes the object, so nothing may touch it
 * afterwards. The creation command runs the cycle twice on one object, moving step_ from 0 to 1
 * between the create answer and the invitation.
 */
#include "core/client/CUserInfoCommands.h"

#include "core/client/ArgumentRecords.h"
#include "core/client/ClientCodes.h"
#include "core/client/Listeners.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

namespace {

// Server refusals that are also recorded on the discussion's conversation.
constexpr int32_t kRefusedNotMember = 20406;
// Compared with status_ in CDiscussionInfoCommand::Notify; any other nonzero status only reaches
// the listener.
constexpr int32_t kRefusedBlocked = 20407;

// Gives the listener an empty text instead of a null pointer when a record field was never set,
// for example when the answer lacked that field.
const char* TextOf(const CDataBuffer& buffer) { return buffer.data != nullptr ? buffer.data : ""; }

// Joins ids with a newline and no trailing separator: {"a", "b", "c"} gives "a\nb\nc", one id
// gives that id, and an empty list gives an empty string.
std::string JoinLines(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += "\n";
    joined += item;
  }
  return joined;
}

void FillInvitation(CProtoMessage& body, const std::vector<std::string>& userIds) {
  // One SetText call on "users" per id, in the order given; an empty list sends a body with no
  // users.
  for (const std::string& id : userIds) body.SetText("users", id);
}

}  // namespace

// --- CUserInfoCommand ---------------------------------------------------------

void CUserInfoCommand::SetArgs(void* record) {
  auto* args = static_cast<CUserInfoArgs*>(record);
  if (args == nullptr) return;
  // An empty id falls back to the signed-in user's own id, so SetArgs must run after userId_ is
  // set.
  targetUserId_ = args->userId.empty() ? userId_ : args->userId;
  category_ = args->category;
  listener_ = args->listener;
  delete args;
}

void CUserInfoCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInfosInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("page", 1);
  SendAsQuery("userInf", targetUserId_, 0, true, body);
}

// The store row is keyed by the id in the answer, not by targetUserId_, and the category stored is
// the caller's, not one from the server.
void CUserInfoCommand::Decode() {
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.GetUserInfoOutput");
  const std::string userId = answer.GetText("userId");
  result_.userId.SetText(userId.c_str());
  result_.name.SetText(answer.GetText("userName").c_str());
  result_.portraitUri.SetText(answer.GetText("userPortrait").c_str());
  result_.categoryId = category_;
  WithOwnStore([&](CMessageDatabase& db) { db.SetUserInfo(userId.c_str(), category_, &result_); });
}

void CUserInfoCommand::Notify() {
  if (listener_ != nullptr) {
    // status_ 0 means the query succeeded and Decode has filled result_; any other value goes to
    // OnError with no texts.
    if (status_ == 0) {
      listener_->OnSuccess(TextOf(result_.userId), TextOf(result_.name),
                           TextOf(result_.portraitUri));
    } else {
      listener_->OnError(status_);
    }
  }
  delete this;
}

// --- CDiscussionInfoCommand -------------------------------------------------------

void CDiscussionInfoCommand::SetArgs(void* record) {
  auto* args = static_cast<CDiscussionInfoArgs*>(record);
  if (args == nullptr) return;
  // As in CUserInfoCommand::SetArgs, an empty discussion id is replaced by the own user id.
  discussionId_ = args->discussionId.empty() ? userId_ : args->discussionId;
  category_ = args->category;
  listener_ = args->listener;
  delete args;
}

void CDiscussionInfoCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInfosInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("page", 0);
  SendAsQuery("dizInf", discussionId_, 0, true, body);
}

void CDiscussionInfoCommand::Decode() {
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.ChannelInfoOutput");
  const std::string channelId = answer.GetText("channelId");
  // The member list holds at most the ids the server puts in firstTenUserIds, and this count is
  // also passed to SetDiscussionInfo.
  const int members = answer.Count("firstTenUserIds");
  std::vector<std::string> memberIds;
  for (int i = 0; i < members; ++i) memberIds.push_back(answer.GetText("firstTenUserIds", i));
  result_.discussionId.SetText(channelId.c_str());
  result_.name.SetText(answer.GetText("channelName").c_str());
  // Unlike the user command, the category comes from the answer's type, so category_ is never sent
  // or stored.
  result_.categoryId = static_cast<int32_t>(answer.GetInt("type"));
  result_.creatorId.SetText(answer.GetText("adminUserId").c_str());
  result_.memberIds.SetText(JoinLines(memberIds).c_str());
  result_.inviteStatus = static_cast<int32_t>(answer.GetInt("openStatus"));
  WithOwnStore([&](CMessageDatabase& db) {
    db.SetDiscussionInfo(channelId.c_str(), &result_, members);
  });
}

void CDiscussionInfoCommand::Notify() {
  // The refusal is written to the conversation before the listener is told and even when no
  // listener is set, so the stored state already matches what the listener hears.
  if (status_ == kRefusedNotMember || status_ == kRefusedBlocked) {
    WithOwnStore([&](CMessageDatabase& db) {
      db.SetConversationStatus(discussionId_.c_str(), Category::kDiscussion, status_, true);
    });
  }
  if (listener_ != nullptr) {
    if (status_ == 0) {
      // The listener receives a single record, hence the count of 1.
      listener_->OnSuccess(&result_, 1);
    } else {
      listener_->OnError(status_);
    }
  }
  delete this;
}

// --- One-query discussion commands ---------------------------------------------------

void CQuitDiscussionCommand::SetArgs(void* record) {
  auto* args = static_cast<CQuitDiscussionArgs*>(record);
  if (args == nullptr) return;
  discussionId_ = args->discussionId;
  listener_ = args->listener;
  delete args;
}

void CQuitDiscussionCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInfosInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("page", 0);
  SendAsQuery("quitDiz", discussionId_, 0, false, body);
}

void CQuitDiscussionCommand::Notify() {
  // The conversation is removed locally only when the server accepted the quit; on any error the
  // local row stays as it was.
  if (status_ == 0) {
    WithOwnStore([&](CMessageDatabase& db) {
      db.RemoveConversation(discussionId_.c_str(), Category::kDiscussion, true);
    });
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CRenameDiscussionCommand::SetArgs(void* record) {
  auto* args = static_cast<CRenameDiscussionArgs*>(record);
  if (args == nullptr) return;
  discussionId_ = args->discussionId;
  name_ = args->name;
  listener_ = args->listener;
  delete args;
}

void CRenameDiscussionCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!body.IsValid()) return EndUnsent();
  // The new name travels in the body's startTime field.
  body.SetText("startTime", name_);
  SendAsQuery("rename", discussionId_, 1, true, body);
}

void CRenameDiscussionCommand::Notify() {
  if (status_ == 0) {
    WithOwnStore([&](CMessageDatabase& db) {
      db.RenameDiscussion(discussionId_.c_str(), name_.c_str());
    });
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CRemoveMemberDiscussionCommand::SetArgs(void* record) {
  auto* args = static_cast<CRemoveMemberDiscussionArgs*>(record);
  if (args == nullptr) return;
  discussionId_ = args->discussionId;
  memberId_ = args->userId;
  listener_ = args->listener;
  delete args;
}

void CRemoveMemberDiscussionCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!body.IsValid()) return EndUnsent();
  // The member to remove travels in the body's startTime field; only that one id is removed
  // locally, and only on success.
  body.SetText("startTime", memberId_);
  SendAsQuery("evctDiz", discussionId_, 1, false, body);
}

void CRemoveMemberDiscussionCommand::Notify() {
  if (status_ == 0) {
    WithOwnStore([&](CMessageDatabase& db) {
      db.RemoveDiscussionMember(discussionId_.c_str(), {memberId_});
    });
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CInviteStatusDiscussionCommand::SetArgs(void* record) {
  auto* args = static_cast<CInviteStatusDiscussionArgs*>(record);
  if (args == nullptr) return;
  discussionId_ = args->discussionId;
  inviteStatus_ = args->status;
  listener_ = args->listener;
  delete args;
}

void CInviteStatusDiscussionCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInfosInput");
  if (!body.IsValid()) return EndUnsent();
  // The new invite status travels in the body's page field, and the same value is written locally
  // on success.
  body.SetInt("page", inviteStatus_);
  SendAsQuery("pdOpen", discussionId_, 1, true, body);
}

void CInviteStatusDiscussionCommand::Notify() {
  if (status_ == 0) {
    WithOwnStore([&](CMessageDatabase& db) {
      db.SetInviteStatus(discussionId_.c_str(), inviteStatus_);
    });
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CInviteMemberDiscussionCommand::SetArgs(void* record) {
  auto* args = static_cast<CInviteMemberDiscussionArgs*>(record);
  if (args == nullptr) return;
  discussionId_ = args->discussionId;
  userIds_ = args->userIds;
  listener_ = args->listener;
  delete args;
}

void CInviteMemberDiscussionCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInvitationInput");
  if (!body.IsValid()) return EndUnsent();
  FillInvitation(body, userIds_);
  SendAsQuery("invtDiz", discussionId_, 0, false, body);
}

void CInviteMemberDiscussionCommand::Notify() {
  if (status_ == 0) {
    WithOwnStore([&](CMessageDatabase& db) {
      db.AddDiscussionMembers(discussionId_.c_str(), userIds_);
    });
  }
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

// --- CCreateInviteDiscussionCommand ----------------------------------------------------

void CCreateInviteDiscussionCommand::SetArgs(void* record) {
  auto* args = static_cast<CCreateInviteDiscussionArgs*>(record);
  if (args == nullptr) return;
  name_ = args->name;
  userIds_ = args->userIds;
  listener_ = args->listener;
  delete args;
}

void CCreateInviteDiscussionCommand::Encode() {
  // step_ 0 sends the creation without a target; step 1, reached only from Notify, sends the
  // invitation to the id the creation answer returned.
  if (step_ == 0) {
    CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
    if (!body.IsValid()) return EndUnsent();
    body.SetText("startTime", name_);
    SendAsQuery("crDiz", "", 0, false, body);
    return;
  }
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInvitationInput");
  if (!body.IsValid()) return EndUnsent();
  FillInvitation(body, userIds_);
  SendAsQuery("invtDiz", discussionId_, 0, false, body);
}

void CCreateInviteDiscussionCommand::Decode() {
  // Only the creation answer carries data; the invitation's answer is ignored, and its result
  // reaches Notify only through status_.
  if (step_ != 0) return;
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.AddUnpushPeriodInput");
  // The new discussion's id is read from the answer's startTime field.
  discussionId_ = answer.GetText("startTime");
  // Marks that the creation was answered and decoded; without it Notify treats step 0 as failed
  // and does not send the invitation.
  answered_ = true;
}

void CCreateInviteDiscussionCommand::Notify() {
  if (step_ == 0) {
    // The early return keeps the object alive, since it is deleted only when the invitation's
    // Notify runs.
    if (answered_) {
      step_ = 1;
      Encode();  // the same command invites the members
      return;
    }
  } else if (status_ == 0) {
    // The local member list puts the own user first, followed by the invited ids in order: own id
    // "me" with invitees {"a", "b"} is stored as "me\na\nb".
    std::vector<std::string> members{userId_};
    members.insert(members.end(), userIds_.begin(), userIds_.end());
    CDiscussionRecord record;
    record.discussionId.SetText(discussionId_.c_str());
    record.name.SetText(name_.c_str());
    record.categoryId = Category::kDiscussion;
    record.creatorId.SetText(userId_.c_str());
    record.memberIds.SetText(JoinLines(members).c_str());
    record.inviteStatus = 0;
    KV_CLOG("discussionId:%s\n", discussionId_.c_str());
    WithOwnStore([&](CMessageDatabase& db) {
      db.SetDiscussionInfo(discussionId_.c_str(), &record, static_cast<int32_t>(userIds_.size()));
    });
  }
  if (listener_ != nullptr) {
    // Success needs both a zero status and the second step; a first step that ended without an
    // answer reaches OnError with its status.
    if (status_ == 0 && step_ == 1) {
      listener_->OnSuccess(discussionId_.c_str());
    } else {
      listener_->OnError(status_);
    }
  }
  delete this;
}

}  // namespace KovoCloud
