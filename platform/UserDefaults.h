#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace kovo {

// Keyed values kept in memory and persisted as a private (0600) property
// list. Every change is written at once; `synchronize` retries a write that
// failed. Values are JSON-like (text, numbers, booleans, data, arrays,
// dictionaries); setting null removes the key. Safe from any thread.
class UserDefaults {
 public:
  // The app's defaults: "Library/Preferences/yxquov.plist" under the app
  // home, read when first used.
  static UserDefaults& standard();
  static std::string standardPath();

  // Defaults persisted at `path`, read from it now when it exists.
  explicit UserDefaults(std::string path);

  std::optional<Json> objectForKey(const std::string& key) const;
  // Readings with the platform's number and truth rules; none when absent.
  std::optional<std::string> stringForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;

  void setObject(const std::string& key, Json value);
  void removeObjectForKey(const std::string& key);

  // Writes what a failed write left unsaved. True when the file holds every
  // value.
  bool synchronize();

  const std::string& path() const { return path_; }

  // Test hook for `standard()`: forgets the values and reads them again
  // from the standard path under the current app home.
  static void resetStandardForTesting();

 private:
  void reloadLocked();
  bool writeLocked();

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::string path_;
  Json values_ = Json::object();
  bool dirty_ = false;
};

}  // namespace kovo
