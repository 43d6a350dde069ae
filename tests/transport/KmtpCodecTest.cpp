// Frames the client builds, checked byte for byte against bytes written out
// by hand from the wire format, and the frame reader over every split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/transport/CircularBuffer.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/KmtpCodec.h"
#include "core/transport/KmtpPackage.h"
#include "core/transport/KmtpReader.h"
#include "core/transport/MD5.h"
#include "tests/support/KmtpTestServer.h"

namespace KovoCloud {
namespace {

using Bytes = std::vector<uint8_t>;
// Key that SetUp installs as the body scramble key, so every scrambled byte in these tests is
// predictable: body byte i is XORed with kTestKey[i % 8].
constexpr std::array<uint8_t, 8> kTestKey = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

// Fixture that swaps in the test scramble key for each test and puts the saved settings back
// afterwards, so other suites see the settings they started with.
class KmtpCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything changes, because TearDown restores exactly this copy.
    saved_ = GetCoreSettings();
    CoreSettings settings = saved_;
    settings.bodyScrambleKey = kTestKey;
    SetCoreSettingsForTesting(settings);
    SetDeviceInfoText("");
  }
  void TearDown() override { SetCoreSettingsForTesting(saved_); }

  // The test's own scramble: byte i XOR key[i % 8].
  static Bytes Xor(Bytes body) {
    for (size_t i = 0; i < body.size(); ++i) body[i] ^= kTestKey[i % 8];
    return body;
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
  // Copies GetLength() bytes from GetData(), so the whole frame is compared: header byte,
  // checksum, length bytes and scrambled body.
  static Bytes Of(const CKmtpPackage& p) { return Bytes(p.GetData(), p.GetData() + p.GetLength()); }
  // 8 signature bytes: characters 16..23 of the hex MD5 of the body without
  // its last 8 bytes (the 8 leading zero bytes included).
  static Bytes Signed(Bytes body) {
    // The size - 8 leaves the last 8 body bytes out of the digest. The 8 zero placeholders at the
    // front are still hashed, and then overwritten with hex characters 16..23.
    std::string hex = MD5(body.data(), body.size() - 8).HexDigest();
    for (int i = 0; i < 8; ++i) body[i] = static_cast<uint8_t>(hex[16 + i]);
    return body;
  }

  CoreSettings saved_;
};

TEST_F(KmtpCodecTest, FramesMatchHandWrittenBytes) {
  // CONNECT: "KCloud", version 3, flags E4, keep-alive 0A 00, client id,
  // will topic, version text, user name, password; 36 body bytes.
  Bytes connectBody = Cat({{0x00, 0x06}, Text("KCloud"), {0x03, 0xE4, 0x0A, 0x00},
                           {0x00, 0x01, 'd'}, {0x00, 0x01, 'w'}, {0x00, 0x0A}, Text("iOS--2.3.4"),
                           {0x00, 0x01, 'a'}, {0x00, 0x01, 't'}});
  // 2+6 for the name, 4 for version, flags and keep-alive, 3+3 for client id and will topic, 2+10
  // for the version text, and 3+3 for user and password give 36, which is the 0x24 length byte
  // below.
  ASSERT_EQ(connectBody.size(), 36u);
  // Without a will topic: flags still E4 (QoS 2 sets 0x04), no will strings.
  Bytes connectNoWill = Cat({{0x00, 0x06}, Text("KCloud"), {0x03, 0xE4, 0x0A, 0x00},
                             {0x00, 0x01, 'd'}, {0x00, 0x01, 'a'}, {0x00, 0x01, 't'}});
  // PUBLISH/QUERY: signature, topic, target id, message id, payload.
  Bytes publishBody = Signed(Cat({Bytes(8, 0), {0x00, 0x01, 't'}, {0x00, 0x01, 'u'},
                                  {0x00, 0x01}, Text("hi")}));
  // 8 signature bytes, 3 for topic "m", 2 for the empty target id and 2 for message id 2 give 15.
  // The PUBLISH body adds "u" and the two-byte payload "hi", giving 18.
  Bytes queryBody = Signed(Cat({Bytes(8, 0), {0x00, 0x01, 'm'}, {0x00, 0x00}, {0x00, 0x02}}));

  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  } cases[] = {
      {"CONNECT", Of(CKmtpConnect("w", "d", "a", "t", 2, true)),
       Cat({{0x14, 0x14 ^ 0x24, 0x24}, Xor(connectBody)})},
      {"CONNECT without will", Of(CKmtpConnect("", "d", "a", "t", 2, true)),
       Cat({{0x14, 0x14 ^ 0x15, 0x15}, Xor(connectNoWill)})},
      {"PUBLISH QoS 0",
       Of(CKmtpPublish(1, reinterpret_cast<const unsigned char*>("hi"), 2, "t", "u", 0, false, nullptr)),
       Cat({{0x30, 0x30 ^ 18, 18}, Xor(publishBody)})},
      {"PUBLISH QoS 1",
       Of(CKmtpPublish(1, reinterpret_cast<const unsigned char*>("hi"), 2, "t", "u", 1, true, nullptr)),
       Cat({{0x32, 0x32 ^ 18, 18}, Xor(publishBody)})},
      {"PUBLISH QoS 5 written as 0",
       Of(CKmtpPublish(1, reinterpret_cast<const unsigned char*>("hi"), 2, "t", "u", 5, false, nullptr)),
       Cat({{0x30, 0x30 ^ 18, 18}, Xor(publishBody)})},
      {"QUERY QoS 1, null target id", Of(CKmtpQuery(2, nullptr, 0, "m", nullptr, 1, false, nullptr)),
       Cat({{0x52, 0x52 ^ 15, 15}, Xor(queryBody)})},
      {"PUBACK to server", Of(CKmtpPublishAck(5, nullptr, 0)), {0x40, 0x42, 0x02, 0x00 ^ 0x10, 0x05 ^ 0x20}},
      {"QUERYCONFIRM", Of(CKmtpSimpleAck<KMTP_QUERYCONFIRM>(0x0102)), {0x70, 0x72, 0x02, 0x11, 0x22}},
      {"DISCONNECT code 2", Of(CKmtpSimpleAck<KMTP_DISCONNECT>(2)), {0xE0, 0xE2, 0x02, 0x10, 0x22}},
  };
  // Each expected frame is the header byte, then the header XORed with every length byte as
  // checksum, then the length, then the body scrambled from key index 0. For PUBACK with id 5 that
  // gives 0x40 ^ 0x02 = 0x42, and body 00 05 XORed with key bytes 0x10 and 0x20. QoS 1 shows up as
  // 0x02 in the header; QoS 5 is written as 0.
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST_F(KmtpCodecTest, ScrambleIsKeyByteIModEightAtEveryLengthAndOffset) {
  for (size_t length = 0; length <= 27; ++length) {
    for (size_t offset = 0; offset <= 9; ++offset) {
      Bytes body(length);
      for (size_t i = 0; i < length; ++i) body[i] = static_cast<uint8_t>(i * 37 + 5);
      Bytes expected = body;
      for (size_t i = 0; i < length; ++i) expected[i] ^= kTestKey[(offset + i) % 8];
      // The offset shifts the key index, so body byte i is XORed with key[(offset + i) % 8].
      // Lengths up to 27 and offsets up to 9 cover wrapping past the key's end.
      ScrambleBody(body.data(), body.size(), offset);
      EXPECT_EQ(body, expected) << "length " << length << " offset " << offset;
    }
  }
}

TEST_F(KmtpCodecTest, RemainingLengthAndChecksum) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  } cases[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {200, {0xC8, 0x01}},
               {16383, {0xFF, 0x7F}}, {16384, {0x80, 0x80, 0x01}}};
  for (const Case& c : cases) {
    uint8_t out[8];
    // Seven value bits per byte, low group first, with 0x80 marking that another byte follows. For
    // 200: 200 - 128 = 72, 72 | 0x80 = 0xC8, then 1.
    int n = EncodeRemainingLength(c.value, out);
    EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
  }
  uint8_t len200[] = {0xC8, 0x01};
  // The checksum is the header XORed with each length byte: 0x30 ^ 0xC8 ^ 0x01 = 0xF9.
  EXPECT_EQ(CalcChecksum(0x30, len200, 2), 0xF9);
}

