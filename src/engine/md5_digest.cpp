/*
 * Computes MD5 incrementally: Md5Start sets the initial state, Md5Add takes input in pieces of any
 * size, and Md5Finish pads the message and writes the result. Whole 64-byte blocks go to AddBlock
 * straight from the caller's memory; a remainder waits in the digest's block buffer, and length
 * modulo 64 tells how much is there. Md5Finish feeds its padding through Md5Add too, so a digest
 * must be started again before reuse.
 */
#include "engine/md5_digest.h"

#include <cstring>

namespace {

constexpr uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// The rotation of each step, per round of 16.
constexpr int32_t SHIFTS[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// by must be 1 to 31, since a shift by 32 is undefined; SHIFTS holds 4 to 23.
uint32_t Rotate(uint32_t v, int32_t by) { return v << by | v >> (32 - by); }

// One round of 16 steps with its own function: fixed per round, so that the
// compiler lays each round out straight.
template <int32_t ROUND>
void Round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t words[16]) {
  for (int32_t step = 0; step < 16; ++step) {
    const int32_t i = ROUND * 16 + step;
    uint32_t f;
    int32_t word;
    if constexpr (ROUND == 0) {
      f = (b & c) | (~b & d);
      word = step;
    } else if constexpr (ROUND == 1) {
      f = (d & b) | (~d & c);
      word = (5 * step + 1) % 16;
    } else if constexpr (ROUND == 2) {
      f = b ^ c ^ d;
      word = (3 * step + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      word = (7 * step) % 16;
    }
    // Taken before the registers move, as it needs the old a; b keeps its old value until the
    // rotated sum is added to it.
    const uint32_t sum = a + f + SINES[i] + words[word];
    a = d;
    d = c;
    c = b;
    b += Rotate(sum, SHIFTS[ROUND * 4 + step % 4]);
  }
}

void AddBlock(uint32_t state[4], const uint8_t* block) {
  uint32_t words[16];
  for (int32_t i = 0; i < 16; ++i) {
    const uint8_t* p = block + 4 * i;
    // Assembled byte by byte, so words are little-endian on any host and block needs no alignment.
    words[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  Round<0>(a, b, c, d, words);
  Round<1>(a, b, c, d, words);
  Round<2>(a, b, c, d, words);
  Round<3>(a, b, c, d, words);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Start(Md5Digest* digest) {
  digest->state[0] = 0x67452301;
  digest->state[1] = 0xefcdab89;
  digest->state[2] = 0x98badcfe;
  digest->state[3] = 0x10325476;
  digest->length = 0;
}

void Md5Add(Md5Digest* digest, const uint8_t* bytes, int64_t count) {
  if (count <= 0) return;
  int32_t held = static_cast<int32_t>(digest->length % 64);
  digest->length += static_cast<uint64_t>(count);
  if (held > 0) {
    // With 60 bytes held and 10 given, take is 4: the block is completed, and the other 6 go to
    // the buffer's start below.
    const int32_t take = count < 64 - held ? static_cast<int32_t>(count) : 64 - held;
    std::memcpy(digest->block + held, bytes, static_cast<size_t>(take));
    bytes += take;
    count -= take;
    held += take;
    if (held < 64) return;
    AddBlock(digest->state, digest->block);
  }
  for (; count >= 64; bytes += 64, count -= 64) AddBlock(digest->state, bytes);
  if (count > 0) std::memcpy(digest->block, bytes, static_cast<size_t>(count));
}

void Md5Finish(Md5Digest* digest, uint8_t out[16]) {
  // Read before the padding goes through Md5Add, which adds to length.
  const uint64_t bits = digest->length * 8;
  uint8_t tail[72] = {0x80};
  const int32_t held = static_cast<int32_t>(digest->length % 64);
  // Pads to 56 modulo 64, leaving 8 bytes for the bit count: 55 held gives 1 and fills one block,
  // 56 held gives 64 and fills two, the most tail must hold (64 + 8).
  const int32_t pad = (held < 56 ? 56 : 120) - held;
  for (int32_t i = 0; i < 8; ++i) tail[pad + i] = static_cast<uint8_t>(bits >> (8 * i));
  Md5Add(digest, tail, pad + 8);
  for (int32_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(digest->state[i / 4] >> (8 * (i % 4)));
}
