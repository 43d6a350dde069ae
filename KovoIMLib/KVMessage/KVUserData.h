#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVAccountInfo.h"
#include "KovoIMLib/KVMessage/KVClientInfo.h"
#include "KovoIMLib/KVMessage/KVContactInfo.h"
#include "KovoIMLib/KVMessage/KVPersonalInfo.h"

// Facts about the signed-in user kept on the messaging server, as one JSON
// text: "personalInfo", "accountInfo", "contactInfo", "clientInfo" (objects
// holding each set field under its own name), "appVersion", "extra". A
// plain value.
class KVUserData {
 public:
  // The JSON text; none only when a text inside is not valid UTF-8.
  std::optional<std::string> encode() const;
  // A record from the text, never none: text that is absent, not JSON or
  // not an object gives the empty record. A sub-record is made whenever its
  // member is an object (even an empty one); field values that are numbers
  // or booleans are kept as their JSON text, other kinds are left out.
  static std::shared_ptr<KVUserData> decodeWithJsonString(const std::optional<std::string>& text);

  std::optional<KVPersonalInfo> personalInfo;
  std::optional<KVAccountInfo> accountInfo;
  std::optional<KVContactInfo> contactInfo;
  std::optional<KVClientInfo> clientInfo;
  std::optional<std::string> appVersion;
  std::optional<std::string> extra;
};
