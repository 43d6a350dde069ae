/*
 * Turns a search answer into one profile per account record, in order, or passes the failure code
 * on; both paths end with finish.
 */
#include "KovoIMLib/KVPublicServiceSearchListener.h"

#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "core/store/Records.h"

void KVPublicServiceSearchListener::OnSuccess(const KovoCloud::CAccountRecord* accounts,
                                              int32_t count) {
  if (success_) {
    std::vector<std::shared_ptr<KVPublicServiceProfile>> profiles;
    // A null array gives an empty list whatever count says.
    for (int32_t i = 0; i < count && accounts != nullptr; ++i) {
      profiles.push_back(KVPublicServiceFromRecord(accounts[i]));
    }
    success_(profiles);
  }
  finish();
}

void KVPublicServiceSearchListener::OnError(int32_t code) {
  KVCall(error_, code);
  finish();
}
