/*
 * Turns a core profile lookup into the caller's callbacks: the three C texts build one KVUserInfo,
 * or the error code is passed on; both paths then call finish().
 */
#include "KovoIMLib/KVUserInfoOutputListener.h"

#include "KovoIMLib/KVMessage/KVUserInfo.h"

void KVUserInfoOutputListener::OnSuccess(const char* userId, const char* name,
                                         const char* portraitUri) {
  if (success_) {
    success_(std::make_shared<KVUserInfo>(KVTextFromCore(userId), KVTextFromCore(name),
                                          KVTextFromCore(portraitUri)));
  }
  finish();
}

void KVUserInfoOutputListener::OnError(int32_t code) {
  KVCall(error_, code);
  finish();
}
