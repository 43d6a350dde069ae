/*
 * Pulls chat room messages. SetArgs takes the sync time and count. Encode records the client's
 * chat pull epoch, lists the command with the client and sends a "chrmPull" query for the current
 * chat room. Decode hands a copy of the answer to the client's store together with a check tied to
 * that epoch, and Notify unlists the command and deletes it.
 */
#include "core/client/CChatMessageCommand.h"

#include <utility>

#include "core/client/ArgumentRecords.h"
#include "core/client/KCloudClient.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

void CChatMessageCommand::SetArgs(void* record) {
  auto* args = static_cast<CChatMessageArgs*>(record);
  if (args == nullptr) return;
  syncTime_ = args->syncTime;
  count_ = args->count;
  delete args;
}

void CChatMessageCommand::Cancel() {
  KV_CLOG("CChatMessageCommand:%p canceled\n", static_cast<void*>(this));
  // Only the flag is set, and Decode then skips the answer.
  cancelled_ = true;
}

void CChatMessageCommand::Encode() {
  KV_CLOG("CChatMessageCommand:%p Encode\n", static_cast<void*>(this));
  if (client_ != nullptr) {
    // Before it is listed: a cancel from here on moves the epoch.
    epoch_ = client_->GetChatPullEpoch();
    client_->AddChatCommand(this);
  }
  CProtoMessage body = NewBody("com.kcloud.sdk.ChrmPullMsg");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("syncTime", syncTime_);
  body.SetInt("count", count_);
  KV_CLOG("Send chrmPull time:%lld count:%d\n", static_cast<long long>(syncTime_), count_);
  SendAsQuery("chrmPull", client_->GetChatRoomId(), 0, true, body);
}

void CChatMessageCommand::Decode() {
  KV_CLOG("CChatMessageCommand:%p Decode\n", static_cast<void*>(this));
  if (client_->GetChatRoomId().empty() || cancelled_) return;
  // Stored on the storing thread, delivered after; a cancel (the epoch
  // moves) stops both, even after this command has ended.
  KCloudClient* client = client_;
  const uint64_t epoch = epoch_;
  KCloudClient::PulledAnswer pulled;
  if (answerLength() > 0) pulled.bytes.assign(answer(), answer() + answerLength());
  // The check captures the client and the epoch by value rather than this, since the command may
  // already be deleted when the check runs.
  pulled.wanted = [client, epoch] { return client->GetChatPullEpoch() == epoch; };
  client_->StorePulledAnswer(userId_, std::move(pulled));
}

void CChatMessageCommand::Notify() {
  // The command is unlisted from the client before it is freed.
  if (client_ != nullptr) client_->CancelChatCommand(this);
  delete this;
}

}  // namespace KovoCloud
