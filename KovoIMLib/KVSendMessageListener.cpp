/*
 * Reports a sent message's acknowledgement by its local id: status 0 goes to success, any other
 * status with the id to error, and then to the watch delegate.
 */
#include "KovoIMLib/KVSendMessageListener.h"

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"

void KVSendMessageListener::OnAck(int32_t status) {
  // Restored before the callbacks so that they see the cached file.
  if (savedImageUrl_) {
    if (auto image = std::dynamic_pointer_cast<KVImageMessage>(message_->content)) {
      image->setImageUrl(savedImageUrl_);
    }
  }
  const int64_t messageId = message_->messageId;
  if (status == 0) {
    KVCall(success_, messageId);
  } else {
    KVCall(error_, status, messageId);
  }
  if (auto watch = KVIMClient::sharedKVIMClient().watchKitStatusDelegate()) {
    watch->notifyWatchKitSendMessageCompletion(messageId, status);
  }
  finish();
}
