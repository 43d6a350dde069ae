#include "platform/desktop/DesktopDevices.h"

#include "platform/BluetoothAdapter.h"
#include "platform/LocationProvider.h"
#include "platform/SoundPlayer.h"
#include "platform/desktop/BluezBluetoothAdapter.h"
#include "platform/desktop/CanberraSoundPlayer.h"
#include "platform/desktop/GeoclueLocationProvider.h"

namespace kovo {

std::shared_ptr<DesktopDevices> DesktopDevices::install(const Options& options) {
  std::shared_ptr<DesktopDevices> devices(new DesktopDevices);
  devices->bluetooth_ = BluezBluetoothAdapter::create(options.systemBusAddress);
  devices->location_ = GeoclueLocationProvider::create(options.desktopId, options.systemBusAddress);
  devices->sound_ = std::make_shared<CanberraSoundPlayer>(
      CanberraSoundPlayer::Options{std::string(), options.applicationName});
  BluetoothAdapter::setShared(devices->bluetooth_);
  LocationProvider::setShared(devices->location_);
  SoundPlayer::setShared(devices->sound_);
  return devices;
}

DesktopDevices::~DesktopDevices() {
  SoundPlayer::setShared(nullptr);
  LocationProvider::setShared(nullptr);
  BluetoothAdapter::setShared(nullptr);
}

}  // namespace kovo
