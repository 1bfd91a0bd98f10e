// The 16-bit words the vote counts in, and the bytes of a capture's samples:
// one home for reading them, for the vote, the offset check and the shift
// maps.
#pragma once

#include <cstdint>

#include "engine/wav_layout.h"
#include "platform/platform.h"

// The word whose low byte is bytes[at] (a byte offset): little-endian, 0 to 65,535.
inline int32_t WordAtByte(const uint8_t* bytes, int64_t at) { return bytes[at] | bytes[at + 1] << 8; }

// Word number word of a block of words.
inline int32_t BlockWord(const uint8_t* block, int64_t word) { return WordAtByte(block, 2 * word); }

inline void StoreWord(uint8_t* block, int64_t word, int32_t value) {
  block[2 * word] = static_cast<uint8_t>(value & 0xFF);
  block[2 * word + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Reads up to count bytes of a capture's samples (layout from FindSamples)
// from sample byte `from` on into buffer, no further than the samples its
// file holds (heldBytes): returns how many, 0 where from lies outside them
// or the seek fails. Leaves the read position unspecified.
int32_t ReadSampleBytes(PlatformFile* file, const WavLayout& layout, int64_t from, int32_t count, uint8_t* buffer);
