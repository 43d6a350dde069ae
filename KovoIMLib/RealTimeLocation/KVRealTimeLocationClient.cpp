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
    return user ? user->userId : std::nullopt;
  }

  std::shared_ptr<KVMessage> sendMessage(uint64_t, const std::string&,
                                         std::shared_ptr<KVMessageContent>,
                                         const std::optional<std::string>&,
                                         const std::optional<std::string>&, SendSuccess,
                                         SendError) override {
    KV_LOG("sending is not available yet");
    return nullptr;
  }

  std::shared_ptr<KVMessage> sendStatusMessage(uint64_t, const std::string&,
                                               std::shared_ptr<KVMessageContent>, SendSuccess,
                                               SendError) override {
    KV_LOG("sending is not available yet");
    return nullptr;
  }

  void deleteMessages(const std::vector<int64_t>&) override {}

  void getDiscussion(const std::string&, DiscussionSuccess, DiscussionError error) override {
    if (error) error(33001);
  }
};

}  // namespace

std::shared_ptr<KVRealTimeLocationClient> KVRealTimeLocationClient::imClient() {
  static const auto* client = new std::shared_ptr<KVRealTimeLocationClient>(
      std::make_shared<KVIMClientForLocation>());
  return *client;
}
