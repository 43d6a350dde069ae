// Public-service accounts and the page controller that shows their web pages.
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/KVOwnStore.h"
#include "KovoIMLib/KVPublicServiceSearchListener.h"
#include "KovoIMLib/KVPublishAckAdapter.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "KovoIMLib/PublicService/KVPublicServiceWebViewController.h"
#include "core/client/KovoCloudApi.h"

namespace {

// Business types of the core's search.
constexpr int32_t kAllAccounts = 0;
// searchPublicServiceByType maps ConversationType_APPSERVICE to this value;
// ConversationType_PUBLICSERVICE maps to the next one.
constexpr int32_t kAppPublicServices = 1;
constexpr int32_t kPublicServices = 2;

// Maps an absent string to nullptr. The pointer stays valid only while the optional lives, which
// holds for the whole core call it is passed to.
const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// The core checks the id and the type (7 or 8).
void Subscribe(const KVIMClient& client, uint64_t conversationType,
               const std::optional<std::string>& publicServiceId, bool subscribe,
               KVIMClient::OperationSuccessBlock success, KVIMClient::ErrorBlock error) {
  // The callbacks are moved into a one-shot listener for the core. The conversation type is
  // narrowed to int32 and passed on without checking here.
  KVInNamedUsersStore(client, [&] {
    SubscribeAccount(OrNull(publicServiceId), static_cast<int32_t>(conversationType), subscribe,
                     KVMakeOneShot<KVPublicServiceSubscribeListener>(std::move(success),
                                                                      std::move(error)));
  });
}

// Both search entry points end here, differing only in the business code; the callbacks go to a
// one-shot listener.
void Search(const KVIMClient& client, const std::optional<std::string>& searchKey,
            int32_t business, int32_t searchType, KVIMClient::PublicServiceListBlock success,
            KVIMClient::ErrorBlock error) {
  KVInNamedUsersStore(client, [&] {
    SearchAccount(OrNull(searchKey), business, searchType,
                  KVMakeOneShot<KVPublicServiceSearchListener>(std::move(success),
                                                                std::move(error)));
  });
}

}  // namespace

// Always searches every kind of account, like searchPublicServiceByType with a type that is
// neither service kind.
void KVIMClient::searchPublicService(int32_t searchType, const std::optional<std::string>& searchKey,
                                     PublicServiceListBlock success, ErrorBlock error) {
  Search(*this, searchKey, kAllAccounts, searchType, std::move(success), std::move(error));
}

void KVIMClient::searchPublicServiceByType(uint64_t conversationType, int32_t searchType,
                                           const std::optional<std::string>& searchKey,
                                           PublicServiceListBlock success, ErrorBlock error) {
  // For example, ConversationType_APPSERVICE gives 1 and ConversationType_PUBLICSERVICE gives 2;
  // any other type falls back to 0, the search over every account kind.
  const int32_t business = conversationType == ConversationType_APPSERVICE      ? kAppPublicServices
                           : conversationType == ConversationType_PUBLICSERVICE ? kPublicServices
                                                                                : kAllAccounts;
  Search(*this, searchKey, business, searchType, std::move(success), std::move(error));
}

void KVIMClient::subscribePublicService(uint64_t conversationType,
                                        const std::optional<std::string>& publicServiceId,
                                        OperationSuccessBlock success, ErrorBlock error) {
  // Subscribing and unsubscribing share one core call, differing only in the flag.
  Subscribe(*this, conversationType, publicServiceId, true, std::move(success), std::move(error));
}

void KVIMClient::unsubscribePublicService(uint64_t conversationType,
                                          const std::optional<std::string>& publicServiceId,
                                          OperationSuccessBlock success, ErrorBlock error) {
  Subscribe(*this, conversationType, publicServiceId, false, std::move(success),
            std::move(error));
}

// Returns nullptr both when the store call fails and when it succeeds with an empty record; a null
// userId buffer marks the empty one.
std::shared_ptr<KVPublicServiceProfile> KVIMClient::getPublicServiceProfile(
    uint64_t conversationType, const std::optional<std::string>& publicServiceId) {
  KovoCloud::CUserRecord record;
  // The store answers a missing row with success and an empty record.
  if (!KVInNamedUsersStore(*this,
                           [&] {
                             return GetUserInfoExSync(OrNull(publicServiceId),
                                                      static_cast<int32_t>(conversationType),
                                                      &record);
                           }) ||
      record.userId.GetData() == nullptr) {
    return nullptr;
  }
  return KVPublicServiceFromRecord(record);
}

void KVIMClient::getPublicServiceProfile(
    const std::optional<std::string>& publicServiceId, uint64_t conversationType,
    std::function<void(const std::shared_ptr<KVPublicServiceProfile>& profile)> onSuccess,
    ErrorBlock onError) {
  // Although it takes callbacks, this overload runs synchronously: one of them is called before it
  // returns.
  if (std::shared_ptr<KVPublicServiceProfile> profile =
          getPublicServiceProfile(conversationType, publicServiceId)) {
    KVCall(onSuccess, profile);
  } else {
    // Failure and a missing profile both reach onError with 0.
    KVCall(onError, 0);
  }
}

std::optional<KVIMClient::PublicServiceList> KVIMClient::getPublicServiceList() {
  KovoCloud::CAccountRecord* records = nullptr;
  int32_t count = 0;
  // On failure, any array the core may have filled is freed and nullopt returned; success with no
  // rows gives an empty list instead.
  if (!KVInNamedUsersStore(*this, [&] { return LoadAccountInfo(&records, &count); })) {
    delete[] records;
    return std::nullopt;
  }
  PublicServiceList list;
  for (int32_t i = 0; i < count && records != nullptr; ++i) {
    list.push_back(KVPublicServiceFromRecord(records[i]));
  }
  // As with the other store lists, the caller frees the array with delete[] after converting each
  // record.
  delete[] records;
  return list;
}

std::shared_ptr<KVPublicServiceWebViewController> KVIMClient::getPublicServiceWebViewController(
    const std::string& url, std::shared_ptr<const KVPublicServiceProfile> account) {
  // Builds a new controller on every call. The account is moved in and is not checked here, so it
  // may be null.
  return std::make_shared<KVPublicServiceWebViewController>(url, std::move(account));
}
