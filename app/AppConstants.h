#pragma once

#include <string>

// The app shell's fixed texts and settings.

// The school platform's base address: the setting YXQUOV_BASE_URL, without
// a trailing "/". Every page and request address of the app starts with it.
std::string kServerBaseURL();
// The messaging app key: the setting YXQUOV_APP_KEY.
std::string kMessagingAppKey();

inline constexpr const char* kPlaceId = "5";
inline constexpr const char* kAppVersion = "3.1.11";
inline constexpr const char* kURLSuffix = "";

// The navigation bar's height. The screens' views start under the bar, so
// what lies in their bottom part of this height is off the screen: a view
// meant to fit is this much shorter than the screen.
inline constexpr double kNavigationBarHeight = 50;

// The web view's tag in the root screen's view; every handler finds the
// page there.
inline constexpr int kWebViewTag = 1992;
// The tag of the alerts whose first button logs the page out.
inline constexpr int kLogOutAlertTag = 11;
