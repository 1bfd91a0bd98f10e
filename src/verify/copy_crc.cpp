#include "verify/copy_crc.h"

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

// Polynomials modulo P in zlib's reflected order: bit 31 is the term x^0.
constexpr uint32_t CRC_POLYNOMIAL_REFLECTED = 0xEDB88320u;
constexpr uint32_t X_TO_THE_0 = 0x80000000u;

// a * x mod P: one bit of a CRC register moved on.
constexpr uint32_t TimesX(uint32_t a) { return (a & 1u) != 0 ? (a >> 1) ^ CRC_POLYNOMIAL_REFLECTED : a >> 1; }

// a * x^8 mod P: a register moved on by a zero byte.
constexpr uint32_t TimesX8(uint32_t a) {
  for (int32_t i = 0; i < 8; ++i) a = TimesX(a);
  return a;
}

// a * b mod P, bit by bit (zlib's multmodp).
uint32_t MultiplyModPBitwise(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = X_TO_THE_0; m != 0; m >>= 1) {
    if ((a & m) != 0) {
      product ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    b = TimesX(b);
  }
  return product;
}

#if defined(QV_FOLDED_CRC)
// With the carry-less multiply: the 63-bit product of the reflected values,
// one bit on, is the product over 64 bits in the reflected order (bit 63 the
// term x^0): H + L x^32 with H its high half and L its low half. L x^32 mod P
// is what a CRC register L becomes over four zero bytes.
__attribute__((target("pclmul,sse2"))) uint32_t MultiplyModPCarryless(uint32_t a, uint32_t b) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int32_t>(a)),
                                               _mm_cvtsi32_si128(static_cast<int32_t>(b)), 0x00);
  const uint64_t wide = static_cast<uint64_t>(_mm_cvtsi128_si64(product)) << 1;
  const z_crc_t* table = get_crc_table();
  uint32_t low = static_cast<uint32_t>(wide);
  for (int32_t k = 0; k < 4; ++k) low = (low >> 8) ^ static_cast<uint32_t>(table[low & 0xFFu]);
  return static_cast<uint32_t>(wide >> 32) ^ low;
}
#endif

uint32_t MultiplyModP(uint32_t a, uint32_t b) {
#if defined(QV_FOLDED_CRC)
  if (FOLDS) return MultiplyModPCarryless(a, b);
#endif
  return MultiplyModPBitwise(a, b);
}

// x^(8k) mod P: k below SHIFT_STEP from the first table, whole steps of it
// from the second, so that any shift within a block of the merge takes two
// products at most.
constexpr int32_t SHIFT_STEP = 4096;
constexpr int32_t SHIFT_STEPS = 256;  // 1 MiB
struct ShiftTables {
  uint32_t bytes[SHIFT_STEP];
  uint32_t steps[SHIFT_STEPS];
};

ShiftTables MakeShiftTables() {
  ShiftTables t{};
  t.bytes[0] = X_TO_THE_0;
  for (int32_t k = 1; k < SHIFT_STEP; ++k) t.bytes[k] = TimesX8(t.bytes[k - 1]);
  const uint32_t step = TimesX8(t.bytes[SHIFT_STEP - 1]);
  t.steps[0] = X_TO_THE_0;
  for (int32_t j = 1; j < SHIFT_STEPS; ++j) t.steps[j] = MultiplyModP(t.steps[j - 1], step);
  return t;
}

const ShiftTables SHIFTS = MakeShiftTables();

// The register after two bytes from a register of 0.
uint32_t RegisterOfWord(uint16_t word) {
  return TimesX8(TimesX8(word & 0xFFu) ^ (word >> 8));
}

}  // namespace

uint32_t CopyCrc32Shift(uint32_t crc, int64_t count) {
  constexpr int64_t MOST = int64_t{SHIFT_STEP} * SHIFT_STEPS;
  for (; count >= MOST; count -= MOST) crc = MultiplyModP(MultiplyModP(crc, SHIFTS.steps[SHIFT_STEPS - 1]), SHIFTS.steps[1]);
  if (count >= SHIFT_STEP) crc = MultiplyModP(crc, SHIFTS.steps[count / SHIFT_STEP]);
  const int64_t rest = count % SHIFT_STEP;
  return rest == 0 ? crc : MultiplyModP(crc, SHIFTS.bytes[rest]);
}

uint32_t CopyCrc32WordChange(uint16_t difference, int64_t after) {
  return difference == 0 ? 0 : CopyCrc32Shift(RegisterOfWord(difference), after);
}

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
