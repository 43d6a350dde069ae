/*
 * Cuts framed Kmtp packets out of a receive ring and gives a bounds-checked cursor for reading
 * their bodies. ReadKmtpPackage either continues a packet parked in the ring's pending slot or
 * parses a new header: type byte, checksum and 1 to 4 length bytes. It checks that header with the
 * same checksum the sender computes, then takes as much body as has arrived. An unfinished body
 * waits in ring.pending, so each call continues where the previous one stopped. A delivered body
 * is descrambled once and then walked with KmtpReader.
 */
#include "core/transport/KmtpReader.h"

#include <algorithm>

#include "core/transport/CircularBuffer.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/KmtpCodec.h"
#include "core/transport/KmtpProtocol.h"

namespace KovoCloud {

void ReceivedPackage::Descramble() {
  // Only the remainingLength bytes are descrambled, leaving the trailing zero; an empty body is
  // skipped.
  if (!body.empty()) ScrambleBody(body.data(), remainingLength);
}

namespace {

// Reads one byte; false when the ring is empty.
bool ReadByte(CircularBuffer& ring, uint8_t& value) {
  size_t count = 1;
  return ring.Read(&value, count);
}

void ReportPartialAckId(const ReceivedPackage& package, uint16_t& messageId) {
  // Only acknowledgements carry a leading id, and both of its bytes must have arrived.
  if ((package.type != KMTP_PUBACK && package.type != KMTP_QUERYACK) || package.received < 2) {
    return;
  }
  const auto& key = BodyScrambleKey();
  // The body is still scrambled here, so each id byte is XORed with the matching key byte before
  // the big-endian id is put together.
  messageId = static_cast<uint16_t>(((package.body[0] ^ key[0]) << 8) | (package.body[1] ^ key[1]));
}

}  // namespace

bool ReadKmtpPackage(CircularBuffer& ring, std::unique_ptr<ReceivedPackage>& out,
                     uint16_t& messageId) {
  // Saved so an incomplete header can be put back whole and parsed again when more bytes come.
  const size_t used = ring.GetLength();
  const size_t readPos = ring.GetReadPosition();
  const size_t writePos = ring.GetWritePosition();

  if (ring.pending) {
    ReceivedPackage& package = *ring.pending;
    const uint32_t before = package.received;
    // want is what the body still lacks; count is what can be taken now.
    size_t want = package.remainingLength - package.received;
    size_t count = std::min(want, ring.GetLength());
    // The body grows with what has arrived (plus its terminating zero), so
    // a length the peer only announces costs no memory.
    package.body.resize(package.received + count + 1, 0);
    ring.Read(package.body.data() + package.received, count);
    package.received += static_cast<uint32_t>(count);
    // An acknowledgement's id is reported once, by the read that first
    // holds its two id bytes (normally the one that started the frame).
    if (count < want) {
      // before < 2 keeps the id from being reported twice. A PUBACK of length 5 that first got 1
      // byte reports nothing, reports once it holds 3, then stays quiet. A frame that completes in
      // this read is handed out whole instead.
      if (before < 2) ReportPartialAckId(package, messageId);
      return false;
    }
    out = std::move(ring.pending);
    return true;
  }

  uint8_t header = 0;
  if (!ReadByte(ring, header)) return false;
  uint8_t checksum = 0;
  if (!ReadByte(ring, checksum)) {
    KV_TLOG("message header(checksum) is incomplete\n");
    ring.RestoreState(used, readPos, writePos);
    return false;
  }
  uint64_t length = 0;
  uint64_t multiplier = 1;
  int lengthBytes = 0;
  uint8_t byte = 0;
  // Length bytes are 7-bit groups, least significant first, with bit 7 meaning another follows:
  // 0xC8 0x01 gives 0x48 + 1 * 128 = 200.
  do {
    // A fifth length byte empties the ring, dropping any frames queued behind it.
    if (lengthBytes == Kmtp::kMaxLengthBytes) {
      KV_TLOG("invalid package, remaining length longer than %d bytes\n", Kmtp::kMaxLengthBytes);
      ring.Clear();
      return false;
    }
    if (!ReadByte(ring, byte)) {
      KV_TLOG("message header(len) is incomplete\n");
      ring.RestoreState(used, readPos, writePos);
      return false;
    }
    length += (byte & 0x7Fu) * multiplier;
    multiplier *= 128;
    ++lengthBytes;
  } while ((byte & 0x80) != 0);

  uint8_t encoded[8];
  // The checksum is recomputed from the decoded length re-encoded, as Finish does on the sending
  // side.
  int count = EncodeRemainingLength(length, encoded);
  uint8_t computed = CalcChecksum(header, encoded, count);
  if (computed != checksum) {
    KV_TLOG("invalid package,parse_checksum:%x,calc_chechsum:%x\n", checksum, computed);
    ring.Clear();
    return false;
  }
  // This limit is checked only after the checksum has matched.
  if (length > Kmtp::kMaxBodyLength) {
    KV_TLOG("invalid package, body of %lu bytes refused\n", static_cast<unsigned long>(length));
    ring.Clear();
    return false;
  }

  auto package = std::make_unique<ReceivedPackage>();
  package->type = header >> 4;
  package->dup = header & Kmtp::kHeaderDup;
  package->qos = (header >> 1) & 3;
  package->remainingLength = static_cast<uint32_t>(length);
  // A zero-length packet keeps an empty body, so Body() returns null for it.
  if (length == 0) {
    ring.pending.reset();
    out = std::move(package);
    return true;
  }
  // Only what is in the ring is taken now; the extra zero byte ends the body.
  size_t got = std::min<size_t>(length, ring.GetLength());
  package->body.assign(got + 1, 0);
  ring.Read(package->body.data(), got);
  package->received = static_cast<uint32_t>(got);
  if (got == length) {
    ring.pending.reset();
    out = std::move(package);
    return true;
  }
  ReportPartialAckId(*package, messageId);
  ring.pending = std::move(package);
  return false;
}

// Skip(0) is true even after an earlier failure, since n == 0 still holds.
bool KmtpReader::Skip(size_t n) { return Take(n) != nullptr || n == 0; }

const uint8_t* KmtpReader::Take(size_t n) {
  // Failure is sticky: once set, every later Take returns null. Comparing with Remaining() instead
  // of adding n to cursor_ cannot overflow.
  if (failed_ || n > Remaining()) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* at = start_ + cursor_;
  cursor_ += n;
  return at;
}

uint16_t KmtpReader::ReadUint16() {
  const uint8_t* p = Take(2);
  if (p == nullptr) return 0;
  // Big-endian, the order WriteUint16BE uses on the sending side. A 0 from a failed read looks
  // like a real 0, so callers check failed().
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t KmtpReader::ReadUint32() {
  const uint8_t* p = Take(4);
  if (p == nullptr) return 0;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

std::optional<std::string> KmtpReader::GetUtf8String() {
  // At the end of the body no text is returned and failed is not set. A zero length consumes its
  // two bytes and also gives no text. A length beyond what remains sets failed.
  if (failed_ || Remaining() == 0) return std::nullopt;
  uint16_t length = ReadUint16();
  if (failed_ || length == 0) return std::nullopt;
  const uint8_t* p = Take(length);
  if (p == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), length);
}

}  // namespace KovoCloud
