/*
 * Implements one-shot server commands for history, public-service accounts and the user's own
 * data, all following the same lifecycle. SetArgs takes a heap argument record, copies its fields
 * and deletes it, so it must come before Encode. Encode builds a body and sends it as a QoS 1
 * query, or ends the command unsent when the body cannot be built. Decode turns the answer into
 * records for the listener or into store writes. Notify reports the status and deletes the
 * command, so nothing may touch it afterwards.
 */
#include "core/client/CHistoryCommands.h"

#include <memory>

#include "core/client/ArgumentRecords.h"
#include "core/client/ClientCodes.h"
#include "core/client/Listeners.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

namespace {

// Only the exact type text "mc" maps to kPublicServiceMc; any other text, including an empty one,
// maps to kPublicServiceMp.
int32_t AccountCategory(const std::string& type) {
  return type == "mc" ? Category::kPublicServiceMc : Category::kPublicServiceMp;
}

}  // namespace

// --- CHistoryCommand ------------------------------------------------------------

const char* CHistoryCommand::MethodFor(int32_t category) {
  // For example, kGroup sends "qryGMsg", and an unlisted category such as kChatRoom falls through
  // to "qryPMsg".
  switch (category) {
    case Category::kDiscussion: return "qryDMsg";
    case Category::kGroup: return "qryGMsg";
    case Category::kCustomerService: return "qryCMsg";
    case Category::kSystem: return "qrySMsg";
    default: return "qryPMsg";  // private, and every other category
  }
}

// The command owns the record from here on: it is deleted once its fields are copied, and a null
// record leaves every field at its default.
void CHistoryCommand::SetArgs(void* record) {
  auto* args = static_cast<CHistoryArgs*>(record);
  if (args == nullptr) return;
  targetId_ = args->targetId;
  category_ = args->category;
  recordTime_ = args->recordTime;
  rowCount_ = args->rowCount;
  ownUserId_ = args->userId;
  listener_ = args->listener;
  delete args;
}

void CHistoryCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.HistoryMessageInput");
  // Without a valid body, the command ends through EndUnsent and no query is sent.
  if (!body.IsValid()) return EndUnsent();
  body.SetText("targetId", targetId_);
  body.SetInt("dataTime", recordTime_);
  body.SetInt("size", rowCount_);
  SendAsQuery(MethodFor(category_), "", 1, false, body);
}

void CHistoryCommand::Decode() {
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.HistoryMessagesOuput");
  const int count = answer.Count("list");
  KV_CLOG("History DownStreamMessages size %d\n", count);
  // A negative count allocates an empty array rather than a negative size; with zero entries the
  // listener still hears OnSuccess, with an empty array.
  std::unique_ptr<CMessageRecord[]> records(new CMessageRecord[count > 0 ? count : 0]);
  for (int i = 0; i < count; ++i) {
    CProtoMessage entry = answer.GetMessage("list", i);
    CMessageRecord& record = records[i];
    const std::string from = entry.GetText("fromUserId");
    const int32_t type = static_cast<int32_t>(entry.GetInt("type"));
    // For discussion, group and chat-room entries the target is the entry's groupId; for any other
    // type it is the queried targetId_.
    const bool grouped = type == Category::kDiscussion || type == Category::kGroup ||
                         type == Category::kChatRoom;
    record.senderUserId.SetText(from.c_str());
    record.categoryId = type;
    record.targetId.SetText(grouped ? entry.GetText("groupId").c_str() : targetId_.c_str());
    record.objectName.SetText(entry.GetText("classname").c_str());
    record.content.SetText(entry.GetText("content").c_str());
    // sentTime is the server's dataTime, while receivedTime is the local clock at decode time.
    record.sentTime = entry.GetInt("dataTime");
    record.receivedTime = GetTimeMs();
    record.readStatus = 1;
    record.sentStatus = SentStatus::kSent;
    // Compared against the user id carried by the arguments, so an entry from that same user gets
    // false and every other sender gets true.
    record.direction = from != ownUserId_;
  }
  // The array is freed when Decode returns, so the listener must copy anything it keeps past
  // OnSuccess.
  if (listener_ != nullptr) listener_->OnSuccess(records.get(), count);
}

void CHistoryCommand::Notify() {
  // Success was already reported from Decode, so only a non-zero status is reported here, and
  // always as kHistoryFailed whatever status_ holds.
  if (status_ != 0 && listener_ != nullptr) listener_->OnError(ClientCode::kHistoryFailed);
  delete this;
}

// --- CSubscribeCommand ----------------------------------------------------------------

void CSubscribeCommand::SetArgs(void* record) {
  auto* args = static_cast<CSubscribeArgs*>(record);
  if (args == nullptr) return;
  accountId_ = args->accountId;
  category_ = args->category;
  subscribe_ = args->subscribe;
  method_ = args->topic;
  listener_ = args->listener;
  delete args;
}

void CSubscribeCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetText("startTime", accountId_);
  SendAsQuery(method_, "", 1, false, body);
}

void CSubscribeCommand::Decode() {
  KV_CLOG("m_targetId:%s, categoryId is %d\n", accountId_.c_str(), category_);
  // An unfollow parses no answer and only removes the account from the user's own store.
  if (!subscribe_) {
    WithOwnStore(
        [&](CMessageDatabase& db) { db.RemoveAccount(accountId_.c_str(), category_, true); });
    return;
  }
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.MPFollowOutput");
  CProtoMessage info = answer.GetMessage("info");
  // An answer without info leaves the store unchanged; the listener still hears the status in
  // Notify.
  if (!info.IsValid()) {
    KV_CLOG("no mp info found.\n");
    return;
  }
  WithOwnStore([&](CMessageDatabase& db) {
    db.SaveAccount(info.GetText("mpid").c_str(), category_, info.GetInt("time"),
                   info.GetText("portraitUrl").c_str(), info.GetText("name").c_str(),
                   info.GetText("extra").c_str());
  });
}

