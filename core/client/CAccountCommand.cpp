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
  CMessageDatabase::GetInstance()->GetAccountUpdateTimes(&digest, &latest);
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
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  if (answer.GetInt("status") == 1) db->ClearAccounts();
  const int count = answer.Count("info");
  for (int i = 0; i < count; ++i) {
    CProtoMessage info = answer.GetMessage("info", i);
    const int32_t category = info.GetText("type") == "mc" ? Category::kPublicServiceMc
                                                          : Category::kPublicServiceMp;
    db->SaveAccount(info.GetText("mpid").c_str(), category, info.GetInt("time"),
                    info.GetText("portraitUrl").c_str(), info.GetText("name").c_str(),
                    info.GetText("extra").c_str());
  }
  db->ClearInvalidAccountMessages();
  decoded_ = true;
}

void CAccountCommand::Notify() {
  if (client_ != nullptr) client_->SetAccountsLoaded(status_ == 0 && decoded_);
  delete this;
}

}  // namespace KovoCloud
