/*
 * Keeps a JSON object of values in memory and mirrors it to a property-list file. Each change
 * updates the object and writes the whole file under the mutex; a failed write sets dirty_, which
 * synchronize later retries. The typed readers go through objectForKey, which returns a copy, and
 * give 0 or false when the key is absent.
 */
#include "platform/UserDefaults.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace kovo {

UserDefaults& UserDefaults::standard() {
  static std::once_flag once;
  static UserDefaults* defaults = nullptr;
  // Created once even under concurrent first calls, and never deleted.
  std::call_once(once, [] { defaults = new UserDefaults(standardPath()); });
  return *defaults;
}

std::string UserDefaults::standardPath() {
  return Paths::home() + "/Library/Preferences/yxquov.plist";
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadLocked();
}

void UserDefaults::resetStandardForTesting() {
  UserDefaults& defaults = standard();
  std::lock_guard<std::mutex> lock(defaults.mutex_);
  defaults.path_ = standardPath();
  // Reloading drops any unsaved change, since reloadLocked clears dirty_.
  defaults.reloadLocked();
}

void UserDefaults::reloadLocked() {
  dirty_ = false;
  std::optional<Json> stored = PropertyList::readFile(path_);
  // A missing or unreadable file, or one whose root is not an object, starts the defaults empty.
  values_ = stored && stored->is_object() ? std::move(*stored) : Json::object();
}

bool UserDefaults::writeLocked() {
  dirty_ = !PropertyList::writeFile(path_, values_);
  return !dirty_;
}

std::optional<Json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::optional<Json> value = objectForKey(key);
  if (!value) return std::nullopt;
  return JsonValue::scalarText(*value);
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  std::optional<Json> value = objectForKey(key);
  return value ? JsonValue::longLongValue(*value) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  std::optional<Json> value = objectForKey(key);
  return value ? JsonValue::doubleValue(*value) : 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::optional<Json> value = objectForKey(key);
  return value && JsonValue::boolValue(*value);
}

void UserDefaults::setObject(const std::string& key, Json value) {
  // Handled before locking, since removeObjectForKey takes the same mutex.
  if (value.is_null()) {
    removeObjectForKey(key);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = std::move(value);
  writeLocked();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing an absent key writes nothing.
  if (values_.erase(key) == 0) return;
  writeLocked();
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing pending: true without touching the file.
  return dirty_ ? writeLocked() : true;
}

}  // namespace kovo
