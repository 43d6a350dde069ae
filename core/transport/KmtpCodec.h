#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KovoCloud {

// Byte-level helpers of the Kmtp frame. The scramble hides nothing: it is
// framing that both ends speak, with the shared BodyScrambleKey setting.

// Writes the shortest remaining-length form of `value` (7 bits per byte,
// least significant group first) into `out` (at least 8 bytes); returns the
// number of bytes.
int EncodeRemainingLength(uint64_t value, uint8_t* out);

// The header byte XOR every remaining-length byte.
uint8_t CalcChecksum(uint8_t header, const uint8_t* lengthBytes, int count);

// XORs byte i with key byte (i mod 8), in place; applying it twice restores
// the bytes. `offset` is the position of bytes[0] within the body.
void ScrambleBody(uint8_t* bytes, size_t count, size_t offset = 0);

// "iOS-" + device information text + "-" + "2.3.4".
std::string MakeVersionStr();

}  // namespace KovoCloud
