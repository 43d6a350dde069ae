/*
 * Reads a CAF file as a chain of chunks and keeps the description chunk and the data chunk. It
 * checks that the audio is integer PCM with one frame per packet, then writes a 44-byte WAV header
 * followed by every sample cut or widened to 16 bits little-endian. Each declared chunk size is
 * checked against the bytes left, so no read passes the end of the vector. Failure reasons reach
 * the caller through Fail.
 */
#include "platform/desktop/CafAudio.h"

#include <cmath>
#include <cstring>

namespace kovo {
namespace caf_audio {
namespace {

constexpr uint32_t kFormatLinearPcm = 0x6c70636d;  // 'lpcm'
constexpr uint32_t kFlagFloat = 1;
constexpr uint32_t kFlagLittleEndian = 2;

// CAF header fields are big-endian; Be32 and Be64 read them, while Le16 and Le32 append the
// little-endian fields of the WAV header.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }

void Le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xff));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(std::vector<uint8_t>& out, uint32_t v) {
  Le16(out, static_cast<uint16_t>(v & 0xffff));
  Le16(out, static_cast<uint16_t>(v >> 16));
}

// Stores the reason only when `why` is non-null and answers none, so every failure is a single
// `return Fail(...)`.
std::optional<std::vector<uint8_t>> Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return std::nullopt;
}

}  // namespace

// Checks the magic and that the 8-byte file header is there; wavFromCaf checks the version.
bool looksLikeCaf(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), "caff", 4) == 0;
}

std::optional<std::vector<uint8_t>> wavFromCaf(const std::vector<uint8_t>& caf, std::string* why) {
  if (!looksLikeCaf(caf)) return Fail(why, "not a CAF file");
  if (caf[4] != 0 || caf[5] != 1) return Fail(why, "unknown CAF version");
  bool haveDescription = false;
  double rate = 0;
  uint32_t format = 0, flags = 0, bytesPerPacket = 0, framesPerPacket = 0, channels = 0, bits = 0;
  const uint8_t* samples = nullptr;
  size_t sampleBytes = 0;
  size_t at = 8;
  // Each chunk is a 4-byte type, an 8-byte signed size and the body; a later desc or data chunk
  // replaces an earlier one.
  while (at < caf.size()) {
    if (caf.size() - at < 12) return Fail(why, "cut-off chunk header");
    const uint8_t* header = caf.data() + at;
    const int64_t declared = static_cast<int64_t>(Be64(header + 4));
    at += 12;
    const size_t left = caf.size() - at;
    const bool isData = std::memcmp(header, "data", 4) == 0;
    size_t size;
    // Only a data chunk may declare -1; e.g. in a 1000-byte file whose data body starts at 100,
    // size becomes 900.
    if (declared == -1 && isData) {
      size = left;  // the data chunk may run to the end of the file
    } else if (declared < 0 || static_cast<uint64_t>(declared) > left) {
      return Fail(why, "chunk larger than the file");
    } else {
      size = static_cast<size_t>(declared);
    }
    const uint8_t* body = caf.data() + at;
    if (std::memcmp(header, "desc", 4) == 0) {
      if (size < 32) return Fail(why, "short description chunk");
      uint64_t rateBits = Be64(body);
      // The rate is a big-endian IEEE double; its bits are copied into `rate` unchanged.
      std::memcpy(&rate, &rateBits, sizeof rate);
      format = Be32(body + 8);
      flags = Be32(body + 12);
      bytesPerPacket = Be32(body + 16);
      framesPerPacket = Be32(body + 20);
      channels = Be32(body + 24);
      bits = Be32(body + 28);
      haveDescription = true;
    } else if (isData) {
      if (size < 4) return Fail(why, "short data chunk");
      samples = body + 4;  // after the edit count
      sampleBytes = size - 4;
    }
    at += size;
  }
  if (!haveDescription) return Fail(why, "no description chunk");
  if (!samples) return Fail(why, "no data chunk");
  if (format != kFormatLinearPcm || (flags & kFlagFloat)) {
    return Fail(why, "not integer linear PCM");
  }
  // The rate must be whole (44100.0 passes, 44100.5 fails), so the casts to uint32_t below lose
  // nothing.
  if (!std::isfinite(rate) || rate < 1 || rate > 384000 || rate != std::floor(rate)) {
    return Fail(why, "unusable sample rate");
  }
  if (channels < 1 || channels > 8) return Fail(why, "unusable channel count");
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail(why, "unusable sample size");
  const uint32_t sampleSize = bits / 8;
  // Variable packets (0) and multi-frame packets are refused; e.g. 2 channels of 24 bits need
  // bytesPerPacket 6.
  if (framesPerPacket != 1 || bytesPerPacket != channels * sampleSize) {
    return Fail(why, "packets of other than one frame");
  }
  const bool little = (flags & kFlagLittleEndian) != 0;
  // A trailing partial frame is dropped: 13 sample bytes at 6 per frame give 2 frames.
  const size_t frames = sampleBytes / bytesPerPacket;
  const size_t outBytes = frames * channels * 2;
  // Keeps the RIFF size, 36 plus outBytes, within 32 bits.
  if (outBytes > 0x7fffffffu - 44) return Fail(why, "too long");

  std::vector<uint8_t> wav;
  wav.reserve(44 + outBytes);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  Le32(wav, static_cast<uint32_t>(36 + outBytes));
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Le32(wav, 16);
  Le16(wav, 1);  // PCM
  Le16(wav, static_cast<uint16_t>(channels));
  Le32(wav, static_cast<uint32_t>(rate));
  // Byte rate is rate times channels times 2; at most 384000 * 8 * 2, so it fits in 32 bits.
  Le32(wav, static_cast<uint32_t>(rate) * channels * 2);
  Le16(wav, static_cast<uint16_t>(channels * 2));
  Le16(wav, 16);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  Le32(wav, static_cast<uint32_t>(outBytes));
  for (size_t i = 0; i < frames * channels; ++i) {
    const uint8_t* s = samples + i * sampleSize;
    // The sample's two most significant bytes (8-bit samples widened).
    uint8_t high, low;
    // E.g. 24-bit little-endian bytes 11 22 33 keep 33 as high and 22 as low; big-endian keeps the
    // first two bytes.
    if (sampleSize == 1) {
      high = s[0];
      low = 0;
    } else if (little) {
      high = s[sampleSize - 1];
      low = s[sampleSize - 2];
    } else {
      high = s[0];
      low = s[1];
    }
    wav.push_back(low);
    wav.push_back(high);
  }
  return wav;
}

}  // namespace caf_audio
}  // namespace kovo
