#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovo {

// Core Audio Format files of linear PCM, the format of the kit's alert
// sound, turned into WAV files, which the desktop's sound library plays.
namespace caf_audio {

// Whether `bytes` start like a CAF file.
bool looksLikeCaf(const std::vector<uint8_t>& bytes);

// A 16-bit little-endian PCM WAV file with the same rate, channels and
// samples (wider samples keep their upper 16 bits, 8-bit ones are
// widened). None, with the reason in `why`, for a damaged file, one that
// is not integer linear PCM (float or compressed), of more than 8
// channels, or of a rate outside 1 to 384000 Hz. Every size in the file is
// checked against what is there.
std::optional<std::vector<uint8_t>> wavFromCaf(const std::vector<uint8_t>& caf, std::string* why);

}  // namespace caf_audio
}  // namespace kovo
