#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace KovoCloud {

// RFC 1321 MD5 with a lower-case hexadecimal result. Made on the stack,
// read once or more. HexDigest() may be called repeatedly and between
// updates: finalisation works on a copy, so later updates continue the
// same message.
class MD5 {
 public:
  MD5();
  explicit MD5(std::string_view text);  // every byte, NULs included
  MD5(const void* bytes, size_t length);

  void Update(const void* bytes, size_t length);
  // 32 lower-case hexadecimal characters, high half of each byte first.
  std::string HexDigest();
  // The 16 digest bytes.
  const uint8_t* Digest();

 private:
  void Reset();
  void Finalize();
  void Transform(const uint8_t* block);

  uint32_t state_[4];
  uint32_t count_[2];  // bits fed in, low word first
  uint8_t buffer_[64];
  uint8_t digest_[16];
  bool finished_;
};

}  // namespace KovoCloud
