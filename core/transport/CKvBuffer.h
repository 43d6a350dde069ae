#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KovoCloud {

// Growable byte buffer of one packet or body under construction. Used by one
// thread at a time.
class CKvBuffer {
 public:
  explicit CKvBuffer(size_t capacity);

  // Room for `need` more bytes: grows by need + 1024 when short.
  void ReallocIfNeccessary(size_t need);
  void WriteByte(uint8_t value);
  void WriteUint16(uint16_t value);    // least significant byte first
  void WriteUint16BE(uint16_t value);  // most significant byte first
  // u16 big-endian length and the bytes; null or empty gives length 0.
  // Texts longer than 65535 bytes are cut to 65535.
  void WriteString(const char* text);
  void WriteBytes(const void* bytes, size_t count);
  // Overwrites `count` written bytes at `position`; refused (logged
  // "overflow here!") past the written length.
  void Replace(size_t position, size_t count, const void* bytes);
  // Applies the body scramble to every written byte.
  void Scramble();
  // Logs the length and the first 32 bytes in hexadecimal.
  void PrintBuff() const;

  size_t GetLength() const { return data_.size(); }
  const uint8_t* GetData() const { return data_.data(); }
  size_t GetCapacity() const { return capacity_; }

 private:
  std::vector<uint8_t> data_;
  size_t capacity_;
};

}  // namespace KovoCloud
