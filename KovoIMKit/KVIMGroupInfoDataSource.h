#pragma once

#include <functional>
#include <memory>
#include <string>

class KVGroupInfo;

// The application's source of group display information (the group's name
// in notifications). The kit holds it weakly and calls it on the thread
// that delivers a message.
class KVIMGroupInfoDataSource {
 public:
  // Called once with the group, or with none; on any thread.
  using Completion = std::function<void(const std::shared_ptr<KVGroupInfo>& group)>;

  virtual ~KVIMGroupInfoDataSource() = default;

  // Starts a look-up. Answers false when this source does not look groups
  // up (the default); the completion is then never called.
  virtual bool getGroupInfoWithGroupId(const std::string& /*groupId*/, Completion /*completion*/) {
    return false;
  }
};
