#pragma once

#include <functional>
#include <memory>
#include <string>

class KVUserInfo;

// The application's source of user display information (names, portraits)
// for the kit's caches, notifications and call screens. The kit holds it
// weakly and calls it on whatever thread needs a user.
class KVIMUserInfoDataSource {
 public:
  // Called once with the user, or with none when there is no such user; on
  // any thread, at once or later.
  using Completion = std::function<void(const std::shared_ptr<KVUserInfo>& user)>;

  virtual ~KVIMUserInfoDataSource() = default;

  // Starts a look-up. Answers false when this source does not look users
  // up (the default); the completion is then never called.
  virtual bool getUserInfoWithUserId(const std::string& /*userId*/, Completion /*completion*/) {
    return false;
  }
};
