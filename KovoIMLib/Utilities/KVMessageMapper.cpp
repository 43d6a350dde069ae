/*
 * Keeps the registry from wire name to content class and makes new contents from a name and raw
 * bytes. Two maps are kept in step under one shared mutex: byName_ answers the class for a name,
 * and firstNameByClass_ answers the first name of a class. Lookups take the shared lock, while
 * registration and replacement take the exclusive one. Making and decoding a content happen only
 * after the lock is released.
 */
#include "KovoIMLib/Utilities/KVMessageMapper.h"

#include <cassert>
#include <mutex>
#include <typeinfo>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "platform/Log.h"

KVMessageMapper& KVMessageMapper::sharedMapper() {
  static std::once_flag once;
  static KVMessageMapper* mapper = nullptr;
  // The mapper is allocated once and never deleted, so the returned reference stays valid for the
  // life of the process.
  std::call_once(once, [] { mapper = new KVMessageMapper(); });  // lives for the process
  return *mapper;
}

bool KVMessageMapper::registerMessageType(const KVContentClass& contentClass,
                                          const std::string& identifier) {
  if (identifier.empty()) return false;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // A taken name leaves both maps untouched. emplace on firstNameByClass_ also keeps any existing
  // entry, so a class registered under a second name still answers with its first.
  if (!byName_.emplace(identifier, &contentClass).second) return false;
  firstNameByClass_.emplace(contentClass.type(), identifier);
  return true;
}

// Matches the exact dynamic type, so a subclass is never found through its parent's entry.
std::optional<std::string> KVMessageMapper::firstNameOf(std::type_index type) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = firstNameByClass_.find(type);
  if (it == firstNameByClass_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> KVMessageMapper::messageTypeIdentifierForClass(
    const KVContentClass* contentClass) const {
  if (!contentClass) return std::nullopt;
  return firstNameOf(contentClass->type());
}

std::optional<std::string> KVMessageMapper::messageTypeIdentifierForContent(
    const KVMessageContent& content) const {
  return firstNameOf(std::type_index(typeid(content)));
}

const KVContentClass* KVMessageMapper::messageClassWithTypeIdenfifier(
    const std::string& identifier) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = byName_.find(identifier);
  return it == byName_.end() ? nullptr : it->second;
}

std::shared_ptr<KVMessageContent> KVMessageMapper::messageContentWithTypeIdentifier(
    const std::optional<std::string>& identifier,
    const std::optional<std::vector<uint8_t>>& data) const {
  if (!identifier) return nullptr;
  // The lookup takes and releases the shared lock by itself, so the content is made and decoded
  // with no lock held.
  const KVContentClass* contentClass = messageClassWithTypeIdenfifier(*identifier);
  if (!contentClass) return nullptr;
  return messageContentWithClass(contentClass, data);
}

std::shared_ptr<KVMessageContent> KVMessageMapper::messageContentWithClass(
    const KVContentClass* contentClass, const std::optional<std::vector<uint8_t>>& data) {
  if (!contentClass) return nullptr;
  std::shared_ptr<KVMessageContent> content = contentClass->makeInstance();
  const KVMessageContent* made = content.get();
  // The factory must make exactly the registered type. A null result or any other type is logged,
  // asserts in debug builds, and gives nullptr when assertions are off.
  if (!made || std::type_index(typeid(*made)) != contentClass->type()) {
    KV_LOG("Shoud always be passed this assertion");
    assert(false && "Shoud always be passed this assertion");
    return nullptr;
  }
  content->decodeWithData(data);
  return content;
}

std::map<std::string, const KVContentClass*> KVMessageMapper::messageTypeIdentifierMapping() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  // Copied into an ordered map, so callers see the names sorted rather than in registration order.
  return {byName_.begin(), byName_.end()};
}

void KVMessageMapper::setMessageTypeIdentifierMapping(
    const std::map<std::string, const KVContentClass*>& mapping) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  byName_.clear();
  firstNameByClass_.clear();
  // Empty names and null classes are skipped. Because the map is walked in name order, a class
  // listed under several names keeps the alphabetically first one as its name: {"b":X, "a":X}
  // leaves "a" for X.
  for (const auto& [name, contentClass] : mapping) {
    if (name.empty() || !contentClass) continue;
    byName_.emplace(name, contentClass);
    firstNameByClass_.emplace(contentClass->type(), name);
  }
}

// Passing an empty mapping clears both maps under the exclusive lock; the mapper object itself
// stays.
void KVMessageMapper::resetForTesting() { sharedMapper().setMessageTypeIdentifierMapping({}); }
