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

// True when CopyCrc32 folds with the carry-less multiply on this processor.
bool CopyCrc32Folds();
