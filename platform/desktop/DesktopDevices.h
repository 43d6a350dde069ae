#pragma once

#include <memory>
#include <string>

namespace kovo {

class BluezBluetoothAdapter;
class Camera;
class CanberraSoundPlayer;
class GeoclueLocationProvider;

// The desktop's device backends, installed together as the process's
// Bluetooth adapter (BlueZ), location provider (GeoClue), sound player
// (libcanberra) and, where GStreamer is built in, camera and audio
// recorder. Each degrades by itself when its service is missing (Bluetooth
// unsupported, location denied, sounds skipped, no camera, recordings that
// end unsuccessfully), with one log line. The camera's photo library, and
// its stand-in when the live camera fails, is the camera installed before
// (the desktop host's image-file chooser). Codes are read by zbar (the code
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
    // GStreamer launch lines for the camera's and the recorder's sources
    // (the YXQUOV_CAMERA_PIPELINE and YXQUOV_AUDIO_PIPELINE settings);
    // empty: the cameras GStreamer's device monitor finds, the default
    // audio source.
    std::string cameraPipeline;
    std::string audioPipeline;
    // False: no device monitor, so only cameraPipeline gives a camera.
    bool findCameras = true;
  };
  static std::shared_ptr<DesktopDevices> install(const Options& options);
  // Puts the headless defaults, and the camera installed before, back.
  ~DesktopDevices();
  DesktopDevices(const DesktopDevices&) = delete;
  DesktopDevices& operator=(const DesktopDevices&) = delete;

 private:
  DesktopDevices() = default;

  std::shared_ptr<BluezBluetoothAdapter> bluetooth_;
  std::shared_ptr<GeoclueLocationProvider> location_;
  std::shared_ptr<CanberraSoundPlayer> sound_;
  std::shared_ptr<Camera> previousCamera_;
  bool mediaInstalled_ = false;
};

}  // namespace kovo
