// Sending messages and images, and the media download.
#include <utility>
#include <vector>

#include "KovoIMLib/KVContentEncoding.h"
#include "KovoIMLib/KVDownFileListener.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVImageCache.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"
#include "KovoIMLib/KVOwnStore.h"
#include "KovoIMLib/KVSendMessageListener.h"
#include "KovoIMLib/KVUploadFileListener.h"
#include "KovoIMLib/KVUploadImageStatusListener.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "KovoIMLib/Utilities/KVLocalConfiguration.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"

namespace {

constexpr int64_t kStatusMessage = 1;
constexpr int64_t kOrdinaryMessage = 3;
constexpr int32_t kImageMedia = 1;

const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }
const char* OrEmpty(const std::optional<std::string>& text) { return text ? text->c_str() : ""; }

// The outgoing message as every send makes it: direction 1, not stored yet,
// sent by `sender` (KVSenderOnThisThread), sending.
std::shared_ptr<KVMessage> MakeOutgoingMessage(const KVSender& sender, uint64_t conversationType,
                                               const std::string& targetId,
                                               const std::shared_ptr<KVMessageContent>& content) {
  auto message = std::make_shared<KVMessage>(conversationType, targetId, MessageDirection_SEND, 0,
                                             content);
  message->senderUserId = sender.userId;
  message->sentStatus = SentStatus_SENDING;
  return message;
}

// A send made within a user's call while another user, or nobody, is named
// there: answered before the call returns, nothing stored or sent.
bool RefusedAsAnotherUsers(const KVSender& sender, const KVIMClient::SendErrorBlock& error) {
  if (!sender.refused) return false;
  KV_LOG("a message sent within another user's call is refused");
  KVCall(error, kKVNotSignedIn, int64_t{0});
  return true;
}

// A voice content whose audio did not convert encodes without "content":
// sent, it would be an empty voice message reported as sent.
bool IsVoiceWithoutAudio(const KVMessageContent& content,
                         const std::optional<std::string>& payload) {
  if (dynamic_cast<const KVVoiceMessage*>(&content) == nullptr) return false;
  if (!payload) return true;
  const std::optional<kovo::Json> object = kovo::JsonText::parse(*payload);
  return !object || !object->is_object() || !object->contains("content") ||
         !(*object)["content"].is_string() || (*object)["content"].get<std::string>().empty();
}

void TellWatchKitSend(const KVIMClient& client, const std::shared_ptr<KVMessage>& message) {
  if (auto watch = client.watchKitStatusDelegate()) watch->notifyWatchKitSendMessage(message);
}

}  // namespace

// --- Messages ---------------------------------------------------------------------

std::shared_ptr<KVMessage> KVIMClient::sendMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::shared_ptr<KVMessageContent>& content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, int64_t transferType, SendSuccessBlock success,
    SendErrorBlock error) {
  if (targetId.empty() || !content) return nullptr;
  KV_LOG("IMLib getMessage type:%s", KVContentClassName(*content).c_str());
  const KVSender sender = KVSenderOnThisThread(*this);
  if (RefusedAsAnotherUsers(sender, error)) return nullptr;
  std::shared_ptr<KVMessage> message =
      MakeOutgoingMessage(sender, conversationType, targetId, content);
  KVEncodedContent encoded = KVEncodeContent(*content);
  message->objectName = encoded.objectName;
  if (IsVoiceWithoutAudio(*content, encoded.payload)) {
    KV_LOG("voice message without audio, not sent");
    KVCall(error, kKVOperationFailed, int64_t{0});
    return nullptr;
  }
  auto* adapter = KVMakeOneShot<KVSendMessageListener>(message, std::move(success), std::move(error));

  int64_t messageId = 0;
  if ((encoded.persistentFlag & kKVPersistBit) != 0) {
    KV_LOG("SaveMessage before > szPayload > %s", KVPayloadForLog(encoded.payload).c_str());
    // Only into the sender's own store: while another user's is open (a
    // connect for them opened it before their sign-in is told here), none
    // is saved (-1), and the send that follows is refused.
    messageId = SaveMessageAs(OrNull(message->senderUserId), targetId.c_str(),
                              static_cast<int32_t>(conversationType), encoded.objectName.c_str(),
                              OrNull(encoded.payload), OrNull(pushContent), OrEmpty(pushData));
    KV_LOG("IMLib save msgId: %ld", static_cast<long>(messageId));
    KV_LOG("SaveMessage after > szPayload > %s", KVPayloadForLog(encoded.payload).c_str());
  } else {
    KV_LOG("IMLib save  fail msgId: %ld", 0L);
  }
  message->messageId = messageId;

  // Sent as the user it was made for: should another user sign in before
  // the job runs, the core refuses it rather than send it as them.
  sendQueue_.async([targetId, conversationType, transferType, objectName = encoded.objectName,
                    payload = encoded.payload.value_or(std::string()), pushContent,
                    pushData = pushData.value_or(std::string()), messageId, adapter,
                    sender = message->senderUserId] {
    KV_LOG("SendMessage before > szPayload > %s", KVPayloadForLog(payload).c_str());
    SendMessageAs(OrNull(sender), targetId.c_str(), static_cast<int32_t>(conversationType),
                  static_cast<int32_t>(transferType), objectName.c_str(), payload.c_str(),
                  OrNull(pushContent), pushData.c_str(), messageId, adapter);
    KV_LOG("SendMessage after > szPayload > %s", KVPayloadForLog(payload).c_str());
  });
  TellWatchKitSend(*this, message);
  return message;
}

