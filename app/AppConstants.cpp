/*
 * Reads the platform address and the messaging key from the app settings.
 */
#include "app/AppConstants.h"

#include "platform/AppSettings.h"

std::string kServerBaseURL() {
  std::string base = kovo::GetAppSettings().serverBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string kMessagingAppKey() { return kovo::GetAppSettings().appKey; }
