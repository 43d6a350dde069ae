/*
 * Reads hardware and kernel facts from uname, returning empty text when uname fails. Also keeps
 * one process-wide copy of the network facts, which the reachability layer or tests set and any
 * thread reads.
 */
#include "platform/DeviceInfo.h"

#include <sys/utsname.h>

#include <mutex>

namespace kovo {
namespace {

// Guards g_facts so that a read never sees a struct half overwritten by another thread.
std::mutex g_factsMutex;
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
  std::lock_guard<std::mutex> lock(g_factsMutex);
  return g_facts;
}

void DeviceInfo::setNetworkFacts(const NetworkFacts& facts) {
  std::lock_guard<std::mutex> lock(g_factsMutex);
  g_facts = facts;
}

}  // namespace kovo
