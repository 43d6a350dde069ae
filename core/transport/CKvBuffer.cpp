/*
 * Builds packet bytes in a vector. Multi-byte values go in either byte order and strings carry a
 * big-endian u16 length prefix. Bytes already written can be patched in place or scrambled as a
 * whole before sending. capacity_ is the buffer's own count of reserved room; every write checks
 * it before appending, so it never falls below the written length.
 */
#include "core/transport/CKvBuffer.h"

#include <cstring>
#include <string>

#include "core/transport/CoreLog.h"
#include "core/transport/KmtpCodec.h"

namespace KovoCloud {

CKvBuffer::CKvBuffer(size_t capacity) : capacity_(capacity) { data_.reserve(capacity); }

void CKvBuffer::ReallocIfNeccessary(size_t need) {
  // The subtraction cannot wrap, because capacity_ never falls below data_.size(). Example:
  // capacity 100, size 90, need 20 leaves 10 < 20, so capacity_ becomes 100 + 20 + 1024 = 1144.
  if (capacity_ - data_.size() >= need) return;
  capacity_ += need + 1024;
  data_.reserve(capacity_);
}

void CKvBuffer::WriteByte(uint8_t value) {
  ReallocIfNeccessary(1);
  data_.push_back(value);
}

void CKvBuffer::WriteUint16(uint16_t value) {
  ReallocIfNeccessary(2);
  data_.push_back(static_cast<uint8_t>(value & 0xFF));
  data_.push_back(static_cast<uint8_t>(value >> 8));
}

void CKvBuffer::WriteUint16BE(uint16_t value) {
  ReallocIfNeccessary(2);
  data_.push_back(static_cast<uint8_t>(value >> 8));
  data_.push_back(static_cast<uint8_t>(value & 0xFF));
}

void CKvBuffer::WriteString(const char* text) {
  size_t length = text == nullptr ? 0 : std::strlen(text);
  // The cut keeps the prefix truthful: a 70000-byte text writes a prefix of 65535 and only its
  // first 65535 bytes.
  if (length > 0xFFFF) length = 0xFFFF;
  ReallocIfNeccessary(length + 4);
  // WriteUint16BE and WriteBytes each check room again on their own.
  WriteUint16BE(static_cast<uint16_t>(length));
  if (length > 0) WriteBytes(text, length);
}

void CKvBuffer::WriteBytes(const void* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  ReallocIfNeccessary(count);
  const auto* p = static_cast<const uint8_t*>(bytes);
  data_.insert(data_.end(), p, p + count);
}

void CKvBuffer::Replace(size_t position, size_t count, const void* bytes) {
  // Only already written bytes can be overwritten. With a length of 10, position 8 and count 4
  // reach byte 12 and are refused, so nothing is copied.
  if (position + count > data_.size()) {
    KV_TLOG("overflow here!\n");
    return;
  }
  std::memcpy(data_.data() + position, bytes, count);
}

void CKvBuffer::Scramble() { ScrambleBody(data_.data(), data_.size()); }

void CKvBuffer::PrintBuff() const {
  char hex[3 * 32 + 1];
  // At most 32 bytes are shown; hex holds three characters per byte plus the terminator.
  FormatHexBytes(data_.data(), data_.size() < 32 ? data_.size() : 32, hex);
  KV_TLOG("len:%lu,data:%s\n\n", static_cast<unsigned long>(data_.size()), hex);
}

}  // namespace KovoCloud
