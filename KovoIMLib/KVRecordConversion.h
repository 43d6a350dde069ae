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
struct CAccountRecord;
struct CUserRecord;
}  // namespace KovoCloud

class KVMessage;
class KVDiscussion;
class KVPublicServiceProfile;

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

// The same for a message read back from history; none for a record whose
// content is no text (without data, or bytes that are not UTF-8).
std::shared_ptr<KVMessage> KVHistoryMessageFromRecord(const KovoCloud::CMessageRecord& record);

// A discussion from the core's record, the member list split at line ends.
std::shared_ptr<KVDiscussion> KVDiscussionFromRecord(const KovoCloud::CDiscussionRecord& record);

// A public-service profile from an account record (a search answer or the
// stored list) or from a stored account's user record: id, name, portrait
// address and type, then the rest (menu included) from the info JSON text.
std::shared_ptr<KVPublicServiceProfile> KVPublicServiceFromRecord(
    const KovoCloud::CAccountRecord& record);
std::shared_ptr<KVPublicServiceProfile> KVPublicServiceFromRecord(
    const KovoCloud::CUserRecord& record);
