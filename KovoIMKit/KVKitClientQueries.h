#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"

class KVDiscussion;
class KVPublicServiceProfile;

// What the kit asks of the client library besides start, connect and the
// receive path: a conversation's notification status, the server's quiet
// hours, a discussion and a public-service account's profile. The kit
// reaches them only through this interface, so that tests can answer them
// and the client library's operations can be put behind it in one place.
// Implementations may answer on any thread, at once or later; each
// operation answers through at most one of its callbacks, once.
class KVKitClientQueries {
 public:
  using StatusSuccess = std::function<void(int32_t status)>;  // 1: notify
  using QuietHoursSuccess =
      std::function<void(const std::optional<std::string>& startTime, int32_t spanMinutes)>;
  using DiscussionSuccess = std::function<void(const std::shared_ptr<KVDiscussion>& discussion)>;
  using ErrorBlock = std::function<void(KVErrorCode code)>;

  virtual ~KVKitClientQueries() = default;

  // The notification status of a conversation (1 = notify). An empty
  // target id answers nothing.
  virtual void getConversationNotificationStatus(uint64_t conversationType,
                                                 const std::string& targetId,
                                                 StatusSuccess success, ErrorBlock error) = 0;
  // The start ("HH:mm:ss") and length of the notification quiet hours; an
  // empty start and 0 when none are set.
  virtual void getNotificationQuietHours(QuietHoursSuccess success, ErrorBlock error) = 0;
  virtual void getDiscussion(const std::string& discussionId, DiscussionSuccess success,
                             ErrorBlock error) = 0;
  // The stored profile of a public-service account, at once; none when
  // there is none.
  virtual std::shared_ptr<KVPublicServiceProfile> getPublicServiceProfile(
      uint64_t conversationType, const std::string& publicServiceId) = 0;

  // The queries the kit uses unless others are installed.
  static std::shared_ptr<KVKitClientQueries> makeDefault();
};
