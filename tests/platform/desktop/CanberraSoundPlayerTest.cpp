/*
 * Builds CAF and WAV byte images by hand and checks caf_audio's conversion of integer linear PCM
 * to 16-bit little-endian WAV, including the reason it gives for refusing a file. CanberraTest
 * points the PulseAudio client at a socket that does not exist, turns off autospawn and sends
 * TMPDIR into a temporary home, so the player can never reach a server and its converted files
 * land where the test can find them. The player tests check that failing playback is logged once,
 * and that a CAF sound is converted into a private folder the player removes when it is destroyed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/desktop/CafAudio.h"
#include "platform/desktop/CanberraSoundPlayer.h"
#include "tests/platform/TempHome.h"
#include "tests/platform/Trace.h"

namespace kovo {
namespace {

// Most significant byte first, so 32 is written as 00 00 00 20.
void Be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// The high 32 bits are written before the low 32 bits.
void Be64(std::vector<uint8_t>& out, uint64_t v) {
  Be32(out, static_cast<uint32_t>(v >> 32));
  Be32(out, static_cast<uint32_t>(v));
}

// The defaults describe 8000 Hz mono 16-bit big-endian integer PCM. The tests use flags 1 for
// float samples and 2 for little-endian samples.
struct CafFormat {
  double rate = 8000;
  uint32_t format = 0x6c70636d;  // 'lpcm'
  uint32_t flags = 0;            // big-endian integers
  uint32_t channels = 1;
  uint32_t bits = 16;
};

// A CAF file: the description chunk (unless `withDescription` is false),
// then a data chunk of `samples` after its edit count. `dataSize` replaces
// the data chunk's declared size when given.
std::vector<uint8_t> Caf(const CafFormat& f, const std::vector<uint8_t>& samples,
                         bool withDescription = true, std::optional<int64_t> dataSize = {}) {
  // The file header: "caff", version 1, file flags 0.
  std::vector<uint8_t> caf = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
  if (withDescription) {
    caf.insert(caf.end(), {'d', 'e', 's', 'c'});
    // 32 bytes of description: an 8-byte rate and six 4-byte fields.
    Be64(caf, 32);
    // The rate is written as the raw bit pattern of the double, big-endian.
    uint64_t rateBits;
    std::memcpy(&rateBits, &f.rate, sizeof rateBits);
    Be64(caf, rateBits);
    Be32(caf, f.format);
    Be32(caf, f.flags);
    // For example, 24-bit stereo gives 2 × 3 = 6 bytes.
    Be32(caf, f.channels * (f.bits / 8));  // bytes a packet
    Be32(caf, 1);                          // frames a packet
    Be32(caf, f.channels);
    Be32(caf, f.bits);
  }
  caf.insert(caf.end(), {'d', 'a', 't', 'a'});
  // The default size counts the samples plus the 4-byte edit count. A dataSize of -1 marks a size
  // left open.
  Be64(caf, static_cast<uint64_t>(dataSize.value_or(static_cast<int64_t>(samples.size() + 4))));
  Be32(caf, 0);  // edit count
  caf.insert(caf.end(), samples.begin(), samples.end());
  return caf;
}

// A canonical 44-byte-header WAV of 16-bit samples.
std::vector<uint8_t> Wav(uint32_t rate, uint16_t channels, const std::vector<uint8_t>& data) {
  auto le16 = [](std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto le32 = [&](std::vector<uint8_t>& out, uint32_t v) {
    le16(out, static_cast<uint16_t>(v));
    le16(out, static_cast<uint16_t>(v >> 16));
  };
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  // The RIFF size covers everything after this field: 36 header bytes plus the data.
  le32(wav, static_cast<uint32_t>(36 + data.size()));
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // A 16-byte fmt chunk of format 1, integer PCM.
  le32(wav, 16);
  le16(wav, 1);
  le16(wav, channels);
  le32(wav, rate);
  // The byte rate is rate × channels × 2. For example, 44100 Hz stereo gives 176400.
  le32(wav, rate * channels * 2);
  le16(wav, static_cast<uint16_t>(channels * 2));
  le16(wav, 16);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  le32(wav, static_cast<uint32_t>(data.size()));
  wav.insert(wav.end(), data.begin(), data.end());
  return wav;
}

// Worked cases. 0x1234 big-endian becomes 34 12. The 24-bit little-endian frame 01 02 03 keeps its
// top bytes 02 03. The 8-bit 0x7f moves to the high byte as 00 7f. In three bytes of 16-bit mono,
// only 00 01 forms a whole frame, and it becomes 01 00.
TEST(CafAudioTest, LinearPcmBecomesSixteenBitWav) {
  struct Case {
    const char* name;
    CafFormat format;
    std::vector<uint8_t> samples;
    uint32_t rate;
    uint16_t channels;
    std::vector<uint8_t> expected;  // little-endian 16-bit samples
  } cases[] = {
      {"16-bit big-endian mono", {}, {0x12, 0x34, 0xff, 0xfe}, 8000, 1, {0x34, 0x12, 0xfe, 0xff}},
      {"24-bit little-endian stereo keeps the upper bits",
       {44100, 0x6c70636d, 2, 2, 24},
       {0x01, 0x02, 0x03, 0xaa, 0xbb, 0xcc},
       44100,
       2,
       {0x02, 0x03, 0xbb, 0xcc}},
      {"8-bit is widened", {22050, 0x6c70636d, 0, 1, 8}, {0x7f, 0x80}, 22050, 1, {0, 0x7f, 0, 0x80}},
      {"a half frame at the end is dropped", {}, {0x00, 0x01, 0x02}, 8000, 1, {0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> caf = Caf(c.format, c.samples);
    // The quick check has to accept every file the conversion accepts.
    ASSERT_TRUE(caf_audio::looksLikeCaf(caf));
    std::string why;
    std::optional<std::vector<uint8_t>> wav = caf_audio::wavFromCaf(caf, &why);
    ASSERT_TRUE(wav) << why;
    EXPECT_EQ(*wav, Wav(c.rate, c.channels, c.expected));
  }
}

TEST(CafAudioTest, DamagedOrUnplayableFilesAreRefusedWithTheReason) {
  const std::vector<uint8_t> two = {0, 1, 0, 2};
  CafFormat floats;
  floats.flags = 1;
  CafFormat aac;
  aac.format = 0x61616320;  // 'aac '
  CafFormat manyChannels;
  manyChannels.channels = 9;
  CafFormat badRate;
  badRate.rate = 0;
  std::vector<uint8_t> cutHeader = Caf({}, two);
  // 8 bytes of file header, 12 of description chunk header and 32 of description body, then only 6
  // of the 12-byte data chunk header.
  cutHeader.resize(8 + 12 + 32 + 6);  // inside the data chunk's header
  std::vector<uint8_t> noData = Caf({}, two);
  // Ends exactly where the data chunk would start.
  noData.resize(8 + 12 + 32);
  // A size of -2 is refused like an oversized chunk. Only -1 means open-ended. Nine channels get
  // 18 bytes so the data is one whole frame.
  struct Case {
    const char* name;
    std::vector<uint8_t> caf;
    const char* why;
  } cases[] = {
      {"not CAF", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not a CAF file"},
      {"data chunk larger than the file", Caf({}, two, true, 1000), "chunk larger than the file"},
      {"negative size", Caf({}, two, true, -2), "chunk larger than the file"},
      {"cut-off chunk header", cutHeader, "cut-off chunk header"},
      {"no description", Caf({}, two, false), "no description chunk"},
      {"no data", noData, "no data chunk"},
      {"float samples", Caf(floats, two), "not integer linear PCM"},
      {"compressed", Caf(aac, two), "not integer linear PCM"},
      {"nine channels", Caf(manyChannels, std::vector<uint8_t>(18)), "unusable channel count"},
      {"rate zero", Caf(badRate, two), "unusable sample rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(caf_audio::wavFromCaf(c.caf, &why));
    EXPECT_EQ(why, c.why);
  }
  // A data chunk whose size is left open runs to the end of the file.
  std::string why;
  // With an open size the data runs to the end of the file: the big-endian samples 00 01 and 00 02
  // become 01 00 02 00.
  std::optional<std::vector<uint8_t>> wav = caf_audio::wavFromCaf(Caf({}, two, true, -1), &why);
  ASSERT_TRUE(wav) << why;
  EXPECT_EQ(*wav, Wav(8000, 1, {1, 0, 2, 0}));
}

// The player where no sound server can be reached: the sound library's
// PulseAudio client finds no server and may start none, and the machine has
// no sound card for its ALSA driver.
class CanberraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Autospawn is switched off, so the client cannot start a server of its own.
    const std::string config = home_.path() + "/pulse-client.conf";
    ASSERT_TRUE(Files::writeAtomically(config, {'a', 'u', 't', 'o', 's', 'p', 'a', 'w', 'n', ' ', '=',
                                                ' ', 'n', 'o', '\n'}));
    setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
    // The server address names a socket that is never created.
    setenv("PULSE_SERVER", ("unix:" + home_.path() + "/no-pulse-server").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", home_.path().c_str(), 1);
    // TMPDIR points into the home, so soundFolders() can find the player's converted files.
    setenv("TMPDIR", home_.path().c_str(), 1);
    // Keeps only the player's "sound: " lines, so each test can count them exactly.
    SetLogSinkForTesting([this](std::string_view line) {
      if (line.rfind("sound: ", 0) == 0) log_.add(std::string(line));
    });
  }
  void TearDown() override {
    SetLogSinkForTesting(nullptr);
    // The variables are removed so later tests in the same process get the real environment back.
    unsetenv("PULSE_CLIENTCONFIG");
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    unsetenv("TMPDIR");
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = home_.path() + "/" + name;
    EXPECT_TRUE(Files::writeAtomically(path, bytes));
    return path;
  }
  // The folders of converted sounds under TMPDIR.
  std::vector<std::string> soundFolders() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
      if (entry.path().filename().string().rfind("kovo-sounds-", 0) == 0) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  TempHome home_;
  Trace log_;
};

// Both drivers are tried. Two plays and a flush must give exactly one log line.
TEST_F(CanberraTest, WithoutASoundServerPlayingSaysSoOnce) {
  const std::vector<uint8_t> beep = {0x00, 0x10, 0x00, 0xf0, 0x00, 0x10};
  for (const char* driver : {"", "pulse"}) {
    SCOPED_TRACE(std::string("driver '") + driver + "'");
    CanberraSoundPlayer player({driver, "kovo test"});
    const SoundPlayer::SoundId sound = player.soundForFile(write("beep.wav", Wav(8000, 1, beep)));
    ASSERT_NE(sound, SoundPlayer::kNoSound);
    player.play(sound);
    player.play(sound);
    player.flush();
    std::vector<std::string> lines = log_.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("sound: no sound server (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("); alert sounds are not played"), std::string::npos) << lines[0];
  }
}

TEST_F(CanberraTest, TheKitsCafSoundIsConvertedIntoAPrivateFolderRemovedAfterwards) {
  {
    CanberraSoundPlayer player({"pulse", ""});
    const std::string caf = write("sms-received.caf", Caf({}, {0x12, 0x34}));
    const SoundPlayer::SoundId sound = player.soundForFile(caf);
    ASSERT_NE(sound, SoundPlayer::kNoSound);
    // Asking for the same path again returns the id already given.
    EXPECT_EQ(player.soundForFile(caf), sound);
    std::vector<std::string> folders = soundFolders();
    ASSERT_EQ(folders.size(), 1u);
    // owner_all alone means the folder is readable only by its owner.
    EXPECT_EQ(std::filesystem::status(folders[0]).permissions(), std::filesystem::perms::owner_all);
    // The converted file is named after the sound id. Its content is the big-endian sample 12 34
    // turned little-endian.
    EXPECT_EQ(Files::read(folders[0] + "/" + std::to_string(sound) + ".wav", 1 << 20),
              Wav(8000, 1, {0x34, 0x12}));

    // What cannot be played is no sound, with the reason.
    EXPECT_EQ(player.soundForFile(write("text.caf", {'h', 'e', 'l', 'l', 'o'})),
              SoundPlayer::kNoSound);
    CafFormat floats;
    floats.flags = 1;
    EXPECT_EQ(player.soundForFile(write("float.caf", Caf(floats, {0, 0, 0, 0}))),
              SoundPlayer::kNoSound);
    EXPECT_EQ(player.soundForFile(home_.path() + "/missing.caf"), SoundPlayer::kNoSound);
    EXPECT_EQ(log_.take(), (std::vector<std::string>{
                               "sound: " + home_.path() + "/text.caf is not a WAV, Ogg Vorbis or CAF sound",
                               "sound: " + home_.path() + "/float.caf cannot be played: not integer linear PCM",
                               "sound: " + home_.path() + "/missing.caf cannot be read",
                           }));
  }
  // Destroying the player at the end of the scope removes its folder.
  EXPECT_TRUE(soundFolders().empty());
}

}  // namespace
}  // namespace kovo
