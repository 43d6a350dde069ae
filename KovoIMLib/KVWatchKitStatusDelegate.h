#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KovoIMLib/KVConnectionStatus.h"

class KVMessage;

// An optional observer of the client library's activity. Every operation
// is optional: the default bodies do nothing, which is what an observer
// that does not implement one gets. Called on whichever thread the event
// happens on, never under a lock of the library.
class KVWatchKitStatusDelegate {
 public:
  virtual ~KVWatchKitStatusDelegate() = default;

  virtual void notifyWatchKitConnectionStatusChanged(int64_t /*status*/) {}
  virtual void notifyWatchKitReceivedMessage(const std::shared_ptr<KVMessage>& /*message*/) {}

  // Sending.
  virtual void notifyWatchKitSendMessage(const std::shared_ptr<KVMessage>& /*message*/) {}
  virtual void notifyWatchKitSendMessageCompletion(int64_t /*messageId*/, KVErrorCode /*status*/) {}
  virtual void notifyWatchKitUploadFileProgress(int32_t /*percent*/, int64_t /*messageId*/) {}

  // Local messages and conversations.
  virtual void notifyWatchKitDeleteMessages(const std::vector<int64_t>& /*messageIds*/) {}
  virtual void notifyWatchKitClearMessages(uint64_t /*conversationType*/,
                                           const std::string& /*targetId*/) {}
  virtual void notifyWatchKitClearUnReadStatus(uint64_t /*conversationType*/,
                                               const std::string& /*targetId*/) {}
  virtual void notifyWatchKitClearConversations(const std::vector<uint64_t>& /*types*/) {}

  // Discussions.
  virtual void notifyWatchKitCreateDiscussion(const std::string& /*name*/,
                                              const std::vector<std::string>& /*userIdList*/) {}
  virtual void notifyWatchKitCreateDiscussionSuccess(const std::string& /*discussionId*/) {}
  virtual void notifyWatchKitCreateDiscussionError(KVErrorCode /*code*/) {}
  virtual void notifyWatchKitAddMemberToDiscussion(const std::string& /*discussionId*/,
                                                   const std::vector<std::string>& /*userIdList*/) {}
  virtual void notifyWatchKitRemoveMemberFromDiscussion(const std::string& /*discussionId*/,
                                                        const std::string& /*userId*/) {}
  virtual void notifyWatchKitQuitDiscussion(const std::string& /*discussionId*/) {}
  virtual void notifyWatchKitDiscussionOperationCompletion(int32_t /*operation*/,
                                                           KVErrorCode /*status*/) {}
};