TEST_F(KmtpCodecTest, SignatureLeavesTheLastEightBodyBytesOut) {
  const unsigned char a[] = "0123456789abcdefXXXXXXXX";
  const unsigned char b[] = "0123456789abcdefYYYYYYYY";
  // The two payloads differ only in their last 8 bytes, which are the body's last 8 bytes and so
  // fall outside the digest. The two signatures must therefore match.
  CKmtpPublish pa(1, a, 24, "t", "u", 0, false, nullptr);
  CKmtpPublish pb(1, b, 24, "t", "u", 0, false, nullptr);
  // header, checksum, one length byte, then the 8 signature bytes
  EXPECT_EQ(Bytes(pa.GetData() + 3, pa.GetData() + 11), Bytes(pb.GetData() + 3, pb.GetData() + 11));
  Bytes twice(pa.GetData() + 3, pa.GetData() + pa.GetLength());
  ScrambleBody(twice.data(), twice.size());
  // The scramble is a plain XOR, so applying it twice must give back the original bytes.
  ScrambleBody(twice.data(), twice.size());
  EXPECT_EQ(twice, Bytes(pa.GetData() + 3, pa.GetData() + pa.GetLength()));
}

// --- Frame reader -------------------------------------------------------------

struct Read {
  // Frames the reader finished, already descrambled.
  std::vector<ReceivedPackage> packages;
  // One entry per fed chunk after which the reader left a nonzero id.
  std::vector<uint16_t> partialIds;
};

