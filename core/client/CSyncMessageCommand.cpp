#include "core/client/CSyncMessageCommand.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/client/ArgumentRecords.h"
#include "core/client/ClientCodes.h"
#include "core/client/KCloudClient.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

void CSyncMessageCommand::SetArgs(void* record) {
  auto* args = static_cast<CSyncMessageArgs*>(record);
  if (args == nullptr) return;
  pull_ = args->pull;
  delete args;
}

void CSyncMessageCommand::Encode() {
  int64_t syncTime = 0;
  // Asked from the position of the user the pull is made for; with another
  // user's store open it is not sent (a failed pull).
  if (!WithOwnStore([&](CMessageDatabase& db) { db.GetSyncTime(&syncTime); })) {
    return Error(ClientCode::kStoreUnavailable, "");
  }
  KV_CLOG("Pull syncTime[%lld] \n", static_cast<long long>(syncTime));
  CProtoMessage body = NewBody("com.kcloud.sdk.SyncRequestMsg");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("syncTime", syncTime);
  body.SetInt("ispolling", 0);
  SendAsQuery("pullMsg", "", 0, true, body);
}

void CSyncMessageCommand::Decode() {
  // Parsed and stored on the storing thread, every message and the new pull
  // position in one transaction, so the channel goes on reading meanwhile.
  // The pull counts as running until its last delivery, so the next one
  // follows it; an answer that cannot be stored ends it with the position
  // unchanged, and a later pull asks for the same messages again.
  KCloudClient* client = client_;
  KCloudClient::PulledAnswer pulled;
  if (answerLength() > 0) pulled.bytes.assign(answer(), answer() + answerLength());
  pulled.movesPosition = true;
  pulled.pull = pull_;
  pulled.done = [client, pull = pull_] { client->EndPull(pull, true); };
  pulled.failed = [client, pull = pull_] { client->EndPull(pull, false); };
  client_->StorePulledAnswer(userId_, std::move(pulled));
  endsWithDelivery_ = true;
}

void CSyncMessageCommand::Notify() {
  // A pull that ends in an error (not sent, refused, timed out, or lost
  // with its connection's waiting requests) ends its own number, so the
  // next notification pulls at once; the oldest one queued meanwhile is
  // pulled now.
  if (client_ != nullptr && !endsWithDelivery_) client_->EndPull(pull_, true);
  delete this;
}

}  // namespace KovoCloud
