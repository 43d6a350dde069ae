#include "KovoIMKit/KVKitClientQueries.h"

#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"

namespace {

// The client library does not offer these look-ups yet. Until it does, a
// conversation counts as one that notifies (nothing is known to be muted),
// no quiet hours are known, and discussions and profiles are not found.
class UnansweredQueries : public KVKitClientQueries {
 public:
  static constexpr KVErrorCode kNotOffered = -1;

  void getConversationNotificationStatus(uint64_t, const std::string& targetId,
                                         StatusSuccess success, ErrorBlock) override {
    if (targetId.empty()) return;
    if (success) success(1);
  }
  void getNotificationQuietHours(QuietHoursSuccess, ErrorBlock error) override {
    if (error) error(kNotOffered);
  }
  void getDiscussion(const std::string&, DiscussionSuccess, ErrorBlock error) override {
    if (error) error(kNotOffered);
  }
  std::shared_ptr<KVPublicServiceProfile> getPublicServiceProfile(uint64_t,
                                                                  const std::string&) override {
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<KVKitClientQueries> KVKitClientQueries::makeDefault() {
  return std::make_shared<UnansweredQueries>();
}
