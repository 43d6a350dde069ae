#include "core/client/CSyncMessageCommand.h"

#include <memory>
#include <vector>

#include "core/client/KCloudClient.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

void CSyncMessageCommand::Encode() {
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

  const int keptCount = static_cast<int>(kept.size());
  for (int j = 0; j < keptCount; ++j) {
    client_->OnMessage(kept[j].get(), keptCount - j - 1);
    SleepMilliseconds(10);
  }
  client_->SetPulling(false);
}

void CSyncMessageCommand::Notify() {
  if (client_ != nullptr) client_->PullPending();
  delete this;
}

}  // namespace KovoCloud
