/*
 * Supplies the kit's default look-ups. An unnamed class passes each of the four queries to the
 * client library's shared client, handing the callbacks on unchanged, and makeDefault returns a
 * new instance of it. Answers therefore arrive on whatever thread, and at whatever time, the
 * client library chooses.
 */
#include "KovoIMKit/KVKitClientQueries.h"

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"

namespace {

// The client library's own look-ups.
class ClientLibraryQueries : public KVKitClientQueries {
 public:
  void getConversationNotificationStatus(uint64_t conversationType, const std::string& targetId,
                                         StatusSuccess success, ErrorBlock error) override {
    // An empty target id returns before the library is asked, so neither success nor error is ever
    // called.
    if (targetId.empty()) return;
    KVIMClient::sharedKVIMClient().getConversationNotificationStatus(
        conversationType, targetId, std::move(success), std::move(error));
  }
  void getNotificationQuietHours(QuietHoursSuccess success, ErrorBlock error) override {
    KVIMClient::sharedKVIMClient().getNotificationQuietHours(std::move(success), std::move(error));
  }
  void getDiscussion(const std::string& discussionId, DiscussionSuccess success,
                     ErrorBlock error) override {
    KVIMClient::sharedKVIMClient().getDiscussion(discussionId, std::move(success),
                                                 std::move(error));
  }
  // This call is synchronous: the library's profile is returned directly and may be null.
  std::shared_ptr<KVPublicServiceProfile> getPublicServiceProfile(
      uint64_t conversationType, const std::string& publicServiceId) override {
    return KVIMClient::sharedKVIMClient().getPublicServiceProfile(conversationType,
                                                                  publicServiceId);
  }
};

}  // namespace

std::shared_ptr<KVKitClientQueries> KVKitClientQueries::makeDefault() {
  return std::make_shared<ClientLibraryQueries>();
}
