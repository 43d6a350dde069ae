#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

class KVDiscussion;

// One-shot adapter of the core's discussion-info listener: turns the
// discussion record into a KVDiscussion for the success callback, or passes
// the error code on. Runs on the core's thread, or at once on the caller's
// for a refusal; the facade may also call OnSuccess itself with a record
// read from the local store.
class KVDiscussionInfoListener : public KVOneShotListener<KovoCloud::DiscussionInfoListener> {
 public:
  using Success = std::function<void(const std::shared_ptr<KVDiscussion>&)>;
  using Error = std::function<void(KVErrorCode)>;

  KVDiscussionInfoListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}

  // `count` is not read.
  void OnSuccess(const KovoCloud::CDiscussionRecord* record, int32_t count) override;
  void OnError(int32_t code) override;

 private:
  const Success success_;
  const Error error_;
};

// Asks the server for a discussion's current data, as `userId` (none: as
// whoever is signed in); the answer comes through a KVDiscussionInfoListener.
// While another user is signed in, nothing is asked and `error` hears 30001.
void RefreshDiscussionInfo(const std::string& discussionId,
                           const std::optional<std::string>& userId,
                           KVDiscussionInfoListener::Success success,
                           KVDiscussionInfoListener::Error error);
