/*
 * Computes MD5 incrementally. Update buffers a partial 64-byte block, runs Transform on each full
 * one and keeps the total in count_ as bits. Digest finalises lazily and keeps the result until
 * the next Update. Finalize pads a saved copy of the state, so the same object can take more input
 * and its digest covers every byte fed so far. HexDigest renders those 16 bytes as text.
 */
#include "core/transport/MD5.h"

#include <cstring>

namespace KovoCloud {
namespace {

// The step shifts are 4 to 23, never 0 or 32, so both shifts here stay defined.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// MD5 reads message words little-endian, whatever the host byte order.
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The macro expands to two statements without braces, so it is used only as a whole statement.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + b

// F yields y where x is set and z elsewhere. G yields x where z is set and y elsewhere. Each uses
// one operation fewer than the and-or form.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

MD5::MD5() { Reset(); }

MD5::MD5(std::string_view text) : MD5(text.data(), text.size()) {}

MD5::MD5(const void* bytes, size_t length) {
  Reset();
  Update(bytes, length);
}

void MD5::Reset() {
  // These are the standard MD5 starting values. Reset also clears buffer and digest, so a reset
  // object carries nothing over.
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  count_[0] = count_[1] = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
  finished_ = false;
}

void MD5::Update(const void* bytes, size_t length) {
  // Any Update clears the cached digest, even one of zero bytes.
  finished_ = false;
  if (length == 0) return;
  const auto* input = static_cast<const uint8_t*>(bytes);
  // index is the number of bytes already buffered: the bit count / 8, mod 64.
  size_t index = (count_[0] >> 3) & 0x3F;
  // The count is held as 64 bits split over two words, so the message length is kept modulo 2^64
  // bits as MD5 defines.
  uint64_t bits = (static_cast<uint64_t>(count_[1]) << 32 | count_[0]) +
                  (static_cast<uint64_t>(length) << 3);
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);

  size_t i = 0;
  size_t partLength = 64 - index;
  // Example: 100 bytes into an empty buffer fill one block and run one Transform. The loop stops
  // because 64 + 63 is not below 100, and the remaining 36 bytes wait in buffer_.
  if (length >= partLength) {
    std::memcpy(&buffer_[index], input, partLength);
    Transform(buffer_);
    for (i = partLength; i + 63 < length; i += 64) Transform(&input[i]);
    index = 0;
  }
  std::memcpy(&buffer_[index], &input[i], length - i);
}

void MD5::Finalize() {
  // Work on the side so that the running state can keep going afterwards.
  uint32_t savedState[4];
  uint32_t savedCount[2];
  uint8_t savedBuffer[64];
  std::memcpy(savedState, state_, sizeof state_);
  std::memcpy(savedCount, count_, sizeof count_);
  std::memcpy(savedBuffer, buffer_, sizeof buffer_);

  uint8_t bits[8];
  // The bit count is captured before padding, because the Updates below raise count_.
  Store32(bits, count_[0]);
  Store32(bits + 4, count_[1]);
  static const uint8_t kPadding[64] = {0x80};
  size_t index = (count_[0] >> 3) & 0x3f;
  // Padding brings the length to 56 mod 64, leaving room for the 8 count bytes. Index 60 takes 120
  // - 60 = 60 bytes, reaching 120 = 64 + 56.
  size_t padLength = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, padLength);
  Update(bits, 8);
  // The count bytes complete the last block, so state_ now holds the final value.
  for (int i = 0; i < 4; ++i) Store32(&digest_[i * 4], state_[i]);

  std::memcpy(state_, savedState, sizeof state_);
  std::memcpy(count_, savedCount, sizeof count_);
  std::memcpy(buffer_, savedBuffer, sizeof buffer_);
  // Set after the Updates above, which each clear it.
  finished_ = true;
}

const uint8_t* MD5::Digest() {
  // The pointer refers to this object's storage, and repeated calls return the same bytes until
  // the next Update.
  if (!finished_) Finalize();
  return digest_;
}

std::string MD5::HexDigest() {
  static const char kHex[] = "0123456789abcdef";
  const uint8_t* digest = Digest();
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[i * 2] = kHex[digest[i] >> 4];
    text[i * 2 + 1] = kHex[digest[i] & 0x0f];
  }
  return text;
}

void MD5::Transform(const uint8_t* block) {
  // The block's sixteen words are loaded once, then four rounds of sixteen steps mix them into a
  // local copy of the state.
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32(block + i * 4);

  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

  // Adding this block's result to the previous state chains the blocks together.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

}  // namespace KovoCloud
