#include "core/client/CMessageCommand.h"

#include <functional>

#include "core/client/ArgumentRecords.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/TransportCodes.h"

namespace KovoCloud {

namespace {
// Server refusals that are also recorded on the conversation.
constexpr int32_t kRefusedNotMember = 20406;
constexpr int32_t kRefusedBlocked = 20407;
}  // namespace

void CMessageCommand::SetArgs(void* record) {
  auto* args = static_cast<CMessageArgs*>(record);
  if (args == nullptr) return;
  targetId_ = args->targetId;
  topic_ = args->topic;
  qos_ = args->qos;
  objectName_ = args->objectName;
  content_ = args->content;
  pushText_ = args->pushText;
  pushData_ = args->appData;
  localMessageId_ = args->messageId;
  typeFlags_ = args->typeFlags;
  listener_ = args->listener;
  category_ = args->category;
  senderId_ = args->senderId;
  delete args;
  // Made for one user, the message goes out on that user's connection
  // only (decided in Encode): another user may sign in between its save and
  // its send.
  bound_ = !senderId_.empty();
  if (bound_) return;
  // Made for whoever is signed in, it is still the message of the user
  // whose store holds the row now: it goes out only as that user, and its
  // result belongs to them, whoever is signed in when the server answers
  // (also while a switch to another user is under way). With no store open
  // it has no owner: it goes out on the connection there is, its result
  // the user's signed in.
  senderId_ = CMessageDatabase::GetInstance()->OpenUserId();
  bound_ = !senderId_.empty();
  if (!bound_) senderId_ = userId_;
}

void CMessageCommand::Encode() {
  // A message waits while a login is unanswered (it goes out as the user it
  // names or whose row it is, or for one with no owner, as that login's
  // user) and behind those that wait, so as not to overtake them.
  switch (AttachSender(senderId_, localMessageId_, bound_)) {
    case SenderState::kHeld: return;  // encoded again once it may go on
    case SenderState::kOther:
      KV_CLOG("send refused: the user the message is of is not signed in\n");
      return Error(TransportCode::kNoChannel, "");
    case SenderState::kSignedIn: break;
  }
  CProtoMessage body = NewBody("com.kcloud.sdk.UpStreamMessage");
  if (!body.IsValid()) return EndUnsent();
  body.SetText("classname", objectName_);
  body.SetInt("sessionId", typeFlags_);
  body.SetText("content", content_);
  if (!pushText_.empty()) body.SetText("pushText", pushText_);
  if (!pushData_.empty()) body.SetText("appData", pushData_);
  SendAsPublish(topic_, targetId_, qos_, false, body);
}

void CMessageCommand::Notify() {
  int64_t sendTime = 0;
  if (status_ == 0) sendTime = serverTime_ != 0 ? serverTime_ : GetTimeMs();
  // True once the result is on the stored row (or there is no row). The
  // conversation's status is kept only where a conversation exists. None
  // when there is nothing to keep.
  const bool refused = status_ == kRefusedNotMember || status_ == kRefusedBlocked;
  std::function<bool()> write;
  // A send refused as another user's is failed on its row like any other,
  // and only in its own user's store: at once where it is open, else once
  // that user signs in again (WriteSendResult).
  if (localMessageId_ > 0 || refused) {
    write = [messageId = localMessageId_, sendTime, status = status_, targetId = targetId_,
             category = category_] {
      CMessageDatabase* db = CMessageDatabase::GetInstance();
      bool written = messageId <= 0 || db->SetSendResult(messageId, sendTime);
      if (status == kRefusedNotMember || status == kRefusedBlocked) {
        written = (!db->IsConversationExist(targetId.c_str(), category, true) ||
                   db->SetConversationStatus(targetId.c_str(), category, status, true)) &&
                  written;
      }
      return written;
    };
  }
  auto answer = [listener = listener_, status = status_] {
    if (listener != nullptr) listener->OnAck(status);
  };
  // The listener hears the result only once it is stored: a message shown
  // as sent must read as sent after a crash, or the user sends it again.
  if (client_ != nullptr) {
    client_->WriteSendResult(senderId_, localMessageId_, std::move(write), std::move(answer));
  } else {
    if (write) write();
    answer();
  }
  delete this;
}

}  // namespace KovoCloud
