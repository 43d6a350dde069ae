#pragma once

#include <cstdint>

// The model's media settings, read once from "KVConfig.plist" in the
// bundle's resources; every value the file does not give takes its
// default. Made on first use under a once-guard and only read afterwards,
// so any thread may read it.
class KVLocalConfiguration {
 public:
  static const KVLocalConfiguration& sharedInstance();

  // Reads the settings file now (what sharedInstance does once).
  KVLocalConfiguration();

  int32_t voiceEncodeBitRate = 5;  // the AMR-NB encoder mode, 0 to 7
  uint64_t thumbnailWidth = 240;
  uint64_t thumbnailHeight = 240;
  uint64_t imageWidth = 960;
  uint64_t imageHeight = 960;
  float imageQuality = 0.3f;
  float thumbnailQuality = 0.3f;

  // Test-only: the next sharedInstance() reads the file again. Call only
  // while no other thread reads the settings.
  static void resetForTesting();
};
