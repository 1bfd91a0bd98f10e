// The MD5 digest on the test suite of RFC 1321, each message given whole and
// in pieces that end inside and across the 64-byte blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/md5_digest.h"

namespace {

std::string Hex(const uint8_t digest[16]) {
  std::string out;
  char two[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

std::string DigestInPieces(const std::string& message, size_t piece) {
  Md5Digest md5;
  Md5Start(&md5);
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
  for (size_t at = 0; at < message.size(); at += piece) {
    const size_t n = message.size() - at < piece ? message.size() - at : piece;
    Md5Add(&md5, bytes + at, static_cast<int64_t>(n));
  }
  uint8_t digest[16];
  Md5Finish(&md5, digest);
  return Hex(digest);
}

TEST(Md5Digest, GivesTheDigestsOfRfc1321InAnyPieces) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (const size_t piece : {size_t{100000}, size_t{1}, size_t{7}, size_t{63}, size_t{64}}) {
      EXPECT_EQ(DigestInPieces(c.message, piece), c.digest) << "pieces of " << piece;
    }
  }
}

}  // namespace
