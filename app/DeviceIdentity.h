#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The device id and the device facts that the start and result addresses
// carry. Main thread only (the random seam is set by tests before use).
class DeviceIdentity {
 public:
  // The marker of a device id not made yet.
  static constexpr const char* kUnsetMarker = "vq";

  // The device id, made once for the life of the installation: read from
  // Documents/"first.plist" (copied from the bundle at the first read);
  // when its "first" is the marker, a new id is made and written back. Also
  // when neither Documents nor the bundle holds the file, an id is made and
  // kept there.
  static std::string read();

  // A new id: the local time as "yyyyMMddHHmmss" and a random number from
  // 10000000 to 100000000.
  static std::string makeId();
  static std::string currentTime();
  static std::string randomNumber();

  // The model name of this machine, and of a machine identifier.
  static std::string modelName();
  static std::string modelName(const std::string& machineIdentifier);

  // The system version with every "." replaced by "-".
  static std::string dashedSystemVersion();

  // Test seam: the random source (arc4random when empty).
  static void setRandomSourceForTesting(std::function<uint32_t()> source);
};
