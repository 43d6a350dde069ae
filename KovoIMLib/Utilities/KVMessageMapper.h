#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "KovoIMLib/Utilities/KVContentClass.h"

class KVMessageContent;

// The process-wide registry from wire object name to content class. The
// first registration of a name wins. Registrations and lookups may run on
// any threads at once: the mapping sits under a reader-writer lock, and no
// content code runs while it is held.
class KVMessageMapper {
 public:
  static KVMessageMapper& sharedMapper();

  KVMessageMapper(const KVMessageMapper&) = delete;
  KVMessageMapper& operator=(const KVMessageMapper&) = delete;

  // True when the class was stored under the name; false when the name was
  // already taken (whatever class it holds) or is empty.
  bool registerMessageType(const KVContentClass& contentClass, const std::string& identifier);
  template <typename T>
  bool registerMessageType() {
    const KVContentClass& contentClass = KVContentClass::of<T>();
    return registerMessageType(contentClass, contentClass.getObjectName());
  }

  // The name under which exactly this class is registered (the first one
  // when several); none for a class registered under no name, or none.
  std::optional<std::string> messageTypeIdentifierForClass(const KVContentClass* contentClass) const;
  // The same for the class that the content actually is: a subclass that
  // is not registered itself has no name, whatever its parent's.
  std::optional<std::string> messageTypeIdentifierForContent(const KVMessageContent& content) const;
  // The class registered under the name, or nullptr.
  const KVContentClass* messageClassWithTypeIdenfifier(const std::string& identifier) const;

  // A new content of the class registered under the name, filled from the
  // bytes (which may be absent, empty or not JSON: the content is made all
  // the same). nullptr for a name not registered, or none.
  std::shared_ptr<KVMessageContent> messageContentWithTypeIdentifier(
      const std::optional<std::string>& identifier,
      const std::optional<std::vector<uint8_t>>& data) const;
  // A new content of the class filled from the bytes; nullptr for no class.
  static std::shared_ptr<KVMessageContent> messageContentWithClass(
      const KVContentClass* contentClass, const std::optional<std::vector<uint8_t>>& data);

  // A copy of the registrations, name to class.
  std::map<std::string, const KVContentClass*> messageTypeIdentifierMapping() const;
  // Replaces every registration (the order of names becomes the map's).
  void setMessageTypeIdentifierMapping(const std::map<std::string, const KVContentClass*>& mapping);

  // Test-only: forgets every registration.
  static void resetForTesting();

 private:
  KVMessageMapper() = default;  // through sharedMapper() only

  std::optional<std::string> firstNameOf(std::type_index type) const;

  // State below is protected by mutex_.
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, const KVContentClass*> byName_;
  // The first name of each class, in registration order.
  std::unordered_map<std::type_index, std::string> firstNameByClass_;
};
