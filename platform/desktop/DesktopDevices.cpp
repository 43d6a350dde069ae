/*
 * Builds the desktop's Bluetooth, location and sound backends and installs each as the
 * process-wide shared instance; with GStreamer built in it also wraps the camera already installed
 * in a GStreamer camera and sets the audio recorder factory. The destructor undoes these installs.
 */
#include "platform/desktop/DesktopDevices.h"

#include "platform/AudioRecorder.h"
#include "platform/BluetoothAdapter.h"
#include "platform/Camera.h"
#include "platform/LocationProvider.h"
#include "platform/SoundPlayer.h"
#include "platform/desktop/BluezBluetoothAdapter.h"
#include "platform/desktop/CanberraSoundPlayer.h"
#include "platform/desktop/GeoclueLocationProvider.h"
#if KOVO_DESKTOP_GSTREAMER
#include "platform/desktop/GstAudioRecorder.h"
#include "platform/desktop/GstCamera.h"
#endif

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
#if KOVO_DESKTOP_GSTREAMER
  // Saved before it is replaced: the GStreamer camera is handed it, and the destructor puts it
  // back.
  devices->previousCamera_ = Camera::shared();
  Camera::setShared(std::make_shared<GstCamera>(
      GstCamera::Options{options.cameraPipeline, options.findCameras}, devices->previousCamera_));
  AudioRecorder::setFactory(GstAudioRecorder::factory({options.audioPipeline}));
  devices->mediaInstalled_ = true;
#endif
  return devices;
}

DesktopDevices::~DesktopDevices() {
  // True only when the GStreamer block in install ran, so builds without it leave the camera and
  // recorder factory untouched here.
  if (mediaInstalled_) {
    AudioRecorder::setFactory({});
    Camera::setShared(previousCamera_);
  }
  SoundPlayer::setShared(nullptr);
  LocationProvider::setShared(nullptr);
  BluetoothAdapter::setShared(nullptr);
}

}  // namespace kovo
