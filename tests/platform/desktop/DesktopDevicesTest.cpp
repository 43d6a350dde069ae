/*
 * Checks that installing the desktop device set puts desktop backends in place of the shared
 * camera, audio recorder, Bluetooth adapter, location provider and sound player, and that dropping
 * the returned handle puts the earlier ones back. The system-bus address is pointed at the test's
 * private session bus, where neither daemon runs, so Bluetooth settles on unsupported and location
 * on denied. The camera and recorder checks are compiled only when KOVO_DESKTOP_GSTREAMER is set.
 */
#include <gtest/gtest.h>

#include "platform/AudioRecorder.h"
#include "platform/BluetoothAdapter.h"
#include "platform/Camera.h"
#include "platform/LocationProvider.h"
#include "platform/RecordingAudioRecorder.h"
#include "platform/ScriptedCamera.h"
#include "platform/SoundPlayer.h"
#include "platform/desktop/BluezBluetoothAdapter.h"
#include "platform/desktop/CanberraSoundPlayer.h"
#include "platform/desktop/DesktopDevices.h"
#include "platform/desktop/GeoclueLocationProvider.h"
#if KOVO_DESKTOP_GSTREAMER
#include "platform/desktop/GstAudioRecorder.h"
#include "platform/desktop/GstCamera.h"
#endif
#include "tests/platform/desktop/FakeBusService.h"

namespace kovo {
namespace {

// On a bus where neither daemon runs: the backends are installed, say
// they cannot serve, and leave the headless defaults behind them.
TEST(DesktopDevicesTest, InstallsTheBackendsAndPutsTheDefaultsBack) {
  // Without a session bus there is nothing to stand in for the system bus, so the test is skipped
  // rather than run against the host's real daemons.
  if (FakeBusService::sessionBusAddress().empty()) GTEST_SKIP() << "no private bus";
  // The camera installed before (the host's image-file chooser) stays as
  // the fallback and comes back afterwards.
  auto hostCamera = std::make_shared<ScriptedCamera>();
  Camera::setShared(hostCamera);
  {
    DesktopDevices::Options options;
    options.systemBusAddress = FakeBusService::sessionBusAddress();
    // The expectation below, that the rear device is available, rests on this test source standing
    // in for camera hardware.
    options.cameraPipeline = "videotestsrc";
    options.findCameras = false;
    std::shared_ptr<DesktopDevices> devices = DesktopDevices::install(options);
#if KOVO_DESKTOP_GSTREAMER
    EXPECT_TRUE(std::dynamic_pointer_cast<GstCamera>(Camera::shared()));
    EXPECT_TRUE(Camera::shared()->isDeviceAvailable(Camera::Device::kRear));
    // Changing the host camera changes what the installed camera reports, so the photo library
    // question is passed through to the camera installed before.
    hostCamera->setPhotoLibraryAvailable(false);
    EXPECT_FALSE(Camera::shared()->isPhotoLibraryAvailable()) << "the host's library";
    EXPECT_TRUE(std::dynamic_pointer_cast<GstAudioRecorder>(
        AudioRecorder::make("/tmp/Recording.wav", AudioRecorderSettings{})));
#endif
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezBluetoothAdapter>(BluetoothAdapter::shared()));
    EXPECT_TRUE(std::dynamic_pointer_cast<GeoclueLocationProvider>(LocationProvider::shared()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CanberraSoundPlayer>(SoundPlayer::shared()));
    // The adapter reaches its state after talking to the bus, so the state is polled rather than
    // read once.
    EXPECT_TRUE(WaitFor(
        [] { return BluetoothAdapter::shared()->state() == CentralManagerState::kUnsupported; }));
    LocationProvider::shared()->requestWhenInUseAuthorization();
    EXPECT_TRUE(WaitFor([] {
      return LocationProvider::shared()->authorizationStatus() ==
             LocationAuthorizationStatus::kDenied;
    }));
  }
  // The handle went out of scope at the closing brace, which is what restores the defaults checked
  // here.
  EXPECT_FALSE(std::dynamic_pointer_cast<BluezBluetoothAdapter>(BluetoothAdapter::shared()));
  EXPECT_FALSE(std::dynamic_pointer_cast<GeoclueLocationProvider>(LocationProvider::shared()));
  EXPECT_FALSE(std::dynamic_pointer_cast<CanberraSoundPlayer>(SoundPlayer::shared()));
  EXPECT_EQ(BluetoothAdapter::shared()->state(), CentralManagerState::kUnsupported);
  EXPECT_EQ(Camera::shared(), hostCamera);
  EXPECT_TRUE(std::dynamic_pointer_cast<RecordingAudioRecorder>(
      AudioRecorder::make("/tmp/Recording.wav", AudioRecorderSettings{})));
  // Clears the shared camera so that later tests in the process do not see this test's scripted
  // one.
  Camera::setShared(nullptr);
}

}  // namespace
}  // namespace kovo
