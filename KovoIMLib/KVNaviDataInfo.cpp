/*
 * Parses the navigation service's XML reply into a dictionary and reads the three server texts
 * from children of "navi". It then reads the "location" child, whose text is itself JSON, and
 * fills the location settings only when its "configure" is above 0. At each failed step the object
 * built so far is returned, with the other properties left at their defaults.
 */
#include "KovoIMLib/KVNaviDataInfo.h"

#include <algorithm>

#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/XmlDictionary.h"

using kovo::Json;
using kovo::JsonValue;

namespace {

// The "text" of a child element of "navi"; none when the element has no
// text or is not a single element.
std::optional<std::string> ElementText(const Json& navi, const char* name) {
  const Json* element = JsonValue::member(navi, name);
  if (element == nullptr) return std::nullopt;
  return JsonValue::textMember(*element, kovo::XmlDictionary::kTextKey);
}

}  // namespace

std::shared_ptr<const KVNaviDataInfo> KVNaviDataInfo::decodeWithXmlString(const std::string& xml) {
  auto info = std::make_shared<KVNaviDataInfo>();
  std::string error;
  std::optional<Json> top = kovo::XmlDictionary::dictionaryForXMLString(xml, &error);
  // A reply that does not parse is logged, and an object at its defaults is returned.
  if (!top) {
    KV_LOG("navigation data not read: %s", error.c_str());
    return info;
  }
  const Json* navi = JsonValue::member(*top, "navi");
  if (navi == nullptr || navi->is_null()) return info;

  // Only children that are present are read, so an absent server leaves its property none.
  if (navi->contains("uploadServer")) info->uploadServer = ElementText(*navi, "uploadServer");
  if (navi->contains("voipServer")) info->voipServer = ElementText(*navi, "voipServer");
  if (navi->contains("server")) info->server = ElementText(*navi, "server");

  if (!navi->is_object() || !navi->contains("location")) return info;
  std::optional<std::string> locationText = ElementText(*navi, "location");
  if (!locationText) return info;
  // The element text is a JSON text of its own, for example {"configure":1,"refreshInterval":30}.
  std::optional<Json> location = kovo::JsonText::parse(*locationText);
  if (!location || !location->is_object()) return info;

  if (const Json* configure = JsonValue::member(*location, "configure")) {
    // With "configure" at 0 or below, location stays off and the rest of the location object is
    // skipped.
    info->isOpenLocation = JsonValue::longLongValue(*configure) > 0;
  }
  if (!info->isOpenLocation) return info;
  if (const Json* types = JsonValue::member(*location, "conversationTypes")) {
    if (types->is_array()) {
      std::vector<int64_t> list;
      for (const Json& type : *types) {
        // Entries that are not integers are dropped: [1,"3",2.5,4] gives [1,4].
        if (type.is_number_integer()) list.push_back(type.get<int64_t>());
      }
      info->locationSupportConversationTypes = std::move(list);
    }
  }
  if (const Json* filter = JsonValue::member(*location, "distanceFilter")) {
    info->locationDistanceFilter = JsonValue::longLongValue(*filter);
  }
  if (const Json* participants = JsonValue::member(*location, "maxParticipant")) {
    info->locationMaxParticipant = JsonValue::longLongValue(*participants);
  }
  if (const Json* refresh = JsonValue::member(*location, "refreshInterval")) {
    const int64_t seconds = JsonValue::longLongValue(*refresh);
    // The interval drives a repeating timer: none or a negative one would
    // spin it, and a longer one than a day is as good as none.
    if (seconds >= 1) {
      // Example: 172800 is taken as 86400, and 30 stays 30.
      info->locationRefreshInterval = std::min(seconds, kMaxLocationRefreshInterval);
    } else {
      // Values such as 0 or -5 are logged, and the interval stays 0.
      KV_LOG("navigation refreshInterval %lld out of range, ignored", static_cast<long long>(seconds));
    }
  }
  return info;
}
