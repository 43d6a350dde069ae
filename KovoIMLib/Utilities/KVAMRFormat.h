#pragma once

#include <cstddef>
#include <cstdint>

// Wire constants of the voice formats: AMR narrow-band in the storage
// format ("#!AMR\n", 20 ms frames of 160 samples) and the 8000 Hz, 16-bit,
// mono WAV that the decoder writes.
namespace kvamr {

constexpr char kMagic[] = "#!AMR\n";
constexpr size_t kMagicSize = 6;
constexpr int kSamplesPerFrame = 160;
constexpr size_t kPcmBytesPerFrame = kSamplesPerFrame * 2;  // 320
constexpr size_t kMaxFrameBytes = 32;                      // header byte included
constexpr size_t kWavHeaderSize = 48;
constexpr int kSampleRate = 8000;

// Frame size in bytes, header included, of frame types 0 to 9 (the eight
// speech modes, then two of rate 0). Other types have no entry.
constexpr size_t kFrameSizes[10] = {13, 14, 16, 18, 20, 21, 27, 32, 1, 1};

// The frame type of a frame header byte: bits 3 to 6.
constexpr int FrameType(uint8_t header) { return (header >> 3) & 0x0F; }

// The frame size for a header byte; 0 for frame types without an entry.
constexpr size_t FrameSize(uint8_t header) {
  int type = FrameType(header);
  return type < 10 ? kFrameSizes[type] : 0;
}

// Most frames one conversion produces (one hour of speech), so that the
// output stays bounded whatever the input.
constexpr size_t kMaxFrames = 180000;

}  // namespace kvamr
