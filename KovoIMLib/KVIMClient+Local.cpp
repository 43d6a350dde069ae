// Operations on the local store.
#include <string>
#include <vector>

#include "KovoIMLib/KVContentEncoding.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "core/client/KovoCloudApi.h"

std::optional<std::string> KVIMClient::convertDataBuffer(const KovoCloud::CDataBuffer& buffer) {
  return KVStringFromBuffer(buffer);
}

std::shared_ptr<KVMessage> KVIMClient::insertMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::optional<std::string>& senderUserId, uint64_t sendStatus,
    const std::shared_ptr<KVMessageContent>& content) {
  auto message = std::make_shared<KVMessage>(conversationType, targetId, MessageDirection_SEND, 0,
                                             content);
  if (senderUserId) {
    message->senderUserId = senderUserId;
  } else if (std::shared_ptr<KVUserInfo> user = currentUserInfo()) {
    message->senderUserId = user->userId;
  }
  message->sentStatus = sendStatus;
  if (!content) return message;

  KVEncodedContent encoded = KVEncodeContent(*content);
  message->objectName = encoded.objectName;
  if ((encoded.persistentFlag & kKVPersistBit) != 0) {
    message->messageId =
        SaveMessage(targetId.c_str(), static_cast<int32_t>(conversationType),
                    encoded.objectName.c_str(),
                    message->senderUserId ? message->senderUserId->c_str() : nullptr,
                    encoded.payload ? encoded.payload->c_str() : nullptr, "", "");
  }
  return message;
}
