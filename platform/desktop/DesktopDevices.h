#pragma once

#include <memory>
#include <string>

namespace kovo {

class BluezBluetoothAdapter;
class CanberraSoundPlayer;
class GeoclueLocationProvider;

// The desktop's device backends, installed together as the process's
// Bluetooth adapter (BlueZ), location provider (GeoClue) and sound player
// (libcanberra). Each degrades by itself when its service is missing
// (Bluetooth unsupported, location denied, sounds skipped), with one log
// line. The other device abilities need nothing installed here: pictures
// for the image picker and the scanner come from the camera the desktop
// host installs (an image file chooser) and are read by zbar (the code
// reader's default), and network changes reach the client library from
// the netlink monitor (the reachability monitor's default source).
//
// Install once, on the main thread, before the app shell starts; keep the
// handle for the life of the app.
class DesktopDevices {
 public:
  struct Options {
    // The app's desktop file name without ".desktop": the location service
    // shows it to the person and checks its rules against it.
    std::string desktopId = "yxquov";
    // Shown by the sound server beside the app's sounds.
    std::string applicationName = "yxquov";
    // Empty: the system bus (tests give a private bus).
    std::string systemBusAddress;
  };
  static std::shared_ptr<DesktopDevices> install(const Options& options);
  // Puts the headless defaults back.
  ~DesktopDevices();
  DesktopDevices(const DesktopDevices&) = delete;
  DesktopDevices& operator=(const DesktopDevices&) = delete;

 private:
  DesktopDevices() = default;

  std::shared_ptr<BluezBluetoothAdapter> bluetooth_;
  std::shared_ptr<GeoclueLocationProvider> location_;
  std::shared_ptr<CanberraSoundPlayer> sound_;
};

}  // namespace kovo
