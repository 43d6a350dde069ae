#pragma once

#include <cstddef>
#include <cstdint>

namespace KovoCloud {

// Result codes that the client core adds to the transport's (TransportCodes.h).
namespace ClientCode {
inline constexpr int32_t kClientUninitialized = 33001;  // no client object, or its schema is missing
inline constexpr int32_t kStoreUnavailable = 33002;     // connected, but the user's store cannot be opened
inline constexpr int32_t kParameterInvalid = 33003;     // a required argument missing or too long
inline constexpr int32_t kHistoryFailed = 33007;        // a server-history request failed
}  // namespace ClientCode

// Disconnect's reason for signing out; the library passes 2 to stay signed
// in for push delivery.
inline constexpr int32_t kSignOutReason = 4;

// Limits of the texts the client keeps (without the terminating NUL).
inline constexpr size_t kMaxClientText = 254;   // app name, app key, device id, paths
inline constexpr size_t kMaxTokenText = 511;    // the connect token
inline constexpr size_t kMaxFolderText = 511;   // a user's cache or database folder

// Conversation categories (the schema's ChannelType).
namespace Category {
inline constexpr int32_t kPrivate = 1;
inline constexpr int32_t kDiscussion = 2;
inline constexpr int32_t kGroup = 3;
inline constexpr int32_t kChatRoom = 4;
inline constexpr int32_t kCustomerService = 5;
inline constexpr int32_t kSystem = 6;
inline constexpr int32_t kPublicServiceMc = 7;
inline constexpr int32_t kPublicServiceMp = 8;
}  // namespace Category

// Sent status of a stored message.
namespace SentStatus {
inline constexpr int32_t kSending = 10;
inline constexpr int32_t kFailed = 20;
inline constexpr int32_t kSent = 30;
inline constexpr int32_t kRead = 50;
}  // namespace SentStatus

// Bits of the flags registered per content type.
inline constexpr int32_t kTypeFlagStored = 0x1;
inline constexpr int32_t kTypeFlagCounted = 0x2;

}  // namespace KovoCloud
