// The CRC-32 of zlib (reflected polynomial 0xEDB88320, register inverted at
// the start and the end), at the speed a stream of samples needs: on
// processors with a carry-less multiply (PCLMULQDQ) the bytes are folded 64
// at a time into four 128-bit lanes, about ten times zlib's table speed;
// elsewhere, and for short pieces, zlib's own crc32 gives the value.
#pragma once

#include <cstdint>

// zlib's crc32(crc, bytes, count): crc is the CRC of the bytes before (0 at
// the start), the result that of all of them.
uint32_t CopyCrc32(uint32_t crc, const uint8_t* bytes, int64_t count);

// The linear part of the CRC, for changing bytes after the fact: zlib's
// crc32_combine(crc, 0, count), the value crc carried on past count bytes
// of 0 without the inversions. With it the CRC of bytes that differ from
// others at a few places follows from theirs:
//   CopyCrc32(c, A) = CopyCrc32Shift(c, |A|) ^ CopyCrc32(0, A), and
//   CopyCrc32(c, A ^ D) = CopyCrc32(c, A) ^ (D's part), where a D that is 0
//   but at one 16-bit word gives CopyCrc32WordChange.
uint32_t CopyCrc32Shift(uint32_t crc, int64_t count);

// What the CRC of some bytes changes by (XOR) when the two bytes at one
// place change by difference (XOR; the first byte in its low half) and
// after more bytes follow them.
uint32_t CopyCrc32WordChange(uint16_t difference, int64_t after);

// True when CopyCrc32 folds with the carry-less multiply on this processor.
bool CopyCrc32Folds();
