// Push payloads over hostile bytes: the input is a payload's JSON text, as
// a remote notification, as the launch options that carry one (remote, and
// local with the payload as its user information) and as a local
// notification's user information, through the client library's readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KovoIMLib/KVIMClient.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Json.h"
#include "platform/LocalNotifier.h"
#include "platform/Paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  kovo::Paths::setHomeForTesting(fuzz::ScratchFolder("push"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<kovo::Json> payload =
      kovo::JsonText::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  (void)client.getPushExtraFromRemoteNotification(*payload);
  client.recordRemoteNotificationEvent(*payload);
  // The payload itself read as launch options, and wrapped in them.
  (void)client.getPushExtraFromLaunchOptions(*payload);
  client.recordLaunchOptionsEvent(*payload);
  kovo::Json options = kovo::Json::object();
  options[KVIMClient::kLaunchOptionsRemoteNotificationKey] = *payload;
  options[KVIMClient::kLaunchOptionsLocalNotificationKey] = {{"userInfo", *payload}};
  (void)client.getPushExtraFromLaunchOptions(options);
  client.recordLaunchOptionsEvent(options);
  kovo::LocalNotification notification;
  notification.userInfo = *payload;
  client.recordLocalNotificationEvent(&notification);
  return 0;
}
