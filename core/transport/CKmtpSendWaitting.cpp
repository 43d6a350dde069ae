/*
 * Holds one pending request's main callback, its creation time and an optional query digest. An
 * answer, whether data or error, goes to every callback joined through AddCallback, in joining
 * order, before it reaches the main one.
 */
#include "core/transport/CKmtpSendWaitting.h"

#include "core/transport/CoreTime.h"

namespace KovoCloud {

CKmtpSendWaitting::CKmtpSendWaitting(ICallback* callback)
    : createTime_(GetMonotonicMs() / 1000), callback_(callback) {}

void CKmtpSendWaitting::SetQueryMd5(const char* md5) {
  // A null digest leaves hasMd5_ false, so IsSameQuery never matches this entry.
  if (md5 == nullptr) return;
  md5_ = md5;
  hasMd5_ = true;
}

bool CKmtpSendWaitting::IsSameQuery(const char* md5) const {
  return hasMd5_ && md5 != nullptr && md5_ == md5;
}

void CKmtpSendWaitting::AddCallback(ICallback* callback) { extras_.push_back(callback); }

bool CKmtpSendWaitting::OnData(const unsigned char* data, uint64_t length) {
  for (ICallback* extra : extras_) {
    if (extra != nullptr) extra->OnData(data, length);
  }
  // Extras' own OnData results are discarded; only the main callback decides the return value.
  return callback_ != nullptr ? callback_->OnData(data, length) : false;
}

void CKmtpSendWaitting::Error(int32_t code, const char* text) {
  for (ICallback* extra : extras_) {
    if (extra != nullptr) extra->Error(code, text);
  }
  if (callback_ != nullptr) callback_->Error(code, text);
}

}  // namespace KovoCloud