std::shared_ptr<KVMessage> KVIMClient::sendMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::shared_ptr<KVMessageContent>& content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, SendSuccessBlock success, SendErrorBlock error) {
  return sendMessage(conversationType, targetId, content, pushContent, pushData, kOrdinaryMessage,
                     std::move(success), std::move(error));
}

std::shared_ptr<KVMessage> KVIMClient::sendMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::shared_ptr<KVMessageContent>& content, const std::optional<std::string>& pushContent,
    SendSuccessBlock success, SendErrorBlock error) {
  return sendMessage(conversationType, targetId, content, pushContent, std::string(),
                     kOrdinaryMessage, std::move(success), std::move(error));
}

std::shared_ptr<KVMessage> KVIMClient::sendStatusMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::shared_ptr<KVMessageContent>& content, SendSuccessBlock success,
    SendErrorBlock error) {
  return sendMessage(conversationType, targetId, content, std::string(), std::string(),
                     kStatusMessage, std::move(success), std::move(error));
}

// --- Images -----------------------------------------------------------------------

namespace {

// An image message made, stored and written to its cache file (whose path
// the stored content then names), with the full-quality JPEG bytes.
struct StoredImage {
  std::shared_ptr<KVMessage> message;
  std::optional<std::vector<uint8_t>> jpeg;
};

StoredImage StoreImageMessage(const KVSender& sender, uint64_t conversationType,
                              const std::string& targetId,
                              const std::shared_ptr<KVImageMessage>& content,
                              const std::optional<std::string>& pushContent,
                              const std::optional<std::string>& pushData) {
  StoredImage stored;
  std::shared_ptr<KVMessage> message =
      MakeOutgoingMessage(sender, conversationType, targetId, content);
  KVEncodedContent encoded = KVEncodeContent(*content);
  message->objectName = encoded.objectName;
  // Stored whatever the content class's flag: the cache file is named by
  // the stored id.
  message->messageId =
      SaveMessageAs(OrNull(message->senderUserId), targetId.c_str(),
                    static_cast<int32_t>(conversationType), encoded.objectName.c_str(),
                    OrNull(encoded.payload), OrNull(pushContent), OrEmpty(pushData));
  KV_LOG("IMLib imageMsg msgId: %ld", static_cast<long>(message->messageId));

  const std::string path = KVImageCachePath(message->senderUserId, message->messageId);
  KV_LOG("IMLIB cache path:%s", path.c_str());
  if (content->originalImage) stored.jpeg = content->originalImage->encodeJpeg(1.0);
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  if (!kovo::Files::exists(folder)) kovo::Files::makeDirectories(folder);
  // A failed write leaves the path named all the same.
  if (stored.jpeg) kovo::Files::writeAtomically(path, *stored.jpeg);
  content->setImageUrl(path);
  // Onto the row in the sender's store only: should another user's have
  // opened meanwhile (a connect for them), the row of that number there is
  // theirs, and this row is left as its send's answer says.
  const std::optional<std::string> payload = KVEncodeContent(*content).payload;
  KVInStoreOf(message->senderUserId,
              [&] { return SetMessageContent(message->messageId, OrNull(payload)); });
  stored.message = std::move(message);
  return stored;
}

}  // namespace

