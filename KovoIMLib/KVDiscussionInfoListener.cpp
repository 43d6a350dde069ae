/*
 * Turns the core's discussion record into a KVDiscussion for the success callback, or passes the
 * error on, and finishes the one-shot adapter either way; RefreshDiscussionInfo asks the server
 * through such an adapter.
 */
#include "KovoIMLib/KVDiscussionInfoListener.h"

#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVOwnStore.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "core/client/KovoCloudApi.h"

void KVDiscussionInfoListener::OnSuccess(const KovoCloud::CDiscussionRecord* record,
                                         int32_t /*count*/) {
  // A null record, or no success callback, calls nothing, yet the adapter still finishes.
  if (success_ && record != nullptr) success_(KVDiscussionFromRecord(*record));
  finish();
}

void KVDiscussionInfoListener::OnError(int32_t code) {
  KVCall(error_, code);
  finish();
}

void RefreshDiscussionInfo(const std::string& discussionId,
                           const std::optional<std::string>& userId,
                           KVDiscussionInfoListener::Success success,
                           KVDiscussionInfoListener::Error error) {
  // Runs the request inside the store of `userId`, and the adapter goes along with it.
  KVInStoreOf(userId, [&] {
    GetDiscussionInfo(discussionId.c_str(), 2, KVMakeOneShot<KVDiscussionInfoListener>(
                                                   std::move(success), std::move(error)));
  });
}
