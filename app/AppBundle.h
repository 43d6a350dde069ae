#pragma once

#include <vector>

#include "platform/BundleResources.h"

// The resources the app ships with ("first.plist" with the device-id
// marker, the title picture "yxquovtitle.png", the scanner's window and
// line pictures, the demo page "QDinfo.html"), compiled into the program
// from app/Bundle/ and installed into the app home's bundle folder at start.
class AppBundle {
 public:
  using Resource = kovo::BundleResource;
  static const std::vector<Resource>& resources();

  // Writes every resource that is missing or different into
  // Paths::bundleResources() (private files). False when one could not be
  // written.
  static bool install();
};
