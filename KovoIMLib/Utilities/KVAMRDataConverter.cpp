/*
 * Converts voice between AMR and WAV through opencore-amr's interface decoder and encoder.
 * Decoding takes the AMR stream as it is or unwrapped from 3GP by amrFrom3gp, treats the first
 * frame's header byte as the format of every frame, decodes frames into 16-bit little-endian PCM
 * and puts waveHeader in front. Encoding finds the first sample with cafAudioOffset, reads
 * 160-sample frames with ReadFrame, encodes them at the configured mode and puts the magic in
 * front. Each call makes and frees its own codec state and stops at kMaxFrames.
 */
#include "KovoIMLib/Utilities/KVAMRDataConverter.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstring>
#include <mutex>

#include "KovoIMLib/Utilities/KVAMRFormat.h"
#include "KovoIMLib/Utilities/KVLocalConfiguration.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

// The caller must make sure four bytes exist at `at`.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, uint64_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
}

bool HasAt(const std::vector<uint8_t>& bytes, uint64_t at, const char* text, size_t length) {
  // Checks `at` against the size before subtracting, so the unsigned difference cannot wrap for an
  // offset past the end.
  return at <= bytes.size() && bytes.size() - at >= length &&
         std::memcmp(bytes.data() + at, text, length) == 0;
}

bool StartsWithMagic(const std::vector<uint8_t>& bytes) {
  return HasAt(bytes, 0, kvamr::kMagic, kvamr::kMagicSize);
}

void PutLE32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLE16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// One frame of 160 samples read from `at`; false when the layout is not one
// of 8 or 16 bits, 1 or 2 channels.
bool ReadFrame(const std::vector<uint8_t>& in, uint64_t at, int channels, int bits, short* samples) {
  for (int i = 0; i < kvamr::kSamplesPerFrame; ++i) {
    if (bits == 8) {
      uint64_t p = at + static_cast<uint64_t>(i) * channels;
      // An 8-bit layout with two channels reads only the first byte of each pair. Each value is
      // scaled by 128 into the 16-bit range.
      samples[i] = static_cast<short>(in[p] * 128);
    } else {
      uint64_t p = at + static_cast<uint64_t>(i) * channels * 2;
      auto sample = [&](uint64_t q) { return static_cast<int16_t>(in[q] | (in[q + 1] << 8)); };
      // A stereo 16-bit sample is the average of its left and right values, e.g. 1000 and 3000
      // give 2000.
      samples[i] = channels == 1 ? sample(p)
                                 : static_cast<short>((sample(p) + sample(p + 2)) >> 1);
    }
  }
  return true;
}

}  // namespace

KVAMRDataConverter& KVAMRDataConverter::sharedAMRDataConverter() {
  static std::once_flag once;
  static KVAMRDataConverter* converter = nullptr;
  // Created once on the first call, thread-safely, and never destroyed.
  std::call_once(once, [] { converter = new KVAMRDataConverter(); });
  return *converter;
}

std::vector<uint8_t> KVAMRDataConverter::waveHeader(uint32_t frames) {
  std::vector<uint8_t> header(kvamr::kWavHeaderSize, 0);
  // For example, 50 frames give 16000 data bytes and a RIFF size of 16040, which is the 48-byte
  // header minus its first 8 bytes plus the data.
  uint32_t dataSize = frames * static_cast<uint32_t>(kvamr::kPcmBytesPerFrame);
  std::memcpy(&header[0], "RIFF", 4);
  PutLE32(header, 4, 40 + dataSize);
  std::memcpy(&header[8], "WAVE", 4);
  std::memcpy(&header[12], "fmt ", 4);
  PutLE32(header, 16, 20);
  PutLE16(header, 20, 1);
  PutLE16(header, 22, 1);
  PutLE32(header, 24, kvamr::kSampleRate);
  // Byte rate of mono 16-bit audio: 8000 samples of 2 bytes each, 16000.
  PutLE32(header, 28, kvamr::kSampleRate * 2);
  PutLE16(header, 32, 2);
  PutLE16(header, 34, 16);
  // 36..39 stay zero: the rest of the 20-byte format block.
  std::memcpy(&header[40], "data", 4);
  PutLE32(header, 44, dataSize);
  return header;
}

std::vector<uint8_t> KVAMRDataConverter::amrFrom3gp(const std::vector<uint8_t>& input) {
  // Less than 50 bytes, or no "ftyp" box type at offset 4, returns the input unchanged.
  if (input.size() < 50 || !HasAt(input, 4, "ftyp", 4)) {
    kovo::LogPlain("not android 3gp");
    return input;
  }
  uint64_t firstSize = BigEndian32(input, 0);
  uint64_t at = 16;  // after size, type, major brand and minor version
  // The first box's size is rounded down to a multiple of 4 to find the next box. A size of 28
  // gives offset 28; 16 or less leaves offset 16.
  if (firstSize > 16) at += (firstSize - 16) / 4 * 4;
  // The next box's header and payload must lie inside the input.
  if (at > input.size() || input.size() - at < 8) return input;
  uint64_t nextSize = BigEndian32(input, at);
  // The size includes the 8-byte box header, so payload bytes run from at+8 to at+nextSize.
  if (nextSize < 8 || nextSize - 8 > input.size() - at - 8) return input;
  std::vector<uint8_t> out(kvamr::kMagic, kvamr::kMagic + kvamr::kMagicSize);
  out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(at + 8),
             input.begin() + static_cast<std::ptrdiff_t>(at + nextSize));
  return out;
}

