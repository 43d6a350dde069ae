#include "core/client/CSyncMessageCommand.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/client/KCloudClient.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

void CSyncMessageCommand::Encode() {
  if (client_ != nullptr) session_ = client_->DeliverySession();
  int64_t syncTime = 0;
  CMessageDatabase::GetInstance()->GetSyncTime(&syncTime);
  KV_CLOG("Pull syncTime[%lld] \n", static_cast<long long>(syncTime));
  CProtoMessage body = NewBody("com.kcloud.sdk.SyncRequestMsg");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("syncTime", syncTime);
  body.SetInt("ispolling", 0);
  SendAsQuery("pullMsg", "", 0, true, body);
}

void CSyncMessageCommand::Decode() {
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.DownStreamMessages");
  if (!answer.IsValid()) {
    KV_CLOG("pull answer does not decode (%d bytes)\n", answerLength());
    client_->SetPulling(false);
    return;
  }
  const int64_t syncTime = answer.GetInt("syncTime");
  const int count = answer.Count("list");
  KV_CLOG("syncTime[%lld] DownStreamMessages size %d\n", static_cast<long long>(syncTime), count);

  std::vector<std::unique_ptr<CMessageRecord>> kept;
  bool allSaved = true;
  for (int i = 0; i < count; ++i) {
    auto record = std::make_unique<CMessageRecord>();
    if (client_->HandleDownStreamMessage(answer.GetMessage("list", i), record.get(), 0) ==
        KCloudClient::SaveOutcome::kFailed) {
      allSaved = false;
    }
    if (record->messageId != -1) kept.push_back(std::move(record));
  }
  // The pull position moves only past messages that are safely stored, so a
  // failed save is pulled again instead of skipped.
  if (allSaved) {
    CMessageDatabase::GetInstance()->SetSyncTime(syncTime);
  } else {
    KV_CLOG("a pulled message was not saved; sync time stays\n");
  }

  // Delivered off the channel's thread, which goes on reading answers; the
  // pull counts as running until its last delivery, so the next one follows
  // it.
  CMessageDelivery::Batch batch;
  batch.records = std::move(kept);
  batch.session = session_;
  batch.paced = true;
  KCloudClient* client = client_;
  batch.done = [client] {
    client->SetPulling(false);
    client->PullPending();
  };
  client_->QueueDelivery(std::move(batch));
  endsWithDelivery_ = true;
}

void CSyncMessageCommand::Notify() {
  if (client_ != nullptr && !endsWithDelivery_) client_->PullPending();
  delete this;
}

}  // namespace KovoCloud
