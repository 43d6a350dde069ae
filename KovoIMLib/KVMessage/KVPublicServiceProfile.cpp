/*
 * Fills public-service profiles from JSON in two ways: initContent merges an info text into an
 * existing profile, and publicServiceWithProperties builds a new profile from a dictionary. Both
 * read booleans and numbers through the local helpers, which answer false or 0 when a member is
 * missing.
 */
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"

#include "platform/Log.h"

namespace {

using kovo::JsonValue;

// False when the member is missing; otherwise whatever boolValue makes of the value.
bool Bool(const kovo::Json& object, const char* key) {
  const kovo::Json* value = JsonValue::member(object, key);
  return value && kovo::JsonValue::boolValue(*value);
}

// 0.0 when the member is missing, so a profile without coordinates sits at latitude 0, longitude
// 0.
double Double(const kovo::Json& object, const char* key) {
  const kovo::Json* value = JsonValue::member(object, key);
  return value ? kovo::JsonValue::doubleValue(*value) : 0.0;
}

}  // namespace

void KVPublicServiceProfile::initContent(const std::optional<std::string>& info) {
  if (!info) return;
  std::optional<kovo::Json> parsed = kovo::JsonText::parse(*info);
  if (!parsed || !parsed->is_object()) {
    KV_LOG("ERROR: JSON is nil!!");
    return;
  }
  // introduction is reassigned from whatever scalarTextMember answers, even when the member is
  // absent.
  introduction = JsonValue::scalarTextMember(*parsed, "introduction");
  // The keys differ between the two readers: "follow" here, "followed" in
  // publicServiceWithProperties.
  followed = Bool(*parsed, "follow");
  global = Bool(*parsed, "isGlobal");
  const kovo::Json* items = JsonValue::member(*parsed, "menu");
  // An empty array counts as no menu and keeps the earlier one. A non-empty array builds a fresh
  // menu that replaces it.
  if (items && items->is_array() && !items->empty()) {
    menu = std::make_shared<KVPublicServiceMenu>();
    menu->decodeWithJsonDictionaryArray(*items);
  }
}

std::shared_ptr<KVPublicServiceProfile> KVPublicServiceProfile::publicServiceWithProperties(
    const kovo::Json& dictionary) {
  auto profile = std::make_shared<KVPublicServiceProfile>();
  // The input is kept as given even when it is not an object. In that case the text fields and
  // flags stay at their defaults.
  profile->jsonDict = dictionary;
  if (dictionary.is_object()) {
    profile->name = JsonValue::scalarTextMember(dictionary, "name");
    profile->introduction = JsonValue::scalarTextMember(dictionary, "descriptions");
    profile->publicServiceId = JsonValue::scalarTextMember(dictionary, "userID");
    profile->portraitUrl = JsonValue::scalarTextMember(dictionary, "thumbnailUrl");
    profile->owner = JsonValue::scalarTextMember(dictionary, "owner");
    profile->ownerUrl = JsonValue::scalarTextMember(dictionary, "ownerUrl");
    profile->publicServiceTel = JsonValue::scalarTextMember(dictionary, "serviceTel");
    profile->histroyMsgUrl = JsonValue::scalarTextMember(dictionary, "histroyMsgUrl");
    profile->scope = JsonValue::scalarTextMember(dictionary, "scope");
    profile->followed = Bool(dictionary, "followed");
    profile->global = Bool(dictionary, "isGlobal");
  }
  // Location is set for every input. A non-object, or missing coordinates, gives (0, 0).
  profile->location = kovo::Location(dictionary.is_object() ? Double(dictionary, "latitude") : 0.0,
                                     dictionary.is_object() ? Double(dictionary, "longitude") : 0.0);
  return profile;
}
