#pragma once

#include <functional>
#include <memory>
#include <string>

class KVUserInfo;

// The application's source of a group member's display information within
// one group (a member may show another name there). The kit holds it
// weakly and calls it on the fetching thread.
class KVIMGroupUserInfoDataSource {
 public:
  // Called once with the member, or with none; on any thread.
  using Completion = std::function<void(const std::shared_ptr<KVUserInfo>& user)>;

  virtual ~KVIMGroupUserInfoDataSource() = default;

  // Starts a look-up of the user as a member of the group. Answers false
  // when this source does not look members up (the default); the completion
  // is then never called.
  virtual bool getUserInfoWithUserId(const std::string& /*userId*/, const std::string& /*groupId*/,
                                     Completion /*completion*/) {
    return false;
  }
};
