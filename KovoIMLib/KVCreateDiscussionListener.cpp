/*
 * For a created discussion, fetches its data as the creating user on the discussion queue, then
 * tells the success callback and the watch-kit observer; a failure goes to the error callback and
 * the observer.
 */
#include "KovoIMLib/KVCreateDiscussionListener.h"

#include <string>

#include "KovoIMLib/KVDiscussionInfoListener.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"

namespace {

void TellCreateError(KVErrorCode code) {
  if (auto watch = KVIMClient::sharedKVIMClient().watchKitStatusDelegate()) {
    watch->notifyWatchKitCreateDiscussionError(code);
  }
}

}  // namespace

void KVCreateDiscussionListener::OnSuccess(const char* discussionId) {
  // A null id from the core becomes the empty text, and the refresh is still queued for it.
  const std::string id = KVTextFromCore(discussionId).value_or(std::string());
  // The refresh holds copies of the callbacks; this adapter's part is done.
  KVIMClient::sharedKVIMClient().discussionQueue().async(
      [id, user = userId_, success = success_, error = error_] {
        RefreshDiscussionInfo(
            id, user,
            [id, success](const std::shared_ptr<KVDiscussion>& discussion) {
              KVCall(success, discussion);
              if (auto watch = KVIMClient::sharedKVIMClient().watchKitStatusDelegate()) {
                watch->notifyWatchKitCreateDiscussionSuccess(id);
              }
            },
            [error](KVErrorCode code) {
              KVCall(error, code);
              TellCreateError(code);
            });
      });
  // Finishes right after queueing, before the fetch answers; the queued work holds its own copies
  // of the id, the user and both callbacks.
  finish();
}

void KVCreateDiscussionListener::OnError(int32_t code) {
  KVCall(error_, code);
  TellCreateError(code);
  finish();
}
