/*
 * Checks the MD5 class against known digests, including a message with an embedded NUL and one
 * million 'a' bytes. It also checks that the same bytes fed through Update in 13-byte pieces give
 * the same hex digest as hashing them in one constructor call. HexDigest must return the same
 * value when called again, and an Update after it must continue the same message rather than start
 * a new one.
 */
#include "core/transport/MD5.h"

#include <gtest/gtest.h>

#include <string>

namespace KovoCloud {
namespace {

// Pairs an input text with its expected digest as 32 lowercase hex characters.
struct Vector {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5Test, Rfc1321Vectors) {
  for (const auto& v : kRfc1321) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(MD5(std::string(v.input)).HexDigest(), v.digest);
    std::string text(v.input);
    // The pointer-and-length constructor must agree with the std::string one for every vector.
    EXPECT_EQ(MD5(text.data(), text.size()).HexDigest(), v.digest);
  }
}

TEST(MD5Test, EmbeddedNulIsHashedWhole) {
  // The explicit length of 3 keeps the NUL; built from the literal alone, the string would stop at
  // "a".
  const std::string withNul("a\0b", 3);
  // Computed independently: printf 'a\0b' | md5sum
  EXPECT_EQ(MD5(withNul).HexDigest(), "70350f6027bce3713f6b76473084309b");
  // If hashing stopped at the NUL, this digest would equal that of "a".
  EXPECT_NE(MD5(withNul).HexDigest(), MD5(std::string("a")).HexDigest());
}

TEST(MD5Test, RepeatedDigestIsStableAndUpdatesContinueTheMessage) {
  MD5 md5(std::string("abc"));
  std::string first = md5.HexDigest();
  EXPECT_EQ(md5.HexDigest(), first);
  md5.Update("def", 3);
  // Shows that HexDigest did not seal the state: "abc" followed by "def" hashes as "abcdef".
  EXPECT_EQ(md5.HexDigest(), MD5(std::string("abcdef")).HexDigest());
}

TEST(MD5Test, BlockBoundariesAgreeWithOneShot) {
  // Lengths around the 56- and 64-byte padding edges, fed in odd pieces.
  for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string data(length, '\0');
    // Gives each position a different byte, wrapping modulo 256, so a piece hashed out of order
    // would change the digest.
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 7 + 3);
    MD5 pieces;
    // Pieces of 13 bytes straddle the 64-byte block edge; for length 64 they are 13, 13, 13, 13
    // and 12.
    for (size_t pos = 0; pos < length; pos += 13) {
      pieces.Update(data.data() + pos, std::min<size_t>(13, length - pos));
    }
    std::string digest = pieces.HexDigest();
    EXPECT_EQ(digest, MD5(data).HexDigest()) << length;
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(MD5Test, MillionAs) {
  std::string data(1000000, 'a');
  EXPECT_EQ(MD5(data).HexDigest(), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace KovoCloud
