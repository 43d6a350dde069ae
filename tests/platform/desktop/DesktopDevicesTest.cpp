#include <gtest/gtest.h>

#include "platform/BluetoothAdapter.h"
#include "platform/LocationProvider.h"
#include "platform/SoundPlayer.h"
#include "platform/desktop/BluezBluetoothAdapter.h"
#include "platform/desktop/CanberraSoundPlayer.h"
#include "platform/desktop/DesktopDevices.h"
#include "platform/desktop/GeoclueLocationProvider.h"
#include "tests/platform/desktop/FakeBusService.h"

namespace kovo {
namespace {

// On a bus where neither daemon runs: the backends are installed, say
// they cannot serve, and leave the headless defaults behind them.
TEST(DesktopDevicesTest, InstallsTheBackendsAndPutsTheDefaultsBack) {
  if (FakeBusService::sessionBusAddress().empty()) GTEST_SKIP() << "no private bus";
  {
    DesktopDevices::Options options;
    options.systemBusAddress = FakeBusService::sessionBusAddress();
    std::shared_ptr<DesktopDevices> devices = DesktopDevices::install(options);
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezBluetoothAdapter>(BluetoothAdapter::shared()));
    EXPECT_TRUE(std::dynamic_pointer_cast<GeoclueLocationProvider>(LocationProvider::shared()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CanberraSoundPlayer>(SoundPlayer::shared()));
    EXPECT_TRUE(WaitFor(
        [] { return BluetoothAdapter::shared()->state() == CentralManagerState::kUnsupported; }));
    LocationProvider::shared()->requestWhenInUseAuthorization();
    EXPECT_TRUE(WaitFor([] {
      return LocationProvider::shared()->authorizationStatus() ==
             LocationAuthorizationStatus::kDenied;
    }));
  }
  EXPECT_FALSE(std::dynamic_pointer_cast<BluezBluetoothAdapter>(BluetoothAdapter::shared()));
  EXPECT_FALSE(std::dynamic_pointer_cast<GeoclueLocationProvider>(LocationProvider::shared()));
  EXPECT_FALSE(std::dynamic_pointer_cast<CanberraSoundPlayer>(SoundPlayer::shared()));
  EXPECT_EQ(BluetoothAdapter::shared()->state(), CentralManagerState::kUnsupported);
}

}  // namespace
}  // namespace kovo
