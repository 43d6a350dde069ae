/*
 * Copies the core's records into model objects and checks every text as UTF-8 on the way.
 * KVStringFromBuffer is the shared text path: it cuts a buffer at its first NUL and runs
 * KVIsValidUtf8, so a text field is none when it has no data or is not UTF-8. KVMessageFromRecord
 * picks the content class by object name, and the history and public-service converters reuse
 * these steps.
 */
#include "KovoIMLib/KVRecordConversion.h"

#include <cstring>
#include <vector>

#include "KovoIMLib/KVListenerAdapter.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "core/store/Records.h"

bool KVIsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  // Each pass reads one lead byte, keeps its payload bits, then folds in the continuation bytes;
  // for E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC and passes.
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The whole sequence must fit: i + extra has to be a valid index, or the text ends
    // mid-character.
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      // E0 80 80 gives code 0, ED A0 80 gives 0xD800 and F4 90 80 80 gives 0x110000; all three end
      // here.
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> KVTextFromCore(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  if (!KVIsValidUtf8(copy)) return std::nullopt;
  return copy;
}

std::optional<std::string> KVStringFromBuffer(const KovoCloud::CDataBuffer& buffer) {
  const char* data = buffer.GetData();
  if (data == nullptr) return std::nullopt;
  // A negative length counts as 0, so data with length 0 gives the empty text, not none; strnlen
  // stops at the first NUL within the length.
  const size_t length = buffer.GetLength() > 0 ? static_cast<size_t>(buffer.GetLength()) : 0;
  std::string text(data, strnlen(data, length));
  if (!KVIsValidUtf8(text)) return std::nullopt;
  return text;
}

std::shared_ptr<KVMessage> KVMessageFromRecord(const KovoCloud::CMessageRecord& record) {
  auto message = std::make_shared<KVMessage>();
  message->conversationType = static_cast<uint64_t>(record.categoryId);
  message->targetId = KVStringFromBuffer(record.targetId);
  message->messageId = record.messageId;
  message->messageDirection = record.direction ? MessageDirection_RECEIVE : MessageDirection_SEND;
  message->senderUserId = KVStringFromBuffer(record.senderUserId);
  // Widened through int64 so a negative status keeps its sign: -1 becomes the all-ones 64-bit
  // value.
  message->receivedStatus = static_cast<uint64_t>(static_cast<int64_t>(record.readStatus));
  message->sentStatus = static_cast<uint64_t>(static_cast<int64_t>(record.sentStatus));
  message->receivedTime = record.receivedTime;
  message->sentTime = record.sentTime;
  message->objectName = KVStringFromBuffer(record.objectName);

  std::optional<std::vector<uint8_t>> data;
  // Content bytes are copied only up to the first NUL within the length; a buffer without data
  // leaves data none for both content paths.
  if (const char* content = record.content.GetData()) {
    const size_t length =
        record.content.GetLength() > 0 ? static_cast<size_t>(record.content.GetLength()) : 0;
    const size_t used = strnlen(content, length);
    data.emplace(content, content + used);
  }
  // An object name that is missing or not UTF-8 is none here, so such records get a plain content
  // that decodes the bytes.
  if (message->objectName) {
    message->content =
        KVMessageMapper::sharedMapper().messageContentWithTypeIdentifier(message->objectName, data);
  } else {
    auto plain = std::make_shared<KVMessageContent>();
    plain->decodeWithData(data);
    message->content = std::move(plain);
  }
  message->extra = KVStringFromBuffer(record.extra).value_or(std::string());
  return message;
}

std::shared_ptr<KVMessage> KVHistoryMessageFromRecord(const KovoCloud::CMessageRecord& record) {
  // A record whose content has no data, or is not UTF-8 up to its first NUL, gives null.
  if (!KVStringFromBuffer(record.content)) return nullptr;
  return KVMessageFromRecord(record);
}

std::shared_ptr<KVDiscussion> KVDiscussionFromRecord(const KovoCloud::CDiscussionRecord& record) {
  // Member text that is missing or not UTF-8 becomes the empty text before it is split.
  const std::optional<std::string> members = KVStringFromBuffer(record.memberIds);
  return std::make_shared<KVDiscussion>(
      KVStringFromBuffer(record.discussionId), KVStringFromBuffer(record.name),
      KVStringFromBuffer(record.creatorId), record.categoryId,
      KVDiscussion::memberIdListFromText(members.value_or(std::string())), record.inviteStatus,
      record.blockPush);
}

namespace {

std::shared_ptr<KVPublicServiceProfile> MakeProfile(const KovoCloud::CDataBuffer& id,
                                                    const KovoCloud::CDataBuffer& name,
                                                    const KovoCloud::CDataBuffer& portrait,
                                                    int32_t type,
                                                    const KovoCloud::CDataBuffer& info) {
  auto profile = std::make_shared<KVPublicServiceProfile>();
  profile->publicServiceId = KVStringFromBuffer(id);
  profile->name = KVStringFromBuffer(name);
  profile->portraitUrl = KVStringFromBuffer(portrait);
  // Widened through int64 like the message statuses, so a negative type sign-extends.
  profile->publicServiceType = static_cast<uint64_t>(static_cast<int64_t>(type));
  profile->initContent(KVStringFromBuffer(info));
  return profile;
}

}  // namespace

std::shared_ptr<KVPublicServiceProfile> KVPublicServiceFromRecord(
    const KovoCloud::CAccountRecord& record) {
  // Account and user records share this path; only the field names differ, such as portraitUri on
  // the user record.
  return MakeProfile(record.accountId, record.name, record.portraitUrl, record.categoryId,
                     record.info);
}

std::shared_ptr<KVPublicServiceProfile> KVPublicServiceFromRecord(
    const KovoCloud::CUserRecord& record) {
  return MakeProfile(record.userId, record.name, record.portraitUri, record.categoryId,
                     record.info);
}