// Feeds `chunks` one after the other and collects what the reader gives.
Read Feed(CircularBuffer& ring, const std::vector<Bytes>& chunks) {
  Read result;
  for (const Bytes& chunk : chunks) {
    EXPECT_TRUE(ring.Write(chunk.data(), chunk.size()));
    uint16_t id = 0;
    std::unique_ptr<ReceivedPackage> p;
    // Drains every complete frame the chunk made available before the next chunk is written. The
    // id is reset for each chunk, so a value left in it belongs to that chunk's read.
    while (ReadKmtpPackage(ring, p, id)) {
      p->Descramble();
      result.packages.push_back(std::move(*p));
    }
    if (id != 0) result.partialIds.push_back(id);
  }
  return result;
}

Bytes BodyOf(const ReceivedPackage& p) {
  // Only the first remainingLength bytes of body are compared.
  return Bytes(p.body.begin(), p.body.begin() + p.remainingLength);
}

TEST_F(KmtpCodecTest, ReaderTakesAFrameSplitAtEveryPosition) {
  Bytes body(300);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  Bytes frame = KovoTest::KmtpTestServer::Frame(KMTP_QUERYACK, 1, body);
  // A 300-byte body needs two length bytes, so the frame is 304 bytes. Every cut from 1 to 303 is
  // tried, which covers cuts inside the header, inside the length bytes and inside the body.
  for (size_t split = 1; split < frame.size(); ++split) {
    CircularBuffer ring(20480);
    Read r = Feed(ring, {Bytes(frame.begin(), frame.begin() + split), Bytes(frame.begin() + split, frame.end())});
    ASSERT_EQ(r.packages.size(), 1u) << split;
    EXPECT_EQ(r.packages[0].type, KMTP_QUERYACK);
    EXPECT_EQ(r.packages[0].qos, 1);
    EXPECT_EQ(BodyOf(r.packages[0]), body) << split;
    // A finished frame must leave no bytes behind in the ring.
    EXPECT_EQ(ring.GetLength(), 0u);
  }
}

TEST_F(KmtpCodecTest, ReaderTakesSeveralFramesInOneRead) {
  Bytes stream = KovoTest::KmtpTestServer::Frame(KMTP_PINGRESP, 0, {});
  Bytes ack = KovoTest::KmtpTestServer::Frame(KMTP_PUBACK, 0, {0, 1, 0, 0, 0, 9, 0, 0, 0, 7});
  stream.insert(stream.end(), ack.begin(), ack.end());
  stream.insert(stream.end(), ack.begin(), ack.end());
  CircularBuffer ring(20480);
  Read r = Feed(ring, {stream});
  ASSERT_EQ(r.packages.size(), 3u);
  EXPECT_EQ(r.packages[0].type, KMTP_PINGRESP);
  // A zero-length frame must still come out as its own package, without swallowing the frames
  // after it.
  EXPECT_TRUE(r.packages[0].body.empty());
  EXPECT_EQ(BodyOf(r.packages[2]), Bytes({0, 1, 0, 0, 0, 9, 0, 0, 0, 7}));
}

TEST_F(KmtpCodecTest, ReaderReportsTheIdOfAnAckStillArriving) {
  // 30000 needs three length bytes, and the 30005-byte frame is larger than the 20480-byte ring.
  // Every write in Feed must still succeed, so the reader has to take body bytes out of the ring
  // between reads.
  Bytes body(30000, 0xAB);
  body[0] = 0x12;
  body[1] = 0x34;
  Bytes frame = KovoTest::KmtpTestServer::Frame(KMTP_QUERYACK, 0, body);
  const size_t headerBytes = 5;  // header, checksum, three length bytes
  // The id is reported once, by the read that first holds both id bytes,
  // however many reads the rest of the body takes.
  for (size_t first : {size_t{7000}, headerBytes + 1}) {
    CircularBuffer ring(20480);
    std::vector<Bytes> chunks = {Bytes(frame.begin(), frame.begin() + first)};
    for (size_t at = first; at < frame.size(); at += 7000) {
      chunks.emplace_back(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 7000));
    }
    Read r = Feed(ring, chunks);
    ASSERT_EQ(r.packages.size(), 1u) << first;
    EXPECT_EQ(BodyOf(r.packages[0]), body) << first;
    EXPECT_EQ(r.partialIds, std::vector<uint16_t>({0x1234})) << first;
  }
}

