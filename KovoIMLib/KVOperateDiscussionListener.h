#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

class KVDiscussion;

// One-shot adapter of a discussion membership change made as `userId`
// (none: as whoever is signed in): adding members (operation 100) and
// removing one (101) answer with the discussion as the server now has it,
// fetched on the discussion queue as that user; quitting (102) answers with
// none. The watch-kit observer hears every answer first.
class KVOperateDiscussionListener : public KVOneShotListener<KovoCloud::PublishAckListener> {
 public:
  static constexpr int32_t kAddMembers = 100;
  static constexpr int32_t kRemoveMember = 101;
  static constexpr int32_t kQuit = 102;

  using Success = std::function<void(const std::shared_ptr<KVDiscussion>& discussion)>;
  using Error = std::function<void(KVErrorCode code)>;

  KVOperateDiscussionListener(std::string discussionId, std::optional<std::string> userId,
                              int32_t operation, Success success, Error error)
      : discussionId_(std::move(discussionId)),
        userId_(std::move(userId)),
        operation_(operation),
        success_(std::move(success)),
        error_(std::move(error)) {}

  void OnAck(int32_t status) override;

 private:
  const std::string discussionId_;
  const std::optional<std::string> userId_;
  const int32_t operation_;
  const Success success_;
  const Error error_;
};
