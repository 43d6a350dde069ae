#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationClient.h"

#include "KovoIMLib/KVDiscussionInfoListener.h"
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
    return user ? user->userId : std::nullopt;
  }

  std::shared_ptr<KVMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                         std::shared_ptr<KVMessageContent> content,
                                         const std::optional<std::string>& pushContent,
                                         const std::optional<std::string>& pushData,
                                         SendSuccess success, SendError error) override {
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

  // The facade cannot delete stored messages yet: a start received while a
  // share runs stays in the conversation until it can.
  void deleteMessages(const std::vector<int64_t>& messageIds) override {
    KV_LOG("deleting %zu message(s) is not available yet", messageIds.size());
  }

  // Asks the server, which always knows the discussion's current members.
  void getDiscussion(const std::string& discussionId, DiscussionSuccess success,
                     DiscussionError error) override {
    if (discussionId.empty()) return;
    RefreshDiscussionInfo(discussionId, std::move(success), std::move(error));
  }
};

}  // namespace

std::shared_ptr<KVRealTimeLocationClient> KVRealTimeLocationClient::imClient() {
  static const auto* client = new std::shared_ptr<KVRealTimeLocationClient>(
      std::make_shared<KVIMClientForLocation>());
  return *client;
}
