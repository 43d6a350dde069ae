#pragma once

#include <optional>
#include <string>

namespace kovo {

// Facts about the machine and its network, as the phone platform would give
// them. Safe from any thread.
class DeviceInfo {
 public:
  // The kernel's hardware machine name (uname's "machine", e.g. "x86_64").
  static std::string machineIdentifier();
  // The operating system's version text (uname's "release").
  static std::string systemVersion();
  // Mobile country and network codes; a machine without a cellular
  // subscriber has none (empty texts).
  static std::string mobileCountryCode();
  static std::string mobileNetworkCode();

  // Network facts, fed by the reachability layer (and by tests).
  struct NetworkFacts {
    bool localWifiReachable = false;
    // Whether the platform can tell the radio access technology at all.
    bool radioQueryAvailable = false;
    // The radio access technology's name; none without a radio.
    std::optional<std::string> radioAccessTechnology;
  };
  static NetworkFacts networkFacts();
  static void setNetworkFacts(const NetworkFacts& facts);
};

}  // namespace kovo
