#pragma once

// Turning the core's records into the model's objects. Everything is copied
// out: the records may go right after.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KovoCloud {
struct CDataBuffer;
struct CMessageRecord;
struct CDiscussionRecord;
}  // namespace KovoCloud

class KVMessage;
class KVDiscussion;

// True when the bytes are well-formed UTF-8.
bool KVIsValidUtf8(std::string_view bytes);

// A core text: its bytes up to the first NUL, decoded as UTF-8; none for a
// buffer without data and for bytes that are not UTF-8.
std::optional<std::string> KVStringFromBuffer(const KovoCloud::CDataBuffer& buffer);

// A message with every property taken from the record, its content decoded
// through the registry (an object name without a registered class gives no
// content; an object name that is not UTF-8 gives a plain content that
// decodes the bytes) and its extra the empty text when the record has none.
std::shared_ptr<KVMessage> KVMessageFromRecord(const KovoCloud::CMessageRecord& record);

// A discussion from the core's record, the member list split at line ends.
std::shared_ptr<KVDiscussion> KVDiscussionFromRecord(const KovoCloud::CDiscussionRecord& record);
