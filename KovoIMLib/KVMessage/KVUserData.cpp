/*
 * Converts a user record to and from one JSON text. Write and Read are driven by the Fields lists,
 * which pair each JSON name with an optional text member of a record. Because both directions use
 * the same lists, a field is written and read under one name. appVersion and extra sit at the top
 * level and are handled directly.
 */
#include "KovoIMLib/KVMessage/KVUserData.h"

#include <vector>
#include <utility>

#include "platform/Json.h"

namespace {

using Field = std::pair<const char*, std::optional<std::string>*>;

// A record field that is not listed in these lists is neither written nor read.
std::vector<Field> Fields(KVPersonalInfo& r) {
  return {{"realName", &r.realName}, {"sex", &r.sex}, {"birthday", &r.birthday}, {"age", &r.age},
          {"job", &r.job}, {"portraitUri", &r.portraitUri}, {"comment", &r.comment}};
}
std::vector<Field> Fields(KVAccountInfo& r) {
  return {{"userName", &r.userName}, {"nickName", &r.nickName}, {"appUserId", &r.appUserId}};
}
std::vector<Field> Fields(KVContactInfo& r) {
  return {{"tel", &r.tel}, {"email", &r.email}, {"address", &r.address},
          {"qq", &r.qq},   {"weiBo", &r.weiBo}, {"weiXin", &r.weiXin}};
}
std::vector<Field> Fields(KVClientInfo& r) {
  return {{"network", &r.network}, {"carrier", &r.carrier}, {"systemVersion", &r.systemVersion},
          {"os", &r.os},           {"device", &r.device},   {"mobilePhoneManufacturers", &r.mobilePhoneManufacturers}};
}

template <typename Record>
void Write(kovo::Json& root, const char* key, const std::optional<Record>& record) {
  // An unset sub-record writes no key at all; a set one whose fields are all unset still writes
  // {}.
  if (!record) return;
  kovo::Json object = kovo::Json::object();
  Record copy = *record;  // Fields() names the fields of a record it may write
  for (const auto& [name, field] : Fields(copy)) {
    if (*field) object[name] = **field;
  }
  root[key] = std::move(object);
}

template <typename Record>
void Read(const kovo::Json& root, const char* key, std::optional<Record>& record) {
  auto it = root.find(key);
  // A missing member, or one that is not an object, leaves the sub-record as it was, which is none
  // for a fresh record.
  if (it == root.end() || !it->is_object()) return;
  // The sub-record is created with its fields at their defaults, so {"accountInfo":{}} gives a
  // present record with nothing set.
  record.emplace();
  for (const auto& [name, field] : Fields(*record)) {
    auto value = it->find(name);
    // A name missing from the object leaves that field unset.
    if (value != it->end()) *field = kovo::JsonValue::scalarText(*value);
  }
}

}  // namespace

std::optional<std::string> KVUserData::encode() const {
  kovo::Json root = kovo::Json::object();
  Write(root, "personalInfo", personalInfo);
  Write(root, "accountInfo", accountInfo);
  Write(root, "contactInfo", contactInfo);
  Write(root, "clientInfo", clientInfo);
  if (appVersion) root["appVersion"] = *appVersion;
  if (extra) root["extra"] = *extra;
  return kovo::JsonText::dump(root);
}

std::shared_ptr<KVUserData> KVUserData::decodeWithJsonString(const std::optional<std::string>& text) {
  auto record = std::make_shared<KVUserData>();
  if (!text) return record;
  std::optional<kovo::Json> root = kovo::JsonText::parse(*text);
  // Text such as "[1,2]" parses but is not an object, so it gives the empty record.
  if (!root || !root->is_object()) return record;
  Read(*root, "personalInfo", record->personalInfo);
  Read(*root, "accountInfo", record->accountInfo);
  Read(*root, "contactInfo", record->contactInfo);
  Read(*root, "clientInfo", record->clientInfo);
  // These two are read straight from the top level, without a sub-record.
  record->appVersion = kovo::JsonValue::scalarTextMember(*root, "appVersion");
  record->extra = kovo::JsonValue::scalarTextMember(*root, "extra");
  return record;
}
