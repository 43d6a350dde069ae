#include "core/client/CChatMessageCommand.h"

#include <memory>
#include <utility>
#include <vector>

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
  cancelled_ = true;
}

void CChatMessageCommand::Encode() {
  KV_CLOG("CChatMessageCommand:%p Encode\n", static_cast<void*>(this));
  if (client_ != nullptr) {
    // Before it is listed: a cancel from here on moves the epoch.
    session_ = client_->DeliverySession();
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
  client_->Lock();
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.DownStreamMessages");
  const int count = answer.Count("list");
  KV_CLOG("chrmPull DownStreamMessages result:%d\n", count);
  std::vector<std::unique_ptr<CMessageRecord>> kept;
  for (int i = 0; i < count && !cancelled_; ++i) {
    auto record = std::make_unique<CMessageRecord>();
    client_->HandleDownStreamMessage(answer.GetMessage("list", i), record.get(), 0);
    if (record->messageId != -1) kept.push_back(std::move(record));
  }
  client_->Unlock();
  if (cancelled_) return;
  // Delivered off the channel's thread; a cancel (tested before each
  // delivery) stops them even after this command has ended.
  CMessageDelivery::Batch batch;
  batch.records = std::move(kept);
  batch.session = session_;
  batch.paced = true;
  KCloudClient* client = client_;
  const uint64_t epoch = epoch_;
  batch.wanted = [client, epoch] { return client->GetChatPullEpoch() == epoch; };
  client_->QueueDelivery(std::move(batch));
}

void CChatMessageCommand::Notify() {
  if (client_ != nullptr) client_->CancelChatCommand(this);
  delete this;
}

}  // namespace KovoCloud
