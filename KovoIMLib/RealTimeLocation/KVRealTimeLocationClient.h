#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/KVConnectionStatus.h"

class KVDiscussion;
class KVMessage;
class KVMessageContent;

// What location sharing uses of the client library: the current user, the
// sends, the local delete and the discussion lookup. `imClient()` forwards
// to KVIMClient::sharedKVIMClient(); tests put a scripted one in its place
// (KVRealTimeLocationService::setClient). Members are called from the
// shares' machine queues and the callers' threads; callbacks come on
// whatever thread the client library answers on.
class KVRealTimeLocationClient {
 public:
  using SendSuccess = std::function<void(int64_t messageId)>;
  using SendError = std::function<void(KVErrorCode code, int64_t messageId)>;
  using DiscussionSuccess = std::function<void(const std::shared_ptr<KVDiscussion>& discussion)>;
  using DiscussionError = std::function<void(KVErrorCode code)>;

  virtual ~KVRealTimeLocationClient() = default;

  // The client library itself.
  static std::shared_ptr<KVRealTimeLocationClient> imClient();

  // The signed-in user's id; none while nobody is signed in.
  virtual std::optional<std::string> currentUserId() const = 0;

  // An ordinary message (stored as its content's flag says, pushed). Answers
  // the message handed to sending, or none when the library refused to
  // make it (then no callback comes).
  virtual std::shared_ptr<KVMessage> sendMessage(uint64_t conversationType,
                                                 const std::string& targetId,
                                                 std::shared_ptr<KVMessageContent> content,
                                                 const std::optional<std::string>& pushContent,
                                                 const std::optional<std::string>& pushData,
                                                 SendSuccess success, SendError error) = 0;
  // A status message: neither stored nor pushed. Answers as sendMessage.
  virtual std::shared_ptr<KVMessage> sendStatusMessage(uint64_t conversationType,
                                                       const std::string& targetId,
                                                       std::shared_ptr<KVMessageContent> content,
                                                       SendSuccess success, SendError error) = 0;
  // Deletes local messages by their ids.
  virtual void deleteMessages(const std::vector<int64_t>& messageIds) = 0;
  // Looks a discussion up on the server; exactly one callback, or none for
  // an empty id.
  virtual void getDiscussion(const std::string& discussionId, DiscussionSuccess success,
                             DiscussionError error) = 0;
};
