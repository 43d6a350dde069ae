#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/transport/ICallback.h"

namespace KovoCloud {

// The pending entry of one request that waits for its acknowledgement,
// filed by the protocol client under the request's message id. It forwards
// the answer to the extra callbacks (repeated queries that joined it), in
// the order they joined, and then to the main callback. It never deletes a
// callback. Created on the sending thread, used under the protocol client's
// waiting-list lock or after it took the entry off the list.
class CKmtpSendWaitting : public ICallback {
 public:
  explicit CKmtpSendWaitting(ICallback* callback);
  ~CKmtpSendWaitting() override = default;

  void SetQueryMd5(const char* md5);
  // True only when both the stored and the given text exist and are equal.
  bool IsSameQuery(const char* md5) const;
  void AddCallback(ICallback* callback);

  // Extras first (their answers ignored), then the main callback's answer;
  // false without a main callback.
  bool OnData(const unsigned char* data, uint64_t length) override;
  void Error(int32_t code, const char* text) override;

  int64_t GetCreateTime() const { return createTime_; }
  ICallback* GetCallback() const { return callback_; }

 private:
  int64_t createTime_;  // seconds of the core's monotonic clock (SocketNow)
  ICallback* callback_;
  bool hasMd5_ = false;
  std::string md5_;
  std::vector<ICallback*> extras_;
};

}  // namespace KovoCloud
