// The result pages that answer the capture screens' completion
// notifications. No loading alert is shown for them.
#include "app/AppAddresses.h"
#include "app/AppHttp.h"
#include "app/DeviceIdentity.h"
#include "app/RootViewController.h"
#include "app/UserDefaultsKeys.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// A text of the notification's user info; empty when absent.
std::string UserInfoText(const kovo::Notification& notification, const char* key) {
  return kovo::JsonValue::scalarTextMember(notification.userInfo, key).value_or("");
}

std::string Stored(const char* key) {
  return kovo::UserDefaults::standard().stringForKey(key).value_or("");
}

}  // namespace

void RootViewController::registerCompletion(const kovo::Notification& notification) {
  loadAddress(AppAddresses::classResult(UserInfoText(notification, "value"), DeviceIdentity::read(),
                                        platform(), DeviceIdentity::dashedSystemVersion()));
}

void RootViewController::registerCompletion2(const kovo::Notification& notification) {
  loadAddress(AppAddresses::faceScanResult(UserInfoText(notification, "value")));
}

void RootViewController::registerCompletion3(const kovo::Notification& notification) {
  loadAddress(AppAddresses::locatedResult(UserInfoText(notification, "value")));
}

void RootViewController::registerCompletion4(const kovo::Notification& notification) {
  loadAddress(AppAddresses::locatedSecondResult(UserInfoText(notification, "value")));
}

void RootViewController::registerCompletion5(const kovo::Notification& notification) {
  const std::string value = UserInfoText(notification, "value");
  const std::string classId = Stored(kFaceCheckClid);
  std::string address = AppAddresses::faceCheckResult(value);
  if (value == "0") {
    address = AppAddresses::studentPage(classId);
    // The report's outcome is not examined.
    AppHttp::client().post(AppAddresses::studentStatusReport(Stored(kFaceStuNum), "1"), {},
                           [](const kovo::HttpResponse&, const kovo::Json&) {},
                           [](const kovo::HttpResult&) {});
  }
  if (classId == "0") address = AppAddresses::faceScanResult(value);
  loadAddress(address);
}

void RootViewController::registerCompletion6(const kovo::Notification& notification) {
  // The scanned text is the next page, but only a web address of the
  // platform's own host: a code naming a script or a local file would run
  // in the platform's page, and a foreign site would show in the app's
  // frame as if it were the platform.
  const std::string scanned = UserInfoText(notification, "stu");
  if (!AppAddresses::isPlatformPage(scanned)) {
    kovo::LogPlain("scanned code is no address of the platform; no page loaded");
    return;
  }
  loadAddress(scanned);
}
