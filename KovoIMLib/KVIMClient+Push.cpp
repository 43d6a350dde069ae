// Push payloads and the usage-statistics forwards.
#include "KovoIMLib/KVIMClient.h"
#include "platform/Json.h"
#include "platform/LocalNotifier.h"
#include "platform/UsageStatistics.h"

// getPushExtraFromLaunchOptions and recordLaunchOptionsEvent look up launch options by these key
// strings, so a dictionary built under other keys yields nothing.
const char* const KVIMClient::kLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";
const char* const KVIMClient::kLaunchOptionsLocalNotificationKey =
    "UIApplicationLaunchOptionsLocalNotificationKey";

namespace {

// The "kv" dictionary of a payload from a system or push-service
// conversation; nullptr otherwise.
const kovo::Json* KvDictionary(const kovo::Json& payload) {
  const kovo::Json* kv = kovo::JsonValue::member(payload, "kv");
  if (kv == nullptr || !kv->is_object()) return nullptr;
  const std::optional<std::string> type = kovo::JsonValue::textMember(*kv, "cType");
  // A missing or non-text "cType", or any value other than the two accepted, such as
  // {"kv":{"cType":"PR"}}, makes the payload count as not from a push.
  if (!type || (*type != "SYS" && *type != "PH")) return nullptr;
  return kv;
}

}  // namespace

// The "ext" object is returned by value and only when present as an object:
// {"kv":{"cType":"PH","ext":{"a":1}}} yields {"a":1}, while "ext":"x" yields nullopt.
std::optional<kovo::Json> KVIMClient::getPushExtraFromRemoteNotification(const kovo::Json& payload) {
  const kovo::Json* kv = KvDictionary(payload);
  if (kv == nullptr) return std::nullopt;
  const kovo::Json* extra = kovo::JsonValue::member(*kv, "ext");
  if (extra == nullptr || !extra->is_object()) return std::nullopt;
  return *extra;
}

// Only the remote-notification entry is read, so a launch through a local notification yields
// nullopt here.
std::optional<kovo::Json> KVIMClient::getPushExtraFromLaunchOptions(const kovo::Json& launchOptions) {
  const kovo::Json* remote =
      kovo::JsonValue::member(launchOptions, kLaunchOptionsRemoteNotificationKey);
  if (remote == nullptr) return std::nullopt;
  return getPushExtraFromRemoteNotification(*remote);
}

void KVIMClient::recordRemoteNotificationEvent(const kovo::Json& payload) {
  const kovo::Json* kv = KvDictionary(payload);
  if (kv == nullptr) return;
  // Payloads KvDictionary rejects record nothing. The "id" goes to the push-open record in
  // whatever form scalarTextMember reads it.
  kovo::UsageStatistics::shared()->recordPushOpen(kovo::JsonValue::scalarTextMember(*kv, "id"));
}

void KVIMClient::recordLocalNotificationEvent(const kovo::LocalNotification* notification) {
  // A null notification, or one whose user information is null, records nothing. Otherwise its
  // userInfo passes the same "kv" check as a remote payload.
  if (notification == nullptr || notification->userInfo.is_null()) return;
  recordRemoteNotificationEvent(notification->userInfo);
}

void KVIMClient::recordLaunchOptionsEvent(const kovo::Json& launchOptions) {
  // A local notification in launch options is written as an object whose
  // "userInfo" is the notification's user information.
  if (const kovo::Json* local =
          kovo::JsonValue::member(launchOptions, kLaunchOptionsLocalNotificationKey)) {
    // Built from the launch-options entry so the local path reuses recordLocalNotificationEvent.
    // Without a "userInfo" member it keeps its default user information.
    kovo::LocalNotification notification;
    if (const kovo::Json* info = kovo::JsonValue::member(*local, "userInfo")) {
      notification.userInfo = *info;
    }
    recordLocalNotificationEvent(&notification);
  }
  // Checked apart from the local key, so launch options that carry both record two push opens.
  if (const kovo::Json* remote =
          kovo::JsonValue::member(launchOptions, kLaunchOptionsRemoteNotificationKey)) {
    recordRemoteNotificationEvent(*remote);
  }
}

// Each of these overloads only forwards to the shared statistics: a null segmentation and a
// nullopt sum stand for "not given".
void KVIMClient::recordEvent(const std::string& key, int32_t count) {
  kovo::UsageStatistics::shared()->recordEvent(key, nullptr, count, std::nullopt);
}

void KVIMClient::recordEvent(const std::string& key, int32_t count, double sum) {
  kovo::UsageStatistics::shared()->recordEvent(key, nullptr, count, sum);
}

void KVIMClient::recordEventSegmentation(const std::string& key, const kovo::Json& segmentation,
                                         int32_t count) {
  kovo::UsageStatistics::shared()->recordEvent(key, segmentation, count, std::nullopt);
}

void KVIMClient::recordEventSegmentation(const std::string& key, const kovo::Json& segmentation,
                                         int32_t count, double sum) {
  kovo::UsageStatistics::shared()->recordEvent(key, segmentation, count, sum);
}

void KVIMClient::recordLocation(double latitude, double longitude) {
  kovo::UsageStatistics::shared()->recordLocation(latitude, longitude);
}

void KVIMClient::recordUserDetails(const kovo::Json& userDetails) {
  kovo::UsageStatistics::shared()->recordUserDetails(userDetails);
}
