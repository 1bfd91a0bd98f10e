// MD5 (RFC 1321) over bytes given in any number of pieces: what a FLAC
// file's STREAMINFO holds of its audio. No allocation; a digest is a plain
// value, so any number may run at once.
#pragma once

#include <cstdint>

struct Md5Digest {
  uint32_t state[4];
  uint64_t length;     // bytes given so far
  uint8_t block[64];   // the bytes of a block not yet whole
};

void Md5Start(Md5Digest* digest);
void Md5Add(Md5Digest* digest, const uint8_t* bytes, int64_t count);
// The 16 bytes of the digest of everything given. The digest is spent.
void Md5Finish(Md5Digest* digest, uint8_t out[16]);
