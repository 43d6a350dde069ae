/*
 * Refreshes the followed public-service accounts. Encode reads a digest and the latest update time
 * from the own user's store and sends them as a "pullMp" query. Decode rewrites the stored
 * accounts from the answer. Notify reports the outcome to the client and deletes the command.
 */
#include "core/client/CAccountCommand.h"

#include <string>

#include "core/client/ClientCodes.h"
#include "core/client/KCloudClient.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

void CAccountCommand::Encode() {
  std::string digest;
  uint64_t latest = 0;
  // The list is asked against the accounts of the user it is made for.
  if (!WithOwnStore([&](CMessageDatabase& db) { db.GetAccountUpdateTimes(&digest, &latest); })) {
    return Error(ClientCode::kStoreUnavailable, "");
  }
  // The upload-token body carries the account state: the latest update time as deadline and the
  // digest as token.
  CProtoMessage body = NewBody("com.kcloud.sdk.GetQNupTokenOutput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("deadline", static_cast<int64_t>(latest));
  body.SetText("token", digest);
  SendAsQuery("pullMp", "", 1, false, body);
}

void CAccountCommand::Decode() {
  CProtoMessage answer = ParseAnswer("com.kcloud.sdk.PullMpOutput");
  if (!answer.IsValid()) {
    KV_CLOG("account list does not decode (%d bytes)\n", answerLength());
    return;
  }
  decoded_ = WithOwnStore([&](CMessageDatabase& db) {
    // Status 1 replaces the list, so the stored accounts are dropped before the answer's entries
    // are saved; any other status keeps them.
    if (answer.GetInt("status") == 1) db.ClearAccounts();
    const int count = answer.Count("info");
    for (int i = 0; i < count; ++i) {
      CProtoMessage info = answer.GetMessage("info", i);
      // Only the text "mc" maps to the mc category; any other type, empty included, counts as mp.
      const int32_t category = info.GetText("type") == "mc" ? Category::kPublicServiceMc
                                                            : Category::kPublicServiceMp;
      db.SaveAccount(info.GetText("mpid").c_str(), category, info.GetInt("time"),
                     info.GetText("portraitUrl").c_str(), info.GetText("name").c_str(),
                     info.GetText("extra").c_str());
    }
    db.ClearInvalidAccountMessages();
  });
}

void CAccountCommand::Notify() {
  // Whether the accounts are loaded is said of the store open: another
  // user's answer says nothing of it.
  if (client_ != nullptr && OwnStoreOpen()) {
    // The flag is true only when the status is 0 and Decode ran its writes on the store; an answer
    // that does not decode leaves decoded_ false.
    client_->SetAccountsLoaded(status_ == 0 && decoded_);
  }
  delete this;
}

}  // namespace KovoCloud
