#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Converts voice between AMR narrow-band (storage format, "#!AMR\n") and
// 8000 Hz 16-bit mono WAV over opencore-amr. Stateless: each conversion
// makes and releases its own codec state, so any thread may convert. Every
// walk over the input checks its offsets against the input's length.
class KVAMRDataConverter {
 public:
  static KVAMRDataConverter& sharedAMRDataConverter();

  // WAV bytes (48-byte header, then samples) of an AMR stream, or of an AMR
  // stream wrapped in a 3GP container. None for empty input or input that
  // is neither; when the stream's first frame cannot be taken, the (AMR)
  // stream itself. Every frame after the first must carry the first one's
  // header byte; bytes between frames that differ are passed over.
  std::optional<std::vector<uint8_t>> dcodeAMRToWAVE(const std::vector<uint8_t>& amr) const;

  // AMR bytes of 8- or 16-bit, mono or stereo samples; a CAF file with the
  // chunks "desc", "free", "data" is read from its data, anything else from
  // its first byte. The encoder's mode comes from the local settings. None
  // for no input, an unsupported layout, or input too short to give one
  // frame. A copy of the result is written to "temp.amr" in the documents
  // folder.
  std::optional<std::vector<uint8_t>> ecodeWAVEToAMR(const std::optional<std::vector<uint8_t>>& wave,
                                                     int channel, int nBitsPerSample) const;

  // The 48-byte WAV header for `frames` decoded frames.
  static std::vector<uint8_t> waveHeader(uint32_t frames);
  // The offset of the first audio byte of a CAF file; 0 for anything else.
  static uint64_t cafAudioOffset(const std::vector<uint8_t>& input);
  // "#!AMR\n" and the payload of the box after "ftyp" of a 3GP file; the
  // input unchanged when it is not one that fits in its bytes.
  static std::vector<uint8_t> amrFrom3gp(const std::vector<uint8_t>& input);

 private:
  KVAMRDataConverter() = default;
};
