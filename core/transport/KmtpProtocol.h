#pragma once

#include <cstddef>
#include <cstdint>

namespace KovoCloud {

// Kmtp packet types: bits 7-4 of a frame's header byte.
enum _KmtpType : int32_t {
  KMTP_CONNECT = 1,
  KMTP_CONNACK = 2,
  KMTP_PUBLISH = 3,
  KMTP_PUBACK = 4,
  KMTP_QUERY = 5,
  KMTP_QUERYACK = 6,
  KMTP_QUERYCONFIRM = 7,
  KMTP_PINGREQ = 12,
  KMTP_PINGRESP = 13,
  KMTP_DISCONNECT = 14,
};

namespace Kmtp {
inline constexpr const char* kProtocolName = "KCloud";
inline constexpr uint8_t kProtocolVersion = 3;
inline constexpr uint16_t kKeepAlive = 10;  // written least significant byte first
inline constexpr const char* kSdkVersion = "2.3.4";
inline constexpr const char* kDefaultClientId = "KkovoCloud";
inline constexpr const char* kDefaultWillTopic = "CONNECT";

inline constexpr uint8_t kFlagUserName = 0x80;
inline constexpr uint8_t kFlagPassword = 0x40;
inline constexpr uint8_t kFlagConnect = 0x20;
inline constexpr uint8_t kFlagWill = 0x04;
inline constexpr uint8_t kHeaderDup = 0x08;

inline constexpr size_t kSignatureLength = 8;
inline constexpr size_t kInitialBufferSize = 2048;

// The remaining length takes at most four 7-bit groups, so a received header
// is at most 6 bytes and a body at most 2^28 - 1 bytes.
inline constexpr int kMaxLengthBytes = 4;
// Bodies a peer may announce: far above any answer the server sends (an
// offline-message pull is a few hundred KiB), far below what would exhaust
// memory. A larger length drops the frame like a bad checksum.
inline constexpr uint32_t kMaxBodyLength = 16u * 1024 * 1024;

// PINGREQ is sent as these three bytes; it has no packet object.
inline constexpr uint8_t kPingReq[3] = {0xC0, 0xC0, 0x00};
}  // namespace Kmtp

}  // namespace KovoCloud
