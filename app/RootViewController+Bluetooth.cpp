// Bluetooth attendance: the central manager that a Bluetooth page command
// made (startBluetoothScan) reports here on the main queue. The state
// change starts the scan; each discovery asks the platform whether the
// peripheral is the expected one.
#include "app/RootViewController.h"
#include "platform/Log.h"

void RootViewController::centralManagerDidUpdateState(kovo::CentralManager& /*central*/) {
  // Filled in with the attendance scan.
  kovo::LogPlain("Central Manager did change state");
}

void RootViewController::centralManager(kovo::CentralManager& /*central*/,
                                        const kovo::Peripheral& /*peripheral*/,
                                        const kovo::Json& /*advertisementData*/, int /*rssi*/) {
  // Filled in with the attendance scan.
}
