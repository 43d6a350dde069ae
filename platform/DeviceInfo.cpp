#include "platform/DeviceInfo.h"

#include <sys/utsname.h>

#include <mutex>

namespace kovo {
namespace {

std::mutex g_mutex;
DeviceInfo::NetworkFacts g_facts;

}  // namespace

std::string DeviceInfo::machineIdentifier() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return name.machine;
}

std::string DeviceInfo::systemVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return name.release;
}

std::string DeviceInfo::mobileCountryCode() { return {}; }
std::string DeviceInfo::mobileNetworkCode() { return {}; }

DeviceInfo::NetworkFacts DeviceInfo::networkFacts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_facts;
}

void DeviceInfo::setNetworkFacts(const NetworkFacts& facts) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_facts = facts;
}

}  // namespace kovo