void CSubscribeCommand::Notify() {
  // Unlike the history command, the listener hears OnAck on success and on failure alike.
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

// --- CSearchAccountCommand --------------------------------------------------------------

int32_t CSearchAccountCommand::SearchMask(int32_t businessType, int32_t searchType) {
  // Worked values: business 0 with search 0 gives 0x01|0x02|0x08|0x04 = 0x0F; business 1 with
  // search 1 gives 0x01|0x20 = 0x21; business 2 with search 0 gives 0x02|0x04 = 0x06.
  const bool mc = businessType == 0 || businessType == 1;
  const bool mp = businessType != 1;
  int32_t mask = (mc ? 0x01 : 0) | (mp ? 0x02 : 0);
  if (mc) mask |= searchType == 0 ? 0x08 : 0x20;
  if (mp) mask |= searchType == 0 ? 0x04 : 0x10;
  return mask;
}

void CSearchAccountCommand::SetArgs(void* record) {
  auto* args = static_cast<CSearchAccountArgs*>(record);
  if (args == nullptr) return;
  key_ = args->key;
  businessType_ = args->businessType;
  searchType_ = args->searchType;
  listener_ = args->listener;
  delete args;
}

void CSearchAccountCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.DownUserExtendOutput");
  if (!body.IsValid()) return EndUnsent();
  body.SetText("info", key_);
  body.SetInt("nothing", SearchMask(businessType_, searchType_));
  SendAsQuery("schMp", "", 1, false, body);
}

void CSearchAccountCommand::Decode() {
  // With no listener the answer is not parsed at all, since nothing would receive the records.
  if (listener_ == nullptr) return;
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.PullMpOutput");
  const int count = answer.Count("info");
  std::unique_ptr<CAccountRecord[]> records(new CAccountRecord[count > 0 ? count : 0]);
  for (int i = 0; i < count; ++i) {
    CProtoMessage info = answer.GetMessage("info", i);
    CAccountRecord& record = records[i];
    record.accountId.SetText(info.GetText("mpid").c_str());
    record.name.SetText(info.GetText("name").c_str());
    record.categoryId = AccountCategory(info.GetText("type"));
    record.portraitUrl.SetText(info.GetText("portraitUrl").c_str());
    record.info.SetText(info.GetText("extra").c_str());
  }
  listener_->OnSuccess(records.get(), count);
}

void CSearchAccountCommand::Notify() {
  // The server status is passed through unchanged, unlike the single fixed code the history
  // command reports.
  if (status_ != 0 && listener_ != nullptr) listener_->OnError(status_);
  delete this;
}

// --- User data --------------------------------------------------------------------------

void CUploadUserDataCommand::SetArgs(void* record) {
  auto* args = static_cast<CUploadUserDataArgs*>(record);
  if (args == nullptr) return;
  data_ = args->data;
  listener_ = args->listener;
  delete args;
}

void CUploadUserDataCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetText("startTime", data_);
  SendAsQuery("SuExtend", "", 1, false, body);
}

void CUploadUserDataCommand::Notify() {
  if (listener_ != nullptr) listener_->OnAck(status_);
  delete this;
}

void CDownloadUserDataCommand::SetArgs(void* record) {
  auto* args = static_cast<CDownloadUserDataArgs*>(record);
  if (args == nullptr) return;
  listener_ = args->listener;
  delete args;
}

void CDownloadUserDataCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.DownUserExtendOutput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("nothing", 0);
  SendAsQuery("GuExtend", "", 1, false, body);
}

void CDownloadUserDataCommand::Decode() {
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.DownUserExtendOutput");
  // userData_ stays empty when the answer carries no info, so a successful Notify then hands the
  // listener "".
  if (answer.Count("info") > 0) userData_ = answer.GetText("info");
}

void CDownloadUserDataCommand::Notify() {
  if (listener_ != nullptr) {
    if (status_ == 0) {
      listener_->OnSuccess(userData_.c_str());
    } else {
      listener_->OnError(status_);
    }
  }
  delete this;
}

void CUploadUserInfoCommand::SetArgs(void* record) {
  auto* args = static_cast<CUploadUserInfoArgs*>(record);
  if (args == nullptr) return;
  name_ = args->name;
  data_ = args->data;
  asUserInfo_ = args->upload;
  listener_ = args->listener;
  delete args;
}

void CUploadUserInfoCommand::Encode() {
  // asUserInfo_ chooses between two different requests: the name and data under "upUExt", or only
  // the name under "ssoToken".
  if (asUserInfo_) {
    CProtoMessage body = NewBody("com.kcloud.sdk.GetUserInfoOutput");
    if (!body.IsValid()) return EndUnsent();
    body.SetText("userId", name_);
    body.SetText("userName", data_);
    SendAsQuery("upUExt", "", 1, false, body);
    return;
  }
  CProtoMessage body = NewBody("com.kcloud.sdk.AddUnpushPeriodInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetText("startTime", name_);
  SendAsQuery("ssoToken", "", 1, false, body);
}

void CUploadUserInfoCommand::Decode() {
  // Both requests' answers are read the same way, taking the token from the startTime field.
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.AddUnpushPeriodInput");
  token_ = answer.GetText("startTime");
}

void CUploadUserInfoCommand::Notify() {
  // On failure the listener gets an empty token rather than whatever Decode may have read.
  if (listener_ != nullptr) listener_->OnToken(status_, status_ == 0 ? token_.c_str() : "");
  delete this;
}

}  // namespace KovoCloud
