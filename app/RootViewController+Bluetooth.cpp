// Bluetooth attendance: the central manager that a Bluetooth page command
// made (startBluetoothScan) reports here on the main queue. The state
// change starts the scan; each discovery asks the platform whether the
// peripheral is the one it expects for this device, and the reply records
// the attendance or the class sign-in, or hands a matching device to the
// page.
#include "app/AppAddresses.h"
#include "app/AppHttp.h"
#include "app/DeviceIdentity.h"
#include "app/PageScripts.h"
#include "app/RootViewController.h"
#include "app/UserDefaultsKeys.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

using kovo::LogPlain;

// What a discovery's reply is judged by: the peripheral and the scan's
// values as the user defaults held them at discovery (none where a key is
// absent, which matches no name).
struct RootViewController::Discovery {
  kovo::Peripheral peripheral;
  kovo::Json advertisementData;
  int rssi = 0;
  std::optional<std::string> deviceName;       // "baomac": attendance
  std::optional<std::string> classDeviceName;  // "baomac2class": class sign-in
  std::optional<std::string> attendanceId;     // "baoqaaid": attendance or class
  std::optional<std::string> teacherId;        // "baoteaid"
  std::optional<std::string> userId;           // "quov_user"

  bool nameIs(const std::optional<std::string>& expected) const {
    return peripheral.name && expected && *peripheral.name == *expected;
  }
};

namespace {

std::string Dump(const kovo::Json& value) {
  return value.dump(-1, ' ', false, kovo::Json::error_handler_t::replace);
}

}  // namespace

void RootViewController::centralManagerDidUpdateState(kovo::CentralManager& central) {
  if (central.state() != kovo::CentralManagerState::kPoweredOn) {
    LogPlain("Central Manager did change state");
    return;
  }
  LogPlain("Central Manager state poweredon");
  // A manager that a later command replaced scans no more.
  if (manager.get() == &central) manager->scanForPeripheralsWithServices();
}

void RootViewController::centralManager(kovo::CentralManager& /*central*/,
                                        const kovo::Peripheral& peripheral,
                                        const kovo::Json& advertisementData, int rssi) {
  const kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  Discovery discovery{peripheral,
                      advertisementData,
                      rssi,
                      defaults.stringForKey(kBaoMac),
                      defaults.stringForKey(kBaoMac2Class),
                      defaults.stringForKey(kBaoQaaid),
                      defaults.stringForKey(kBaoTeaid),
                      defaults.stringForKey(kQuovUser)};
  const std::string address = AppAddresses::peripheralCheck(
      peripheral.name.value_or(""), DeviceIdentity::read(), peripheral.identifier);
  std::weak_ptr<RootViewController> weakSelf = self();
  AppHttp::client().get(
      address, {},
      [weakSelf, discovery](const kovo::HttpResponse&, const kovo::Json& reply) {
        if (auto root = weakSelf.lock()) {
          root->handlePeripheralReply(discovery, kovo::JsonValue::scalarTextMember(reply, "vl"));
        }
      },
      [](const kovo::HttpResult& result) { LogPlain(result.description()); });
}

void RootViewController::handlePeripheralReply(const Discovery& discovery,
                                               const std::optional<std::string>& vl) {
  const std::string& identifier = discovery.peripheral.identifier;
  const bool expected = vl && *vl == identifier;

  // Each rule whose condition holds runs, in this order.
  if (expected && discovery.nameIs(discovery.classDeviceName)) {
    showAlert("签到成功", 0);
    if (manager) manager->stopScan();
    loadAddress(AppAddresses::classSignInPage(discovery.attendanceId.value_or("")));
  }
  if (expected && discovery.nameIs(discovery.deviceName)) {
    AppHttp::client().get(
        AppAddresses::attendanceRecord(discovery.attendanceId.value_or(""),
                                       discovery.userId.value_or(""), *discovery.deviceName,
                                       discovery.teacherId.value_or("")),
        {}, [](const kovo::HttpResponse&, const kovo::Json& reply) { LogPlain(Dump(reply)); },
        [](const kovo::HttpResult& result) { LogPlain(result.description()); });
    showAlert("签到成功", 0);
    if (manager) manager->stopScan();
    loadAddress(AppAddresses::attendancePage());
  }
  if (discovery.nameIs(discovery.deviceName)) {
    if (std::shared_ptr<kovo::WebView> page = webView()) {
      page->evaluateScript(PageScripts::nearbyDeviceCall(identifier));
    }
  }

  LogPlain("<---------");
  LogPlain("[CBController] didDiscoverPeripheral, " + identifier +
           ", count=" + std::to_string(discovery.advertisementData.is_object()
                                           ? discovery.advertisementData.size()
                                           : 0) +
           ", RSSI=" + std::to_string(discovery.rssi));
  LogPlain("adv data = " + Dump(discovery.advertisementData));
  LogPlain("-------->");
}
