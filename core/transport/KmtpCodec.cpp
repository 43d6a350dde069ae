/*
 * Builds the byte pieces of a Kmtp frame: the base-128 remaining length, an XOR checksum over
 * header and length bytes, the keyed XOR body scramble, and the client's version text.
 */
#include "core/transport/KmtpCodec.h"

#include <cstring>

#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/KmtpProtocol.h"

namespace KovoCloud {

// For example, 300 gives 0xAC then 0x02. The loop writes at most 8 bytes, so only the low 56 bits
// are encoded.
int EncodeRemainingLength(uint64_t value, uint8_t* out) {
  int count = 0;
  do {
    uint8_t digit = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value > 0) digit |= 0x80;
    out[count++] = digit;
  } while (value > 0 && count < 8);
  return count;
}

uint8_t CalcChecksum(uint8_t header, const uint8_t* lengthBytes, int count) {
  uint8_t sum = header;
  for (int i = 0; i < count; ++i) sum ^= lengthBytes[i];
  return sum;
}

void ScrambleBody(uint8_t* bytes, size_t count, size_t offset) {
  if (bytes == nullptr) return;
  const auto& key = BodyScrambleKey();
  // The key repeats every 8 bytes: turned to start at `offset`, it is
  // applied a word at a time.
  uint8_t turned[8];
  // Offset 3 starts at key byte 3, so a body scrambled in pieces matches one scrambled whole.
  for (size_t i = 0; i < 8; ++i) turned[i] = key[(offset + i) % 8];
  uint64_t word;
  std::memcpy(&word, turned, sizeof word);
  size_t i = 0;
  // The memcpy keeps the key word in memory order, so the XOR matches the byte-wise one on any
  // endianness and alignment.
  for (; i + 8 <= count; i += 8) {
    uint64_t value;
    std::memcpy(&value, bytes + i, sizeof value);
    value ^= word;
    std::memcpy(bytes + i, &value, sizeof value);
  }
  for (; i < count; ++i) bytes[i] ^= turned[i % 8];
}

std::string MakeVersionStr() {
  std::string version = "iOS-" + GetDeviceInfoText() + "-" + Kmtp::kSdkVersion;
  KV_TLOG("verstr:%s\n\n", version.c_str());
  return version;
}

}  // namespace KovoCloud