std::shared_ptr<KVMessage> KVIMClient::sendImageMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::shared_ptr<KVImageMessage>& content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, SendProgressBlock progress,
    SendSuccessBlock success, SendErrorBlock error) {
  if (targetId.empty() || !content) return nullptr;
  const KVSender sender = KVSenderOnThisThread(*this);
  if (RefusedAsAnotherUsers(sender, error)) return nullptr;
  StoredImage stored =
      StoreImageMessage(sender, conversationType, targetId, content, pushContent, pushData);
  KovoCloud::ImageListener* adapter = KVUploadFileListener::makeForCore(
      {stored.message, targetId, pushContent, pushData, conversationType, std::move(progress),
       std::move(success), std::move(error)});

  std::optional<std::vector<uint8_t>> data;
  if (content->isFull()) {
    data = std::move(stored.jpeg);
  } else {
    const KVLocalConfiguration& settings = KVLocalConfiguration::sharedInstance();
    data = KVUtilities::compressedImageAndScalingSize(
        content->originalImage,
        {static_cast<double>(settings.imageWidth), static_cast<double>(settings.imageHeight)},
        settings.imageQuality);
  }
  KV_LOG("IMLib send Image Length: %ld", static_cast<long>(data ? data->size() : 0));
  // Without data the core refuses the upload at once (33003). Uploaded as
  // the user the message was made for: should another user sign in before
  // the job runs, the core asks for nothing on their behalf.
  sendQueue_.async([targetId, conversationType, data = std::move(data), adapter,
                    sender = stored.message->senderUserId,
                    messageId = stored.message->messageId] {
    const bool any = data && !data->empty();
    SendFileWithUrlAs(OrNull(sender), messageId, targetId.c_str(),
                      static_cast<int32_t>(conversationType), kImageMedia,
                      any ? data->data() : nullptr, any ? static_cast<int64_t>(data->size()) : 0,
                      adapter);
  });
  TellWatchKitSend(*this, stored.message);
  return stored.message;
}

std::shared_ptr<KVMessage> KVIMClient::sendImageMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::shared_ptr<KVImageMessage>& content, const std::optional<std::string>& pushContent,
    SendProgressBlock progress, SendSuccessBlock success, SendErrorBlock error) {
  return sendImageMessage(conversationType, targetId, content, pushContent, std::string(),
                          std::move(progress), std::move(success), std::move(error));
}

std::shared_ptr<KVMessage> KVIMClient::sendImageMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::shared_ptr<KVImageMessage>& content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, UploadPrepareBlock uploadPrepare,
    SendProgressBlock progress, SendSuccessBlock success, SendErrorBlock error) {
  if (targetId.empty() || !content) return nullptr;
  const KVSender sender = KVSenderOnThisThread(*this);
  if (RefusedAsAnotherUsers(sender, error)) return nullptr;
  StoredImage stored =
      StoreImageMessage(sender, conversationType, targetId, content, pushContent, pushData);
  TellWatchKitSend(*this, stored.message);
  std::shared_ptr<KVUploadImageStatusListener> holder = KVUploadFileListener::makeStatusHolder(
      {stored.message, targetId, pushContent, pushData, conversationType, std::move(progress),
       std::move(success), std::move(error)});
  KVCall(uploadPrepare, holder);
  return stored.message;
}

// --- Download -----------------------------------------------------------------------

void KVIMClient::downloadMediaFile(uint64_t conversationType,
                                   const std::optional<std::string>& targetId, uint64_t mediaType,
                                   const std::optional<std::string>& mediaUrl,
                                   std::function<void(int32_t percent)> progress,
                                   std::function<void(const std::string& path)> success,
                                   std::function<void(KVErrorCode code)> error) {
  if (mediaType != static_cast<uint64_t>(kImageMedia)) return;
  // Into the media cache of the user named, as them.
  KVInNamedUsersStore(*this, [&] {
    DownFileWithUrl(OrNull(targetId), static_cast<int32_t>(conversationType), kImageMedia,
                    OrEmpty(mediaUrl),
                    KVMakeOneShot<KVDownFileListener>(std::move(progress), std::move(success),
                                                      std::move(error)));
  });
}
