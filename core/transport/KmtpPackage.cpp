/*
 * Builds the outgoing Kmtp frames. The base constructor writes the header byte into the frame
 * buffer. Each derived constructor fills a local CKvBuffer with its fields and ends with Finish,
 * which appends checksum, remaining length and the scrambled body. PUBLISH and QUERY bodies also
 * pass through Sign before Finish. Callers then read the finished bytes through GetData and
 * GetLength.
 */
#include "core/transport/KmtpPackage.h"

#include <cstring>
#include <string>

#include "core/transport/CoreLog.h"
#include "core/transport/ICallback.h"
#include "core/transport/KmtpCodec.h"
#include "core/transport/MD5.h"

namespace KovoCloud {

CKmtpPackage::CKmtpPackage(int32_t type, int8_t qos, bool /*flag*/, size_t capacity)
    : buffer_(capacity) {
  // Negative or above-3 QoS falls to 0. The type fills bits 7-4 and QoS bits 2-1, so PUBLISH (3)
  // with QoS 1 gives 0x30 | 0x02 = 0x32.
  uint8_t q = (qos < 0 || qos > 3) ? 0 : static_cast<uint8_t>(qos);
  header_ = static_cast<uint8_t>((type << 4) | (q << 1));
  buffer_.WriteByte(header_);
}

CKmtpPackage::~CKmtpPackage() = default;

size_t CKmtpPackage::GetLength() const { return buffer_.GetLength(); }
const uint8_t* CKmtpPackage::GetData() const { return buffer_.GetData(); }
void CKmtpPackage::PrintBuff() const { buffer_.PrintBuff(); }

void CKmtpPackage::Finish(CKvBuffer& body) {
  // Scrambling comes first, so the remaining length is taken from the body as it will be sent.
  body.Scramble();
  uint8_t length[8];
  int count = EncodeRemainingLength(body.GetLength(), length);
  // The checksum covers only the header byte and the encoded length bytes, never the body.
  buffer_.WriteByte(CalcChecksum(header_, length, count));
  buffer_.WriteBytes(length, static_cast<size_t>(count));
  buffer_.WriteBytes(body.GetData(), body.GetLength());
}

void CKmtpPackage::Sign(CKvBuffer& body) {
  // The digest covers the body from its first (zero) byte and leaves out
  // the last 8 bytes; digest characters 16..23 become the first 8 bytes.
  size_t covered = body.GetLength() - Kmtp::kSignatureLength;
  // A body shorter than kSignatureLength would make covered wrap, so callers pass one that starts
  // with the eight reserved bytes, as the PUBLISH constructor does.
  MD5 md5(body.GetData(), covered);
  // Hex characters 16..23 are digest bytes 8..11.
  const uint8_t* digest = md5.Digest();
  char hex[Kmtp::kSignatureLength];
  // Four digest bytes give eight characters, high nibble first. hex has no terminating zero
  // because Replace is given its length.
  for (size_t i = 0; i < Kmtp::kSignatureLength / 2; ++i) {
    hex[2 * i] = "0123456789abcdef"[digest[8 + i] >> 4];
    hex[2 * i + 1] = "0123456789abcdef"[digest[8 + i] & 0xF];
  }
  body.Replace(0, Kmtp::kSignatureLength, hex);
}

CKmtpConnect::CKmtpConnect(const char* willTopic, const char* clientId, const char* userName,
                           const char* password, int8_t qos, bool flag)
    : CKmtpPackage(KMTP_CONNECT, qos, flag) {
  // Null and "" are treated alike, so an empty user name sets no flag and writes no field.
  auto given = [](const char* text) { return text != nullptr && *text != '\0'; };
  uint8_t q = (qos < 0 || qos > 3) ? 0 : static_cast<uint8_t>(qos);
  // With user name, password, flag and QoS 1 the byte is 0x80 | 0x40 | 0x20 | 0x02 = 0xE2.
  uint8_t flags = static_cast<uint8_t>(q << 1);
  if (given(userName)) flags |= Kmtp::kFlagUserName;
  if (given(password)) flags |= Kmtp::kFlagPassword;
  // The flag reaches the wire only here; the base constructor ignores it.
  if (flag) flags |= Kmtp::kFlagConnect;
  if (given(willTopic)) flags |= Kmtp::kFlagWill;

  CKvBuffer body(Kmtp::kInitialBufferSize);
  body.WriteString(Kmtp::kProtocolName);
  body.WriteByte(Kmtp::kProtocolVersion);
  body.WriteByte(flags);
  body.WriteUint16(Kmtp::kKeepAlive);
  body.WriteString(clientId);
  // The will topic and the version text after it are written together or not at all, matching the
  // will flag.
  if (given(willTopic)) {
    body.WriteString(willTopic);
    body.WriteString(MakeVersionStr().c_str());
  }
  if (given(userName)) body.WriteString(userName);
  if (given(password)) body.WriteString(password);
  Finish(body);
}

CKmtpPublish::CKmtpPublish(uint16_t messageId, const unsigned char* payload, uint64_t length,
                           const char* topic, const char* targetId, int8_t qos, bool flag,
                           ICallback* callback)
    : CKmtpPublish(KMTP_PUBLISH, messageId, payload, length, topic, targetId, qos, flag,
                   callback) {}

namespace {

// A PUBLISH or QUERY body's size, plus the room WriteString asks beyond a
// text: its buffers are made to measure, so a message is built without
// growing them and without the cost of blocks too large for the
// allocator's quick lists.
size_t PublishBodyRoom(const char* topic, const char* targetId, const unsigned char* payload,
                       uint64_t length) {
  auto text = [](const char* t) { return t == nullptr ? size_t{0} : std::strlen(t); };
  // Null texts count as zero length. Example: topic "abc", no target and 10 payload bytes give 8 +
  // 2 + 3 + 2 + 0 + 2 + 10 + 4 = 31, and the frame buffer gets 6 more, 37.
  return Kmtp::kSignatureLength + 2 + text(topic) + 2 + text(targetId) + 2 +
         (payload != nullptr ? length : 0) + 4;
}

// Header, checksum and at most four remaining-length bytes.
constexpr size_t kFrameHeadRoom = 6;

}  // namespace

CKmtpPublish::CKmtpPublish(int32_t type, uint16_t messageId, const unsigned char* payload,
                           uint64_t length, const char* topic, const char* targetId,
                           int8_t qos, bool flag, ICallback* callback)
    : CKmtpPackage(type, qos, flag,
                   kFrameHeadRoom + PublishBodyRoom(topic, targetId, payload, length)),
      callback_(callback) {
  CKvBuffer body(PublishBodyRoom(topic, targetId, payload, length));
  static const uint8_t zeros[Kmtp::kSignatureLength] = {};
  // These zero bytes are part of the digest input, and Sign then overwrites them with the
  // signature.
  body.WriteBytes(zeros, sizeof zeros);
  body.WriteString(topic);
  body.WriteString(targetId);
  // The message id is big-endian, unlike the CONNECT keep-alive.
  body.WriteUint16BE(messageId);
  if (payload != nullptr && length > 0) body.WriteBytes(payload, length);
  // Sign must run before Finish, because Finish scrambles the body in place and the signature is
  // taken over the unscrambled bytes.
  Sign(body);
  Finish(body);
}

CKmtpPublish::~CKmtpPublish() { callback_ = nullptr; }

CKmtpQuery::CKmtpQuery(uint16_t messageId, const unsigned char* payload, uint64_t length,
                       const char* method, const char* targetId, int8_t qos, bool flag,
                       ICallback* callback)
    : CKmtpPublish(KMTP_QUERY, messageId, payload, length, method, targetId, qos, flag,
                   callback) {
  KV_TLOG("query Qos(%d) callback(%lx)\n\n", qos,
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(callback)));
}

CKmtpPublishAck::CKmtpPublishAck(uint16_t messageId, const unsigned char* extra,
                                 uint64_t extraLength)
    : CKmtpPackage(KMTP_PUBACK, 0, false) {
  CKvBuffer body(Kmtp::kInitialBufferSize);
  // PUBACK is not signed; the id goes first, big-endian, then any extra bytes as given.
  body.WriteUint16BE(messageId);
  if (extra != nullptr && extraLength > 0) body.WriteBytes(extra, extraLength);
  Finish(body);
}

template <_KmtpType Type>
CKmtpSimpleAck<Type>::CKmtpSimpleAck(uint16_t value) : CKmtpPackage(Type, 0, false) {
  CKvBuffer body(Kmtp::kInitialBufferSize);
  body.WriteUint16BE(value);
  Finish(body);  // a two-byte body: length byte 2, checksum header ^ 2
}

// These explicit instantiations give the two constructors their definition here, matching the
// extern declarations in the header, so other files link without the template body.
template class CKmtpSimpleAck<KMTP_DISCONNECT>;
template class CKmtpSimpleAck<KMTP_QUERYCONFIRM>;

}  // namespace KovoCloud
