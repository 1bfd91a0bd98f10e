#include "engine/copy_crc.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_FOLDED_CRC 1
#endif

namespace {

uint32_t ZlibCrc(uint32_t crc, const uint8_t* bytes, int64_t count) {
  // zlib takes at most an unsigned int's worth at a time.
  constexpr int64_t MOST = int64_t{1} << 30;
  while (count > 0) {
    const int64_t n = count < MOST ? count : MOST;
    crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(n)));
    bytes += n;
    count -= n;
  }
  return crc;
}

#if defined(QV_FOLDED_CRC)

// Folding. Take the bytes in 16-byte lanes, each a polynomial over GF(2)
// whose first byte's lowest bit is the highest term (the reflected order of
// zlib's CRC). The CRC of the whole depends only on the bytes' polynomial
// modulo the CRC polynomial P, so a lane A that lies D bits before a later
// lane B may be replaced by A * x^D mod P added to B. With A = H x^64 + L
// (H its first 8 bytes), A * x^D = H x^(D+64) + L x^D, and each half's
// product with a 33-bit constant fits a carry-less multiply; in the
// reflected order that product comes out 32 terms short, so the constants
// are x^(D+32) and x^(D-32) mod P, each reflected over 33 bits.
constexpr uint64_t CRC_POLYNOMIAL_NORMAL = 0x04C11DB7u;  // P without its x^32 term, highest term first

// x^power mod P, in the normal order (bit i: the term x^i).
constexpr uint32_t PowerModP(int32_t power) {
  uint32_t r = 1;
  for (int32_t i = 0; i < power; ++i) {
    r = (r & 0x80000000u) != 0 ? static_cast<uint32_t>((r << 1) ^ CRC_POLYNOMIAL_NORMAL) : r << 1;
  }
  return r;
}

constexpr uint32_t Reflect32(uint32_t value) {
  uint32_t r = 0;
  for (int32_t i = 0; i < 32; ++i) r |= ((value >> i) & 1u) << (31 - i);
  return r;
}

// The constant that moves a lane's half D + 32 or D - 32 bits on.
constexpr uint64_t FoldConstant(int32_t power) { return uint64_t{Reflect32(PowerModP(power))} << 1; }

// Four lanes at a time (D = 512 bits), then one (D = 128).
constexpr uint64_t FOLD4_FIRST = FoldConstant(4 * 128 + 32);
constexpr uint64_t FOLD4_SECOND = FoldConstant(4 * 128 - 32);
constexpr uint64_t FOLD1_FIRST = FoldConstant(128 + 32);
constexpr uint64_t FOLD1_SECOND = FoldConstant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i next, __m128i constants) {
  const __m128i first = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i second = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

// count >= 64.
__attribute__((target("pclmul,sse2"))) uint32_t FoldedCrc(uint32_t crc, const uint8_t* bytes, int64_t count) {
  const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const __m128i fold4 = _mm_set_epi64x(static_cast<int64_t>(FOLD4_SECOND), static_cast<int64_t>(FOLD4_FIRST));
  const __m128i fold1 = _mm_set_epi64x(static_cast<int64_t>(FOLD1_SECOND), static_cast<int64_t>(FOLD1_FIRST));
  // The register goes into the first four bytes: the CRC of the bytes from
  // a register of 0 is then the one asked for.
  __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int32_t>(~crc)));
  __m128i x1 = load(bytes + 16);
  __m128i x2 = load(bytes + 32);
  __m128i x3 = load(bytes + 48);
  bytes += 64;
  count -= 64;
  for (; count >= 64; bytes += 64, count -= 64) {
    x0 = Fold(x0, load(bytes), fold4);
    x1 = Fold(x1, load(bytes + 16), fold4);
    x2 = Fold(x2, load(bytes + 32), fold4);
    x3 = Fold(x3, load(bytes + 48), fold4);
  }
  __m128i x = Fold(Fold(Fold(x0, x1, fold1), x2, fold1), x3, fold1);
  for (; count >= 16; bytes += 16, count -= 16) x = Fold(x, load(bytes), fold1);
  // The folded lane has the remainder of all the bytes so far; its CRC from
  // a register of 0 (zlib's crc of 0xFFFFFFFF) is theirs. The rest as usual.
  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  const uint32_t folded = static_cast<uint32_t>(crc32(0xFFFFFFFFu, lane, 16));
  return ZlibCrc(folded, bytes, count);
}

bool HasCarrylessMultiply() {
  __builtin_cpu_init();  // this may run among the static constructors
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

const bool FOLDS = HasCarrylessMultiply();

#endif

}  // namespace

uint32_t CopyCrc32(uint32_t crc, const uint8_t* bytes, int64_t count) {
#if defined(QV_FOLDED_CRC)
  if (FOLDS && count >= 64) return FoldedCrc(crc, bytes, count);
#endif
  return ZlibCrc(crc, bytes, count);
}

bool CopyCrc32Folds() {
#if defined(QV_FOLDED_CRC)
  return FOLDS;
#else
  return false;
#endif
}
