#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"

class KVMessage;

// Handed to the application when it uploads an image itself: the message
// being sent (its content's image URL is the local cache file) and the
// three callbacks through which the application reports the upload. Report
// progress any number of times, then success or error once; every call
// after that first end does nothing. The callbacks may be called from any
// thread.
class KVUploadImageStatusListener {
 public:
  using UpdateBlock = std::function<void(int32_t percent)>;
  using SuccessBlock = std::function<void(const std::string& imageUrl)>;
  using ErrorBlock = std::function<void(KVErrorCode code)>;

  KVUploadImageStatusListener(std::shared_ptr<KVMessage> message, UpdateBlock update,
                              SuccessBlock success, ErrorBlock error)
      : currentMessage(std::move(message)),
        updateBlock(std::move(update)),
        successBlock(std::move(success)),
        errorBlock(std::move(error)) {}

  std::shared_ptr<KVMessage> currentMessage;
  UpdateBlock updateBlock;
  SuccessBlock successBlock;
  ErrorBlock errorBlock;
};
