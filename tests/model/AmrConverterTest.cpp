/*
 * Checks that the shared AMR converter turns PCM, WAV and CAF input into an AMR stream, and turns
 * AMR or 3GP-wrapped AMR back into WAV. It also checks that voice-message content carries that
 * audio through JSON and the keyed archive. The helpers build inputs byte by byte: tone samples,
 * little-endian PCM, AMR streams made of the magic plus hand-made frames, and CAF chunks and 3GP
 * boxes with big-endian sizes. Each test runs under a temporary home and resets the local
 * configuration before and after, so settings written in one test never reach another. Expected
 * sizes are worked out from 320-byte (160-sample) frames and a 48-byte WAV header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "KovoIMLib/KVMessage/KVVoiceMessage.h"
#include "KovoIMLib/Utilities/KVAMRDataConverter.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVLocalConfiguration.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/platform/TempHome.h"

using kovo::Json;
using kovo::test::Bytes;
using kovo::test::Parsed;
using Buffer = std::vector<uint8_t>;

namespace {

// Every conversion in these tests goes through this one shared instance, which is returned by
// reference.
const KVAMRDataConverter& Converter() { return KVAMRDataConverter::sharedAMRDataConverter(); }

// `count` samples of a 440 Hz tone at 8000 Hz.
std::vector<int16_t> Tone(size_t count, double amplitude = 8000) {
  // Sample i is amplitude·sin(2π·440·i/8000), so sample 0 is 0 and the default amplitude of 8000
  // stays well inside the int16 range.
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * i / 8000.0));
  }
  return samples;
}

// Writes each sample low byte first, so -2 (bits 0xFFFE) becomes FE FF; the encoder's 16-bit input
// is expected in this order.
Buffer Pcm(const std::vector<int16_t>& samples) {
  Buffer bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

// Reads little-endian sample pairs starting at `offset`; a trailing odd byte is dropped, and the
// int16 cast restores the sign of the high byte.
std::vector<int16_t> Samples(const Buffer& wav, size_t offset) {
  std::vector<int16_t> out;
  for (size_t i = offset; i + 1 < wav.size(); i += 2) {
    out.push_back(static_cast<int16_t>(wav[i] | (wav[i + 1] << 8)));
  }
  return out;
}

// The top byte is widened to uint32 before the 24-bit shift, so a byte of 0x80 or more cannot
// shift into the sign bit of an int.
uint32_t LE32(const Buffer& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// Frames are appended directly after the six-byte magic, with no gaps, so any bytes placed between
// frames must be passed in as frames of their own.
Buffer AmrStream(std::initializer_list<Buffer> frames) {
  Buffer out = Bytes("#!AMR\n");
  for (const Buffer& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// `size` counts the header byte: Frame(0x04, 13) is header 0x04 (frame type 0, quality bit)
// followed by 12 fill bytes, which is one full mode-0 frame.
Buffer Frame(uint8_t header, size_t size, uint8_t fill = 0x55) {
  Buffer frame(size, fill);
  frame[0] = header;
  return frame;
}

// Most significant byte first: 24 becomes 00 00 00 18.
void PutBE32(Buffer& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A CAF file: header, then the three chunks with the given types.
Buffer Caf(const Buffer& audio, const char* first = "desc", const char* second = "free",
           const char* third = "data", uint32_t descSize = 32) {
  // With the defaults, the audio starts at 8 (file header) + 12 + 32 (desc) + 12 + 4 (free) + 12
  // (data header) = 80. A descSize of 0xFFFFFFFF writes an empty body but keeps the claimed size.
  Buffer b = Bytes("caff");
  b.insert(b.end(), {0, 1, 0, 0});
  // Each chunk is a four-character type, a 64-bit big-endian size whose high half is always zero
  // here, and the body. The lambda appends to `b` by reference.
  auto chunk = [&](const char* type, uint32_t size, const Buffer& body) {
    b.insert(b.end(), type, type + 4);
    PutBE32(b, 0);  // high half of the size
    PutBE32(b, size);
    b.insert(b.end(), body.begin(), body.end());
  };
  // The data chunk is always written last, so its body runs to the very end of the buffer.
  chunk(first, descSize, Buffer(descSize == 0xFFFFFFFF ? 0 : descSize, 1));
  chunk(second, 4, Buffer(4, 2));
  chunk(third, static_cast<uint32_t>(audio.size()), audio);
  return b;
}

// A 3GP file: an "ftyp" box, then one box whose payload is `payload`.
Buffer ThreeGp(const Buffer& payload, uint32_t ftypSize = 24, uint32_t nextSize = 0) {
  // The ftyp box is 24 bytes: the size, "ftyp", and four words. `ftypSize` only changes the size
  // that is claimed, never the body. A `nextSize` of 0 makes the mdat box claim exactly its
  // payload plus its 8-byte header.
  Buffer b;
  PutBE32(b, ftypSize);
  for (const char* word : {"ftyp", "3gp4", "\0\0\0\0", "isom", "3gp4"}) b.insert(b.end(), word, word + 4);
  PutBE32(b, nextSize ? nextSize : static_cast<uint32_t>(payload.size() + 8));
  b.insert(b.end(), {'m', 'd', 'a', 't'});
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

class AmrTest : public ::testing::Test {
 protected:
  void SetUp() override { KVLocalConfiguration::resetForTesting(); }
  void TearDown() override { KVLocalConfiguration::resetForTesting(); }
  // The temporary home is where the converter writes Documents/temp.amr and where tests place
  // Bundle/KVConfig.plist.
  kovo::TempHome home;
};

TEST_F(AmrTest, ToneSurvivesTheRoundTrip) {
  // A header for 50 frames announces 50 × 320 = 16000 data bytes, which matches the 8000-sample
  // tone appended below.
  Buffer wav = KVAMRDataConverter::waveHeader(50);
  Buffer pcm = Pcm(Tone(8000));
  wav.insert(wav.end(), pcm.begin(), pcm.end());

  // The arguments after the buffer are the channel count (1) and the bits per sample (16).
  std::optional<Buffer> amr = Converter().ecodeWAVEToAMR(wav, 1, 16);
  ASSERT_TRUE(amr);
  // The header is taken as samples too: (48 + 16000) / 320 = 50 frames of
  // mode 5 (21 bytes each).
  ASSERT_EQ(amr->size(), 6 + 50 * 21u);
  EXPECT_EQ(0, std::memcmp(amr->data(), "#!AMR\n", 6));
  EXPECT_EQ((*amr)[6], 0x2C);  // frame type 5, quality bit
  // Besides returning the stream, the encoder writes the same bytes to temp.amr under the home's
  // Documents folder.
  EXPECT_EQ(*kovo::Files::read(home.path() + "/Documents/temp.amr"), *amr);

  std::optional<Buffer> back = Converter().dcodeAMRToWAVE(*amr);
  ASSERT_TRUE(back);
  // Every frame but the last is taken (the last ends at the final byte).
  ASSERT_EQ(back->size(), 48 + 49 * 320u);
  // The data-size field at offset 44 counts only the PCM bytes that follow the 48-byte header.
  EXPECT_EQ(LE32(*back, 44), 49 * 320u);

  // The decoded tone matches the input after the header's 24 samples and the
  // codec's delay: find the best lag and compare.
  std::vector<int16_t> in = Tone(8000), out = Samples(*back, 48);
  double best = -1;
  for (int lag = 0; lag < 200; ++lag) {
    double dot = 0, a = 0, b = 0;
    // The window starts 400 samples in and stops at 7000, or earlier if the shifted index would
    // pass the 49 × 160 = 7840 decoded samples.
    for (size_t i = 400; i + lag < out.size() && i < 7000; ++i) {
      int64_t x = in[i], y = out[i + lag];
      dot += static_cast<double>(x) * y;
      a += static_cast<double>(x) * x;
      b += static_cast<double>(y) * y;
    }
    // The a > 0 && b > 0 guard skips a silent window, so the normalization never divides by zero.
    if (a > 0 && b > 0) best = std::max(best, dot / std::sqrt(a * b));
  }
  EXPECT_GT(best, 0.9);
  // Compares the RMS level of the two signals without shifting them; a ratio within 0.3 of 1 shows
  // the gain was kept.
  double energyIn = 0, energyOut = 0;
  for (size_t i = 1000; i < 7000; ++i) {
    energyIn += static_cast<double>(in[i]) * in[i];
    energyOut += static_cast<double>(out[i]) * out[i];
  }
  EXPECT_NEAR(std::sqrt(energyOut / energyIn), 1.0, 0.3);
}

TEST_F(AmrTest, WaveHeaderIsByteExact) {
  const uint8_t expected[48] = {
      'R', 'I', 'F', 'F', 0xA8, 0x3E, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      20,  0,   0,   0,   1,    0,    1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
      2,   0,   16,  0,   0,    0,    0, 0, 'd', 'a', 't', 'a', 0x80, 0x3E, 0, 0};
  // The two fields the test reads pin the sizes: 16040 = 50 × 320 + 40 at offset 4, and 16000 = 50
  // × 320 at offset 44.
  Buffer header = KVAMRDataConverter::waveHeader(50);
  EXPECT_EQ(header, Buffer(expected, expected + 48));
  EXPECT_EQ(LE32(header, 4), 16040u);
  EXPECT_EQ(LE32(header, 44), 16000u);
}

TEST_F(AmrTest, FrameWalk) {
  // Three 13-byte mode-0 frames decode to only 640 bytes (2 frames), because the last frame ends
  // at the final byte and is not taken.
  Buffer three = AmrStream({Frame(0x04, 13), Frame(0x04, 13), Frame(0x04, 13)});
  struct Case {
    const char* name;
    Buffer input;
    std::optional<size_t> wavSize;  // none: answered unchanged
    // Set when the converter must answer nothing. Otherwise a missing wavSize means the input
    // comes back byte for byte.
    bool null = false;
  } cases[] = {
      {"three frames, last one ends at the end", three, 48 + 640},
      {"bytes between frames are passed over",
       AmrStream({Frame(0x04, 13), Buffer{0x99, 0x98}, Frame(0x04, 13), Frame(0x04, 13)}), 48 + 640},
      {"frame type 8 first", AmrStream({Frame(0x44, 13), Frame(0x04, 13)}), std::nullopt},
      {"frame type 15 first", AmrStream({Frame(0x7C, 40), Frame(0x04, 13)}), std::nullopt},
      {"frame type 12 first", AmrStream({Frame(0x64, 40), Frame(0x04, 13)}), std::nullopt},
      {"magic only", AmrStream({}), std::nullopt},
      {"one byte after the magic", AmrStream({Buffer{0x04}}), std::nullopt},
      {"first frame truncated", AmrStream({Frame(0x3C, 20)}), std::nullopt},
      {"empty", {}, std::nullopt, true},
      {"not amr, short", Bytes("RIFF1234WAVE"), std::nullopt, true},
  };
  // Each case takes one of three paths: no result, the input unchanged, or a WAV whose size and
  // data field both match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Buffer> out = Converter().dcodeAMRToWAVE(c.input);
    if (c.null) {
      EXPECT_FALSE(out);
    } else if (!c.wavSize) {
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, c.input);
    } else {
      ASSERT_TRUE(out);
      EXPECT_EQ(out->size(), *c.wavSize);
      // Since every WAV here has the 48-byte header, the data field must equal the total size
      // minus 48.
      EXPECT_EQ(LE32(*out, 44), *c.wavSize - 48);
    }
  }
}

TEST_F(AmrTest, ThreeGpContainers) {
  Buffer frames;
  for (int i = 0; i < 4; ++i) {
    Buffer f = Frame(0x04, 13);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  // The same four frames are decoded once as a bare AMR stream and once wrapped in a 3GP file;
  // both must give identical WAV bytes.
  std::optional<Buffer> fromAmr = Converter().dcodeAMRToWAVE(AmrStream({frames}));
  std::optional<Buffer> from3gp = Converter().dcodeAMRToWAVE(ThreeGp(frames));
  ASSERT_TRUE(fromAmr && from3gp);
  EXPECT_EQ(*from3gp, *fromAmr);
  // Pulling the AMR out of the 3GP gives the mdat payload with the AMR magic in front.
  EXPECT_EQ(KVAMRDataConverter::amrFrom3gp(ThreeGp(frames)), AmrStream({frames}));

  // Boxes that claim more than the file holds are refused without reading
  // past it.
  for (const Buffer& hostile : {ThreeGp(frames, 0xFFFFFFF0), ThreeGp(frames, 24, 0xFFFFFFFF),
                                ThreeGp(frames, 24, 3), ThreeGp(frames, 24, 8 + 60)}) {
    EXPECT_FALSE(Converter().dcodeAMRToWAVE(hostile));
  }
  Buffer noFtyp = ThreeGp(frames);
  // Overwriting the type of the first box leaves no ftyp, and the file is refused.
  std::memcpy(&noFtyp[4], "moov", 4);
  EXPECT_FALSE(Converter().dcodeAMRToWAVE(noFtyp));
  // A truncated copy of a good file, at every length.
  Buffer good = ThreeGp(frames);
  // The results are ignored; only the reading of each prefix is under test.
  for (size_t n = 1; n < good.size(); ++n) (void)Converter().dcodeAMRToWAVE(Buffer(good.begin(), good.begin() + n));
}

TEST_F(AmrTest, CafHeaderIsSkippedOnlyInTheExpectedOrder) {
  // 480 samples are 960 bytes, which is three 320-byte frames.
  Buffer audio = Pcm(Tone(480));  // 3 frames
  Buffer caf = Caf(audio);
  uint64_t offset = KVAMRDataConverter::cafAudioOffset(caf);
  // For the default layout this is 80, the size of everything before the audio.
  EXPECT_EQ(offset, caf.size() - audio.size());
  std::optional<Buffer> fromCaf = Converter().ecodeWAVEToAMR(caf, 1, 16);
  std::optional<Buffer> fromRaw = Converter().ecodeWAVEToAMR(audio, 1, 16);
  ASSERT_TRUE(fromCaf && fromRaw);
  // Once the CAF header is skipped, the encoder sees exactly the raw PCM.
  EXPECT_EQ(*fromCaf, *fromRaw);

  // The offset is found only when desc comes before free. A zero desc size, a desc size past the
  // end, or a file too short to be CAF all give 0.
  EXPECT_EQ(KVAMRDataConverter::cafAudioOffset(Caf(audio, "free", "desc")), 0u);
  EXPECT_EQ(KVAMRDataConverter::cafAudioOffset(Caf(audio, "desc", "free", "data", 0)), 0u);
  EXPECT_EQ(KVAMRDataConverter::cafAudioOffset(Caf(audio, "desc", "free", "data", 0xFFFFFFFF)), 0u);
  EXPECT_EQ(KVAMRDataConverter::cafAudioOffset(Bytes("caf")), 0u);
  for (size_t n = 0; n < 60; ++n) {
    // For every prefix of up to 59 bytes, the offset found never goes past the bytes that exist.
    EXPECT_LE(KVAMRDataConverter::cafAudioOffset(Buffer(caf.begin(), caf.begin() + n)), n);
  }
  // A CAF whose data chunk starts at the very end has nothing to encode.
  Buffer empty = Caf({});
  EXPECT_FALSE(Converter().ecodeWAVEToAMR(empty, 1, 16));
}

TEST_F(AmrTest, EncoderFrameCountsAndLayouts) {
  std::optional<Buffer> thousand = Converter().ecodeWAVEToAMR(Buffer(1000, 0), 1, 16);
  ASSERT_TRUE(thousand);
  // 1000 bytes hold three full 320-byte frames (960 bytes); the remaining 40 are dropped.
  EXPECT_EQ(thousand->size(), 6 + 3 * 21u);  // 960 bytes used, 40 left

  // Too short for one frame: a failed conversion, not an empty stream.
  EXPECT_FALSE(Converter().ecodeWAVEToAMR(Buffer(319, 0), 1, 16));
  EXPECT_FALSE(Converter().ecodeWAVEToAMR(std::nullopt, 1, 16));
  // 24-bit samples and three channels are both refused.
  EXPECT_FALSE(Converter().ecodeWAVEToAMR(Buffer(3200, 0), 1, 24));
  EXPECT_FALSE(Converter().ecodeWAVEToAMR(Buffer(3200, 0), 3, 16));

  // Stereo with equal channels encodes like mono.
  std::vector<int16_t> tone = Tone(800), doubled;
  for (int16_t s : tone) doubled.insert(doubled.end(), {s, s});
  // The stereo input interleaves each sample twice, so dropping to one channel gives the same 800
  // samples as the mono input.
  EXPECT_EQ(Converter().ecodeWAVEToAMR(Pcm(doubled), 2, 16), Converter().ecodeWAVEToAMR(Pcm(tone), 1, 16));
  // 8-bit samples are scaled by 128; a frame is read only while 320 bytes
  // remain, so 960 bytes give 5 frames (800 samples).
  Buffer eight(960);
  std::vector<int16_t> scaled(800);
  for (size_t i = 0; i < eight.size(); ++i) {
    // i × 7 wraps modulo 256. Frames start at offsets 0, 160, 320, 480 and 640; a frame at 800
    // would need 320 bytes but only 160 remain.
    eight[i] = static_cast<uint8_t>(i * 7);
    // Only the first 800 bytes are used, each multiplied by 128 with no offset taken away; 255 ×
    // 128 = 32640 still fits in int16.
    if (i < scaled.size()) scaled[i] = static_cast<int16_t>(eight[i] * 128);
  }
  EXPECT_EQ(Converter().ecodeWAVEToAMR(eight, 1, 8), Converter().ecodeWAVEToAMR(Pcm(scaled), 1, 16));
}

TEST_F(AmrTest, EncoderModeFollowsTheSettings) {
  ASSERT_TRUE(kovo::PropertyList::writeFile(home.path() + "/Bundle/KVConfig.plist",
                                            {{"Voice", {{"AudioEncodingBitRate", 12200}}}}));
  // The reset comes after the plist is written, so the configuration is read again and picks up
  // the 12200 bit rate.
  KVLocalConfiguration::resetForTesting();
  std::optional<Buffer> amr = Converter().ecodeWAVEToAMR(Buffer(640, 0), 1, 16);
  ASSERT_TRUE(amr);
  // 640 bytes give two frames of 32 bytes each. The header (7 << 3) | 4 is 0x3C, frame type 7 with
  // the quality bit set.
  EXPECT_EQ(amr->size(), 6 + 2 * 32u);  // mode 7
  EXPECT_EQ((*amr)[6], (7 << 3) | 4);
}

TEST_F(AmrTest, HostileStreamsNeverReadPastTheEnd) {
  // A fixed seed makes the 300 random streams the same on every run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    Buffer input = Bytes("#!AMR\n");
    size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i) input.push_back(static_cast<uint8_t>(random()));
    std::optional<Buffer> out = Converter().dcodeAMRToWAVE(input);
    // Input that starts with the AMR magic always gets a result, even when the frames are garbage.
    ASSERT_TRUE(out);
    if (out->size() >= 48 && std::memcmp(out->data(), "RIFF", 4) == 0) {
      // Any RIFF output must be exactly the header plus the data size it announces.
      EXPECT_EQ(out->size(), 48 + LE32(*out, 44));
    }
  }
}

TEST_F(AmrTest, VoiceMessageConvertsBothWays) {
  EXPECT_EQ(KVVoiceMessage::getObjectName(), "KV:VcMsg");
  EXPECT_EQ(KVVoiceMessage::persistentFlag(), 3u);
  // 1600 samples are 3200 bytes, or 10 frames; the second argument becomes the "duration".
  auto sent = KVVoiceMessage::messageWithAudio(Pcm(Tone(1600)), 2);
  sent->extra = "e";
  Json form = Parsed(sent->encode());
  EXPECT_EQ(form["duration"], 2);
  EXPECT_EQ(form["extra"], "e");
  std::optional<Buffer> amr = KVUtilities::dataWithBase64EncodedString(form["content"].get<std::string>());
  ASSERT_TRUE(amr);
  // "content" holds the base64 text of the AMR stream: 6 bytes of magic plus 10 × 21 bytes.
  EXPECT_EQ(amr->size(), 6 + 10 * 21u);

  KVVoiceMessage received;
  received.decodeWithData(sent->encode());
  EXPECT_EQ(received.duration, 2);
  // After decoding, the message holds the base64 AMR as it arrived, until the WAV is first asked
  // for.
  ASSERT_TRUE(received.amrBase64Content);
  const std::optional<Buffer>& wav = received.wavAudioData();
  ASSERT_TRUE(wav);
  EXPECT_EQ(0, std::memcmp(wav->data(), "RIFF", 4));
  // Decoding drops the last of the 10 frames, because it ends at the final byte, so 9 frames of
  // 320 bytes remain.
  EXPECT_EQ(wav->size(), 48 + 9 * 320u);
  // Asking for the WAV clears the base64 content that was pending.
  EXPECT_FALSE(received.amrBase64Content);

  KVVoiceMessage noDuration;
  noDuration.decodeWithData(Bytes(R"({"content":"IyFBTVIK"})"));
  // With no "duration" key, the duration stays 0.
  EXPECT_EQ(noDuration.duration, 0);

  KVVoiceMessage bad;
  bad.decodeWithData(Bytes(R"({"content":"***","duration":"3"})"));
  EXPECT_EQ(bad.duration, 0);  // a text is not a number here
  EXPECT_FALSE(bad.wavAudioData());
  // Content that is not base64 gives no WAV, and the pending content is cleared anyway.
  EXPECT_FALSE(bad.amrBase64Content);

  auto silent = KVVoiceMessage::messageWithAudio(Buffer(100, 0), 1);
  // 100 bytes are too short for a frame, so the message has no audio and encodes as an empty
  // object.
  EXPECT_EQ(Parsed(silent->encode()), Json::object());
}

TEST_F(AmrTest, VoiceArchiveDecodesPendingAudioFirst) {
  auto sent = KVVoiceMessage::messageWithAudio(Pcm(Tone(1600)), 2);
  KVVoiceMessage received;
  received.decodeWithData(sent->encode());
  received.extra = "x";
  auto back = KVKeyedUnarchiver::unarchiveObjectWithData<KVVoiceMessage>(
      *KVKeyedArchiver::archivedDataWithRootObject(received));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->duration, 2);
  EXPECT_EQ(back->extra, "x");
  ASSERT_TRUE(back->wavAudioData());
  // The unarchived copy gives the same 9-frame WAV as the message that was received directly.
  EXPECT_EQ(back->wavAudioData()->size(), 48 + 9 * 320u);
}

}  // namespace
