#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVMessage/KVPublicServiceMenu.h"
#include "platform/Json.h"
#include "platform/Location.h"

// One public-service account's profile. A plain value object with public
// fields, used by one thread at a time.
class KVPublicServiceProfile {
 public:
  // Fills introduction, followed, global and menu from the account's info
  // JSON text ("introduction", "follow", "isGlobal", "menu"). No text
  // changes nothing; text that is not a JSON object is logged ("ERROR: JSON
  // is nil!!") and changes nothing. A missing or empty "menu" keeps the
  // earlier menu. Text members that arrive as numbers or booleans are kept
  // as their JSON text.
  void initContent(const std::optional<std::string>& info);

  // A profile from a dictionary with the other member names ("descriptions",
  // "userID", "thumbnailUrl", ...); the whole dictionary is kept in jsonDict
  // and location is always set.
  static std::shared_ptr<KVPublicServiceProfile> publicServiceWithProperties(
      const kovo::Json& dictionary);

  std::optional<std::string> name;
  std::optional<std::string> introduction;
  std::optional<std::string> publicServiceId;
  std::optional<std::string> portraitUrl;
  std::optional<std::string> owner;
  std::optional<std::string> ownerUrl;
  std::optional<std::string> publicServiceTel;
  std::optional<std::string> histroyMsgUrl;
  std::optional<kovo::Location> location;
  std::optional<std::string> scope;
  uint64_t publicServiceType = 0;  // 7 an app's own service, 8 a public one
  bool followed = false;
  std::shared_ptr<KVPublicServiceMenu> menu;
  bool global = false;
  std::optional<kovo::Json> jsonDict;

  bool isFollowed() const { return followed; }
  bool isGlobal() const { return global; }
};
