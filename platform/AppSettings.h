#pragma once

#include <string>

namespace kovo {

// The app side's settings: compiled defaults, overridden once from the
// environment on first use.
//   YXQUOV_BASE_URL  the school platform's base address
//   YXQUOV_APP_KEY   the messaging app key
//   YXQUOV_HOME      the app home (Documents, Library, the bundle copy)
//   YXQUOV_DEMO_PASSWORD  the password the demo test screen logs in with;
//                    no default, and without it that screen sends nothing
//   YXQUOV_CAMERA_PIPELINE  a GStreamer launch line for the desktop camera's
//                    source; without it, the cameras GStreamer finds
//   YXQUOV_AUDIO_PIPELINE   a GStreamer launch line for the desktop
//                    recorder's source; without it, the default audio source
struct AppSettings {
  std::string serverBaseUrl;
  std::string appKey;
  std::string home;
  std::string demoPassword = {};    // empty: not given
  std::string cameraPipeline = {};  // empty: not given
  std::string audioPipeline = {};   // empty: not given
};

const AppSettings& GetAppSettings();

// The compiled defaults with the environment applied, as at start. The
// default home is "$HOME/.local/share/yxquov" (or below "/tmp" without HOME).
AppSettings LoadAppSettingsFromEnvironment();

// Test seam: replaces the settings. Call before other threads read them.
void SetAppSettingsForTesting(const AppSettings& settings);

}  // namespace kovo
