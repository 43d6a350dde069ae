/*
 * Gives location sharing its narrow view of the client library by forwarding each call to
 * KVIMClient::sharedKVIMClient(). The facade holds no state of its own, so every answer and
 * callback comes from the library. Sends and discussion lookups move the caller's callbacks
 * through unchanged, and a failed local delete is only logged. imClient() hands out one facade,
 * made on first use.
 */
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationClient.h"

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "platform/Log.h"

namespace {

// The client facade as location sharing uses it.
class KVIMClientForLocation : public KVRealTimeLocationClient {
 public:
  std::optional<std::string> currentUserId() const override {
    std::shared_ptr<KVUserInfo> user = KVIMClient::sharedKVIMClient().currentUserInfo();
    // Without user info the answer is none, so a share made while nobody is signed in gets no
    // owner.
    return user ? user->userId : std::nullopt;
  }

  std::shared_ptr<KVMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         std::shared_ptr<KVMessageContent> content,
                                         const std::optional<std::string>& pushContent,
                                         const std::optional<std::string>& pushData,
                                         SendSuccess success, SendError error) override {
    // Answers the library's message, or null when the library made none.
    return KVIMClient::sharedKVIMClient().sendMessage(conversationType, targetId, content,
                                                      pushContent, pushData, std::move(success),
                                                      std::move(error));
  }

  std::shared_ptr<KVMessage> sendStatusMessage(uint64_t conversationType,
                                               const std::string& targetId,
                                               std::shared_ptr<KVMessageContent> content,
                                               SendSuccess success, SendError error) override {
    return KVIMClient::sharedKVIMClient().sendStatusMessage(conversationType, targetId, content,
                                                            std::move(success), std::move(error));
  }

  void deleteMessages(const std::vector<int64_t>& messageIds) override {
    // A failed delete is logged and not reported to the caller.
    if (!KVIMClient::sharedKVIMClient().deleteMessages(messageIds)) {
      KV_LOG("deleting %zu message(s) failed", messageIds.size());
    }
  }

  // A discussion stored with its name is answered from the store; otherwise
  // the server is asked.
  void getDiscussion(const std::string& discussionId, DiscussionSuccess success,
                     DiscussionError error) override {
    // With an empty id, neither callback runs.
    if (discussionId.empty()) return;
    KVIMClient::sharedKVIMClient().getDiscussion(discussionId, std::move(success),
                                                 std::move(error));
  }
};

}  // namespace

std::shared_ptr<KVRealTimeLocationClient> KVRealTimeLocationClient::imClient() {
  // The slot is made on the first call, which the language makes thread-safe, and it is never
  // freed. Every later call therefore answers the same facade, also while the process exits.
  static const auto* client = new std::shared_ptr<KVRealTimeLocationClient>(
      std::make_shared<KVIMClientForLocation>());
  return *client;
}