TEST_F(KmtpCodecTest, ReaderDropsBadFrames) {
  Bytes good = KovoTest::KmtpTestServer::Frame(KMTP_PINGRESP, 0, {});
  struct Case {
    const char* name;
    Bytes bad;
  } cases[] = {
      {"bad checksum", {0x30, 0x00, 0x02, 0x01, 0x02}},
      {"zero length in two bytes", {0xD0, 0xD0 ^ 0x80, 0x80, 0x00}},
      {"five length bytes", {0x30, 0x30 ^ 0x81 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x01, 0x81, 0x80, 0x80, 0x80, 0x01}},
      {"body above the limit", {0x30, 0x30 ^ 0xFF ^ 0xFF ^ 0xFF ^ 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    CircularBuffer ring(20480);
    Bytes stream = c.bad;
    stream.insert(stream.end(), good.begin(), good.end());
    Read r = Feed(ring, {stream});
    EXPECT_TRUE(r.packages.empty()) << c.name;  // what followed in that read is lost too
    EXPECT_EQ(ring.GetLength(), 0u) << c.name;
    // After a bad frame the ring is emptied and the reader's state is reset, so a later good frame
    // is read normally.
    r = Feed(ring, {good});
    EXPECT_EQ(r.packages.size(), 1u) << c.name << ": reader starts afresh";
  }
}

TEST_F(KmtpCodecTest, BodyReaderRefusesToReadPastTheEnd) {
  const uint8_t body[] = {0x00, 0x05, 'a', 'b'};
  KmtpReader reader(body, sizeof body);
  // The string claims 5 bytes but only 2 follow, so nothing is returned and the reader is marked
  // failed.
  EXPECT_FALSE(reader.GetUtf8String().has_value());
  EXPECT_TRUE(reader.failed());
  KmtpReader empty(body, 1);
  // Only one byte is available, so the read returns 0 and sets failed.
  EXPECT_EQ(empty.ReadUint16(), 0);
  EXPECT_TRUE(empty.failed());
  const uint8_t zeroString[] = {0x00, 0x00, 0x00, 0x01};
  KmtpReader z(zeroString, sizeof zeroString);
  EXPECT_FALSE(z.GetUtf8String().has_value());  // length 0 reads as no text
  EXPECT_FALSE(z.failed());
  // The zero-length string still used its two length bytes, so the next read starts at 00 01.
  EXPECT_EQ(z.ReadUint16(), 1);
}

// --- Receive ring ----------------------------------------------------------------

TEST(CircularBufferTest, WriteIsAllOrNothingAndReadWraps) {
  CircularBuffer ring(20480);
  Bytes fill(20000, 1);
  ASSERT_TRUE(ring.Write(fill.data(), fill.size()));
  Bytes more(481, 2);
  // 20000 + 481 is one byte past the 20480 capacity, so nothing is written. 480 fills the ring
  // exactly.
  EXPECT_FALSE(ring.Write(more.data(), more.size()));
  EXPECT_TRUE(ring.Write(more.data(), 480));
  size_t skip = 20000;
  // A null destination just skips the bytes, and the read position moves to 20000.
  EXPECT_TRUE(ring.Read(nullptr, skip));
  Bytes wrap = {9, 8, 7, 6, 5};
  ASSERT_TRUE(ring.Write(wrap.data(), wrap.size()));  // crosses the end
  Bytes out(485);
  size_t n = 490;
  // Asking for more than is stored returns false, but still copies what is there and sets n to the
  // count, 485, read across the wrap.
  EXPECT_FALSE(ring.Read(out.data(), n));
  EXPECT_EQ(n, 485u);
  EXPECT_EQ(Bytes(out.end() - 5, out.end()), wrap);
  // Once the ring is empty, both positions are expected to be 0 again.
  EXPECT_EQ(ring.GetReadPosition(), 0u);
  EXPECT_EQ(ring.GetWritePosition(), 0u);
}

TEST(CircularBufferTest, RestoreStateRereadsTheSameBytes) {
  CircularBuffer ring(16);
  Bytes data = {1, 2, 3, 4};
  ring.Write(data.data(), data.size());
  size_t used = ring.GetLength(), r = ring.GetReadPosition(), w = ring.GetWritePosition();
  Bytes out(4);
  size_t n = 4;
  ring.Read(out.data(), n);
  // Putting back the saved length and positions undoes the read, so the same four bytes come out
  // again.
  ring.RestoreState(used, r, w);
  Bytes again(4);
  n = 4;
  EXPECT_TRUE(ring.Read(again.data(), n));
  EXPECT_EQ(again, data);
}

}  // namespace
}  // namespace KovoCloud
