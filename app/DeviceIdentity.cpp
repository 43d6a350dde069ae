/*
 * Keeps one device id per installation in a property list. read loads the stored dictionary and
 * returns its "first" entry when that is set. Otherwise it builds a new id with makeId, which
 * joins the local time to a random number, stores it under "first" and writes the dictionary back.
 * The random number comes from a replaceable source that tests set before the first use, and
 * arc4random is used when that source is empty.
 */
#include "app/DeviceIdentity.h"

#include <stdlib.h>
#include <time.h>

#include <cmath>

#include "app/Util.h"
#include "platform/Clock.h"
#include "platform/DeviceInfo.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

namespace {

// Allocated once and never freed, so the source outlives static destruction; it starts as an empty
// function.
std::function<uint32_t()>& RandomSource() {
  static auto* source = new std::function<uint32_t()>;
  return *source;
}

}  // namespace

std::string DeviceIdentity::read() {
  const std::string path = Util::readPlist("first", "plist");
  std::optional<kovo::Json> stored = kovo::PropertyList::readFile(path);
  kovo::Json dictionary = stored && stored->is_object() ? *stored : kovo::Json::object();
  std::optional<std::string> first = kovo::JsonValue::textMember(dictionary, "first");
  // An empty value and the unset marker both count as no id, so a new one replaces them.
  if (first && *first != kUnsetMarker && !first->empty()) return *first;
  if (!stored) kovo::LogPlain("first.plist: none in Documents or the bundle; a new device id is kept");
  std::string id = makeId();
  dictionary["first"] = id;
  // A failed write is made again at the next read.
  Util::writePlist(dictionary, "first.plist");
  return id;
}

std::string DeviceIdentity::makeId() { return currentTime() + randomNumber(); }

std::string DeviceIdentity::currentTime() {
  // Fractions of a second are dropped, and the text is always fourteen digits in year-to-second
  // order.
  time_t now = static_cast<time_t>(std::floor(kovo::Clock::nowSeconds()));
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

std::string DeviceIdentity::randomNumber() {
  const std::function<uint32_t()>& source = RandomSource();
  uint32_t random = source ? source() : arc4random();
  // random % 90000001 lies in 0..90000000, and adding 10000000 gives 10000000..100000000; for
  // example, 5 gives "10000005".
  return std::to_string(random % 90000001u + 10000000u);
}

std::string DeviceIdentity::modelName() {
  return modelName(kovo::DeviceInfo::machineIdentifier());
}

std::string DeviceIdentity::modelName(const std::string& machine) {
  // Any identifier not listed here, newer models included, gives "unknown".
  if (machine == "iPhone4,1") return "iPhone4S";
  if (machine == "iPhone5,1" || machine == "iPhone5,2") return "iPhone5";
  if (machine == "iPhone5,3" || machine == "iPhone5,4") return "iPhone5c";
  if (machine == "iPhone6,1" || machine == "iPhone6,2") return "iPhone5s";
  if (machine == "iPhone7,1") return "iPhone6Plus";
  if (machine == "iPhone7,2") return "iPhone6";
  return "unknown";
}

// For example, "8.1.2" becomes "8-1-2".
std::string DeviceIdentity::dashedSystemVersion() {
  std::string version = kovo::DeviceInfo::systemVersion();
  for (char& c : version) {
    if (c == '.') c = '-';
  }
  return version;
}

void DeviceIdentity::setRandomSourceForTesting(std::function<uint32_t()> source) {
  RandomSource() = std::move(source);
}
