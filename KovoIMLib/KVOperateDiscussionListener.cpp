/*
 * Answers the acknowledgement of a discussion membership change, then finishes this one-shot
 * adapter.
 */
#include "KovoIMLib/KVOperateDiscussionListener.h"

#include "KovoIMLib/KVDiscussionInfoListener.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"

void KVOperateDiscussionListener::OnAck(int32_t status) {
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  // The watch-kit delegate gets the raw status before any callback runs.
  if (auto watch = client.watchKitStatusDelegate()) {
    watch->notifyWatchKitDiscussionOperationCompletion(operation_, status);
  }
  if (status != 0) {
    // Any nonzero status goes to the error callback.
    KVCall(error_, status);
  } else if (operation_ == kQuit) {
    KVCall(success_, std::shared_ptr<KVDiscussion>());
  } else {
    // The refresh holds copies of the callbacks; this adapter's part is done.
    client.discussionQueue().async(
        [id = discussionId_, user = userId_, success = success_, error = error_] {
          RefreshDiscussionInfo(id, user, success, error);
        });
  }
  // Reached on every path, after the callback has run or the refresh has been queued.
  finish();
}
