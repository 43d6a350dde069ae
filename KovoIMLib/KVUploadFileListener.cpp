/*
 * Adapts one image upload to the core's image listener and, on success, sends the message with the
 * uploaded address. makeForCore hands the core a raw pointer that the adapter keeps alive through
 * its own self_ reference. makeStatusHolder instead lets the holder's three callbacks own the
 * adapter. Both paths end in OnComplete, where done_ lets only the first completion act. A success
 * goes through sendUploaded, which points an image content at the uploaded address, encodes the
 * content and calls SendMessageAs with a one-shot send listener.
 */
#include "KovoIMLib/KVUploadFileListener.h"

#include "KovoIMLib/KVContentEncoding.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVSendMessageListener.h"
#include "KovoIMLib/KVUploadImageStatusListener.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "core/client/KovoCloudApi.h"

namespace {

// Transfer type of an ordinary message.
constexpr int32_t kOrdinaryMessage = 3;

}  // namespace

KVUploadFileListener::KVUploadFileListener(Fields fields)
    : fields_(std::move(fields)),
      senderUserId_(fields_.message ? fields_.message->senderUserId : std::nullopt) {}

KovoCloud::ImageListener* KVUploadFileListener::makeForCore(Fields fields) {
  std::shared_ptr<KVUploadFileListener> adapter(new KVUploadFileListener(std::move(fields)));
  // The adapter now refers to itself, so it outlives this function's pointer; OnComplete breaks
  // the cycle.
  adapter->self_ = adapter;
  return adapter.get();
}

std::shared_ptr<KVUploadImageStatusListener> KVUploadFileListener::makeStatusHolder(Fields fields) {
  std::shared_ptr<KVUploadFileListener> adapter(new KVUploadFileListener(std::move(fields)));
  auto holder = std::make_shared<KVUploadImageStatusListener>(
      adapter->fields_.message, [adapter](int32_t percent) { adapter->OnProgress(percent); },
      [adapter](const std::string& url) { adapter->OnComplete(0, url.c_str()); },
      // An error must never read as success.
      [adapter](KVErrorCode code) { adapter->OnComplete(code == 0 ? -1 : code, ""); });
  adapter->uploadStatusListener_ = holder;
  return holder;
}

void KVUploadFileListener::OnProgress(int32_t percent) {
  if (done_.load()) return;
  const int64_t messageId = fields_.message->messageId;
  KVCall(fields_.progress, percent, messageId);
  if (auto watch = KVIMClient::sharedKVIMClient().watchKitStatusDelegate()) {
    watch->notifyWatchKitUploadFileProgress(percent, messageId);
  }
}

void KVUploadFileListener::OnComplete(int32_t status, const char* text) {
  // exchange tests and sets the flag in one step, so of two racing completions only one gets past.
  if (done_.exchange(true)) return;
  // Released when this call ends; the adapter may go with it.
  std::shared_ptr<KVUploadFileListener> keep = std::move(self_);
  if (status != 0) {
    KVCall(fields_.error, status, fields_.message->messageId);
    return;
  }
  sendUploaded(text != nullptr ? text : "");
}

void KVUploadFileListener::sendUploaded(const std::string& url) {
  const std::shared_ptr<KVMessage>& message = fields_.message;
  auto* adapter = KVMakeOneShot<KVSendMessageListener>(message, fields_.success, fields_.error);
  std::optional<std::string> payload;
  if (message->content) {
    if (auto image = std::dynamic_pointer_cast<KVImageMessage>(message->content)) {
      // The send listener is given the local address before the content is pointed at the uploaded
      // one.
      adapter->setSavedImageUrl(image->imageUrl());
      image->setImageUrl(url);
    }
    payload = KVEncodeContent(*message->content).payload;
  }
  // These locals keep the texts passed as C pointers valid for the whole call, whatever happens to
  // the message meanwhile.
  const std::string target = fields_.targetId;
  const std::optional<std::string> objectName = message->objectName;
  // The adapter may be answered, and gone, before SendMessage returns.
  const std::optional<std::string> sender = senderUserId_;
  SendMessageAs(sender ? sender->c_str() : nullptr, target.c_str(),
                static_cast<int32_t>(fields_.conversationType), kOrdinaryMessage,
                objectName ? objectName->c_str() : nullptr, payload ? payload->c_str() : nullptr,
                fields_.pushContent ? fields_.pushContent->c_str() : nullptr,
                fields_.pushData ? fields_.pushData->c_str() : "", message->messageId, adapter);
}
