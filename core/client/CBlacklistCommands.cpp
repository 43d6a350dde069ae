/*
 * Implements the blacklist and quiet-hours commands. SetArgs copies the argument record and
 * deletes it, Encode builds one body and sends it as a query, and Decode, where there is one,
 * reads the answer into fields. Notify then calls the listener once and deletes the command.
 * Blacklist commands reuse an unpush-period input message with the listed user in its startTime
 * field and name the own user as target; push-setting commands name no target.
 */
#include "core/client/CBlacklistCommands.h"

#include "core/client/ArgumentRecords.h"
#include "core/client/Listeners.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

namespace {
// The second value passed to OnAck for a blacklisted user in CBlacklistStatusCommand::Notify.
constexpr int32_t kOnBlacklist = 101;
}  // namespace

namespace {
// Add, remove and status: the user goes in startTime of an
// AddUnpushPeriodInput, the own user id is the target.
bool FillListedUser(CProtoMessage& body, const std::string& listedUserId) {
  // On false the caller ends the command unsent.
  if (!body.IsValid()) return false;
  body.SetText("startTime", listedUserId);
  return true;
}
}  // namespace

template <bool kAdd>
void CBlacklistUpdateCommand<kAdd>::SetArgs(void* record) {
  auto* args = static_cast<CBlacklistArgs*>(record);
  if (args == nullptr) return;
  listedUserId_ = args->userId;
  listener_ = args->listener;
  delete args;
}

template <bool kAdd>
void CBlacklistUpdateCommand<kAdd>::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!FillListedUser(body, listedUserId_)) return EndUnsent();
  SendAsQuery(kAdd ? "addBlack" : "rmBlack", userId_, 1, false, body);
}

template <bool kAdd>
void CBlacklistUpdateCommand<kAdd>::Notify() {
  // The listener gets the raw status, with 0 for success.
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

// Explicit instantiations: the template's members are defined only in this file, so both aliases
// need them here.
template class CBlacklistUpdateCommand<true>;
template class CBlacklistUpdateCommand<false>;

void CBlacklistStatusCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!FillListedUser(body, listedUserId_)) return EndUnsent();
  SendAsQuery("blackStat", userId_, 1, false, body);
}

void CBlacklistStatusCommand::SetArgs(void* record) {
  auto* args = static_cast<CBlacklistArgsEx*>(record);
  if (args == nullptr) return;
  listedUserId_ = args->userId;
  listener_ = args->listener;
  delete args;
}

void CBlacklistStatusCommand::Notify() {
  // The server answers through the status alone; 1 is no failure.
  if (listener_ != nullptr) {
    // Example: status 1 gives OnAck(0, 101), and status 5 gives OnAck(5, 0).
    if (status_ == 0) {
      listener_->OnAck(0, 0);
    } else if (status_ == 1) {
      listener_->OnAck(0, kOnBlacklist);
    } else {
      listener_->OnAck(status_, 0);
    }
  }
  delete this;
}

void CBlacklistInfoCommand::SetArgs(void* record) {
  auto* args = static_cast<CBlacklistInfoArgs*>(record);
  if (args == nullptr) return;
  listener_ = args->listener;
  delete args;
}

void CBlacklistInfoCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.ChannelInfosInput");
  if (!body.IsValid()) return EndUnsent();
  // Only page 0 is asked for.
  body.SetInt("page", 0);
  SendAsQuery("getBlack", userId_, 1, false, body);
}

void CBlacklistInfoCommand::Decode() {
  ids_.clear();
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.ChannelInvitationInput");
  const int count = answer.Count("users");
  for (int i = 0; i < count; ++i) {
    const std::string user = answer.GetText("users", i);
    // Example: the users ["a", "", "b"] give "a", because "b" comes after the empty entry.
    if (user.empty()) break;
    // The separator goes only between ids: ["a", "b"] gives "a\nb".
    if (!ids_.empty()) ids_ += "\n";
    ids_ += user;
  }
}

void CBlacklistInfoCommand::Notify() {
  if (listener_ != nullptr) {
    if (status_ == 0) {
      listener_->OnSuccess(ids_.empty() ? nullptr : ids_.c_str());
    } else {
      // On failure only OnError runs, with the status.
      listener_->OnError(status_);
    }
  }
  delete this;
}

void CAddPushSettingCommand::SetArgs(void* record) {
  auto* args = static_cast<CAddPushSettingArgs*>(record);
  if (args == nullptr) return;
  startTime_ = args->startTime;
  minutes_ = args->minutes;
  listener_ = args->listener;
  delete args;
}

void CAddPushSettingCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetText("startTime", startTime_);
  // The period is a number of minutes counted from the start time.
  body.SetInt("period", minutes_);
  SendAsQuery("addUnpush", "", 1, false, body);
}

void CAddPushSettingCommand::Notify() {
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CRemovePushSettingCommand::SetArgs(void* record) {
  auto* args = static_cast<CRemovePushSettingArgs*>(record);
  if (args == nullptr) return;
  listener_ = args->listener;
  delete args;
}

void CRemovePushSettingCommand::Encode() {
  // Removal and query send the same body with isUnpush 0; only the method name differs.
  CProtoMessage body = NewBody("com.kcloud.sdk.QueryUnpushPeriodOutput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("isUnpush", 0);
  SendAsQuery("delUnpush", "", 1, false, body);
}

void CRemovePushSettingCommand::Notify() {
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CQueryPushSettingCommand::SetArgs(void* record) {
  auto* args = static_cast<CQueryPushSettingArgs*>(record);
  if (args == nullptr) return;
  listener_ = args->listener;
  delete args;
}

void CQueryPushSettingCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.QueryUnpushPeriodOutput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("isUnpush", 0);
  SendAsQuery("qryUnpush", "", 1, false, body);
}

void CQueryPushSettingCommand::Decode() {
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.QueryUnpushPeriodOutput");
  // Unless isUnpush is 1, both fields keep their defaults, so a status-0 answer reaches the
  // listener as ("", 0).
  if (answer.GetInt("isUnpush") != 1) return;
  startTime_ = answer.GetText("startTime");
  period_ = static_cast<int32_t>(answer.GetInt("period"));
}

void CQueryPushSettingCommand::Notify() {
  if (listener_ != nullptr) {
    if (status_ == 0) {
      listener_->OnSuccess(startTime_.c_str(), period_);
    } else {
      listener_->OnError(status_);
    }
  }
  delete this;
}

}  // namespace KovoCloud
