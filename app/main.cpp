// The program entry. With a display (and the desktop backends built in) the
// app runs in a GTK window; with --headless, or when no display can be
// opened, it runs on the headless backends.
//
// Built twice: "yxquov-desktop" holds the desktop backends; "yxquov" holds
// none and, when a window is wanted, becomes yxquov-desktop (exec, same
// process and arguments), so that a windowless run never loads the
// desktop's libraries.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationMain.h"
#include "platform/AppSettings.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#if KOVO_DESKTOP
#include "platform/gtk/DesktopHost.h"
#endif
#if KOVO_DESKTOP_DEVICES
#include "platform/desktop/DesktopDevices.h"
#endif

namespace {

int Usage(const char* program, bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: %s [--headless] [--screenshot PATH [--exit-after-screenshot]] [--help]\n"
               "  --headless               no window, even when a display is there\n"
               "  --screenshot PATH        once the page has loaded, write a PNG of the window\n"
               "  --exit-after-screenshot  and then quit\n",
               program);
  return asked ? 0 : 2;
}

#ifdef KOVO_DESKTOP_PROGRAM
// Whether the environment names a display a window could open on.
bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// Becomes the desktop program beside this one; returns only when it cannot.
void BecomeDesktopProgram(char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const std::string desktop = (self.parent_path() / KOVO_DESKTOP_PROGRAM).string();
  if (::access(desktop.c_str(), X_OK) != 0) return;
  ::execv(desktop.c_str(), argv);
  kovo::LogPlain(std::string("cannot start ") + desktop + ": " + std::strerror(errno) +
                 "; running without a window");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, so that no stop is lost or ends the app uncleanly
  // (kept across the exec into the desktop program).
  HoldStopSignals();
  bool headless = false;
  bool exitAfterScreenshot = false;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--exit-after-screenshot") == 0) {
      exitAfterScreenshot = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return Usage(argv[0], true);
    } else {
      return Usage(argv[0]);
    }
  }
  if (exitAfterScreenshot && screenshot.empty()) return Usage(argv[0]);
  // The toolkit gets no arguments: the display comes from the environment.
  int toolkitCount = 1;
  char* toolkitArgs[] = {argv[0], nullptr};
  char** toolkitArgv = toolkitArgs;

#if KOVO_DESKTOP
  std::shared_ptr<kovo::DesktopHost> host;
#if KOVO_DESKTOP_DEVICES
  std::shared_ptr<kovo::DesktopDevices> devices;
#endif
  bool screenshotWritten = false;
  auto install = [&] {
    if (!headless) host = kovo::DesktopHost::install({}, &toolkitCount, &toolkitArgv);
    if (!host) {
      InstallHeadlessBackends();
      if (!screenshot.empty()) {
        kovo::LogPlain("screenshot: there is no window to take one of");
        if (exitAfterScreenshot) kovo::RunLoop::main().stop();
      }
      return;
    }
#if KOVO_DESKTOP_DEVICES
    // Bluetooth, location, sounds, the camera and the microphone of the
    // desktop; the windowless run keeps the headless devices. The camera
    // falls back on the host's image-file chooser.
    kovo::DesktopDevices::Options options;
    options.cameraPipeline = kovo::GetAppSettings().cameraPipeline;
    options.audioPipeline = kovo::GetAppSettings().audioPipeline;
    devices = kovo::DesktopDevices::install(options);
#endif
    if (!screenshot.empty()) {
      host->screenshotWhenSettled(screenshot, std::chrono::seconds(60), [&](bool written) {
        screenshotWritten = written;
        if (exitAfterScreenshot) kovo::RunLoop::main().stop();
      });
    }
  };
  bool stoppedBySignal = false;
  const int status = ApplicationMain(1, argv, install, &stoppedBySignal);
#if KOVO_DESKTOP_DEVICES
  devices.reset();
#endif
  host.reset();
  // A stop asked for before the page had loaded is no failure: there was
  // nothing to take yet.
  if (status == 0 && !screenshot.empty() && !screenshotWritten && !stoppedBySignal) return 1;
  return status;
#else
#ifdef KOVO_DESKTOP_PROGRAM
  if (!headless && DisplayNamed()) BecomeDesktopProgram(argv);
#endif
  if (!screenshot.empty()) {
    kovo::LogPlain("screenshot: there is no window to take one of");
    return 1;
  }
  (void)toolkitCount;
  (void)toolkitArgv;
  return ApplicationMain(1, argv, InstallHeadlessBackends);
#endif
}
