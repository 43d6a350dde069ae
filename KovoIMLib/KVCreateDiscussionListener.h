#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

class KVDiscussion;

// One-shot adapter of a discussion creation made as `userId` (none: as
// whoever is signed in): on success the new discussion is fetched from the
// server as that user (on the discussion queue) and handed to the success
// callback; every outcome is also told to the watch-kit observer.
class KVCreateDiscussionListener : public KVOneShotListener<KovoCloud::CreateDiscussionListener> {
 public:
  using Success = std::function<void(const std::shared_ptr<KVDiscussion>& discussion)>;
  using Error = std::function<void(KVErrorCode code)>;

  KVCreateDiscussionListener(std::optional<std::string> userId, Success success, Error error)
      : userId_(std::move(userId)), success_(std::move(success)), error_(std::move(error)) {}

  void OnSuccess(const char* discussionId) override;
  void OnError(int32_t code) override;

 private:
  const std::optional<std::string> userId_;
  const Success success_;
  const Error error_;
};