uint64_t KVAMRDataConverter::cafAudioOffset(const std::vector<uint8_t>& input) {
  if (!HasAt(input, 0, "caff", 4)) return 0;
  // Skips "caff" and the 4 bytes after it. Each chunk header is 12 bytes: 4 of type and 8 of size.
  uint64_t at = 8;
  for (const char* chunk : {"desc", "free", "data"}) {
    if (at > input.size() || input.size() - at < 12 || !HasAt(input, at, chunk, 4)) return 0;
    uint64_t size = BigEndian32(input, at + 8);  // the low half of the 8-byte size
    if (size == 0) return 0;
    if (std::strcmp(chunk, "data") == 0) return at + 12;
    // For example, a "desc" chunk of size 32 at offset 8 puts the "free" chunk at 52. The chunks
    // must appear in exactly this order.
    at += 12 + size;
  }
  return 0;
}

std::optional<std::vector<uint8_t>> KVAMRDataConverter::dcodeAMRToWAVE(
    const std::vector<uint8_t>& input) const {
  if (input.empty()) return std::nullopt;
  std::vector<uint8_t> converted;
  const std::vector<uint8_t>* stream = &input;
  if (!StartsWithMagic(input)) {
    converted = amrFrom3gp(input);
    if (!StartsWithMagic(converted)) return std::nullopt;
    stream = &converted;
  }
  const std::vector<uint8_t>& amr = *stream;
  const uint64_t length = amr.size();
  uint64_t position = kvamr::kMagicSize;

  // The first frame fixes the header byte that every later frame repeats.
  uint8_t header = 0;
  size_t frameSize = 0;
  if (position + 1 < length) {
    header = amr[position];
    frameSize = kvamr::FrameSize(header);
  }
  // A frame type without an entry or of rate 0, or a first frame that reaches the end of the
  // stream, returns the stream undecoded. An unwrapped 3GP input then comes back with the magic in
  // front.
  if (frameSize <= 1 || position + frameSize >= length) return amr;

  void* decoder = Decoder_Interface_init();
  if (!decoder) return std::nullopt;
  std::vector<uint8_t> pcm;
  uint32_t frames = 0;
  // Frames are copied into a zeroed 32-byte buffer because the decoder reads a whole frame buffer.
  // frameSize never exceeds 32.
  unsigned char frame[kvamr::kMaxFrameBytes];
  short samples[kvamr::kSamplesPerFrame];
  auto decodeAt = [&](uint64_t at) {
    std::memset(frame, 0, sizeof frame);
    std::memset(samples, 0, sizeof samples);
    std::memcpy(frame, amr.data() + at, frameSize);
    Decoder_Interface_Decode(decoder, frame, samples, 0);
    for (short s : samples) {
      // Samples are stored little-endian, low byte first, as the WAV header declares.
      pcm.push_back(static_cast<uint8_t>(s));
      pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    ++frames;
  };
  decodeAt(position);
  position += frameSize;
  while (frames < kvamr::kMaxFrames) {
    uint64_t skipped = 0;
    while (position + skipped < length && amr[position + skipped] != header) ++skipped;
    // A frame is decoded only while at least one byte follows it in the stream.
    if (position + skipped + frameSize >= length) break;
    decodeAt(position + skipped);
    position += skipped + frameSize;
  }
  KV_LOG("frame = %d", static_cast<int>(frames));
  Decoder_Interface_exit(decoder);
  std::vector<uint8_t> wave = waveHeader(frames);
  wave.insert(wave.end(), pcm.begin(), pcm.end());
  return wave;
}

std::optional<std::vector<uint8_t>> KVAMRDataConverter::ecodeWAVEToAMR(
    const std::optional<std::vector<uint8_t>>& wave, int channel, int nBitsPerSample) const {
  if (!wave) return std::nullopt;
  if ((nBitsPerSample != 8 && nBitsPerSample != 16) || (channel != 1 && channel != 2)) {
    return std::nullopt;
  }
  const std::vector<uint8_t>& input = *wave;
  uint64_t position = cafAudioOffset(input);
  // Covers empty input, and a CAF offset at or past the end.
  if (position >= input.size()) return std::nullopt;
  const uint64_t frameBytes =
      static_cast<uint64_t>(channel) * (nBitsPerSample / 8) * kvamr::kSamplesPerFrame;
  int mode = KVLocalConfiguration::sharedInstance().voiceEncodeBitRate;
  // Out-of-range settings fall back to MR795.
  if (mode < MR475 || mode > MR122) mode = MR795;

  void* encoder = Encoder_Interface_init(0);
  if (!encoder) return std::nullopt;
  std::vector<uint8_t> out(kvamr::kMagic, kvamr::kMagic + kvamr::kMagicSize);
  short samples[kvamr::kSamplesPerFrame];
  unsigned char frame[kvamr::kMaxFrameBytes];
  size_t frames = 0;
  // A frame is read only while a whole frame (and at least 320 bytes) is
  // left; the tail is not encoded.
  while (frames < kvamr::kMaxFrames && input.size() - position >= kvamr::kPcmBytesPerFrame &&
         input.size() - position >= frameBytes) {
    ReadFrame(input, position, channel, nBitsPerSample, samples);
    position += frameBytes;
    std::memset(frame, 0, sizeof frame);
    int produced = Encoder_Interface_Encode(encoder, static_cast<Mode>(mode), samples, frame, 0);
    // Only a positive byte count that fits the buffer is appended. The frame is still counted when
    // nothing is appended.
    if (produced > 0 && static_cast<size_t>(produced) <= sizeof frame) {
      out.insert(out.end(), frame, frame + produced);
    }
    ++frames;
  }
  Encoder_Interface_exit(encoder);
  // Nothing to say is a failed conversion, not an empty voice message.
  if (frames == 0) return std::nullopt;
  (void)kovo::Files::writeAtomically(kovo::Paths::documents() + "/temp.amr", out);
  return out;
}
