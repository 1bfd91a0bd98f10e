// Reading each source's next block on threads of their own (two) while the vote
// works on the block before, so that the system's copy of the bytes into
// the program (most of a merge's time when the captures are in the page
// cache) overlaps the vote instead of adding to it.
//
// A cache, not a reader: the merge asks for the block it expects next, and
// when it reads, it takes the bytes if they are those it wants (the same
// file offset, no more than were read) and reads them itself otherwise. So
// whatever the prefetch does, the merge reads what it always read; a read
// that fails in the prefetch is simply not taken, and the merge's own read
// meets the failure. Each source has one spare buffer that the prefetch
// fills; taking a block swaps it with the merge's buffer, so nothing is
// copied. Only on a platform whose reads at an offset leave the stream's
// position alone (PlatformReadAt).
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "platform/platform.h"

// The largest block asked for: the merge's.
constexpr int32_t PREFETCH_BLOCK_BYTES = 2 * MERGE_BLOCK_WORDS;

// The words at which a block differs from a reference's, as the merge keeps
// them: each word << 24 | source << 16 | value, ascending; at most this many
// are kept of one block.
constexpr int32_t PREFETCH_DIFFERENCE_CAPACITY = MERGE_BLOCK_WORDS / 32;

// Compares words [0, words) of block (source's) with reference's into out
// (capacity entries): returns how many differ, or -1 where more than
// capacity do. Both blocks are whole 64-byte aligned buffers.
using BlockCompare = int32_t (*)(const uint8_t* block, const uint8_t* reference, int32_t source, int32_t words,
                                 uint64_t* out, int32_t capacity);

// Before a merge's reads: the threads that take them (1 to 4, started on
// first use) and what they compare blocks with, where asked (null: nothing
// is compared). False (nothing is prefetched) where the platform cannot
// read at an offset or no thread could be started.
bool StartBlockPrefetch(BlockCompare compare = nullptr, int32_t threads = 2);

// Asks for count (at most PREFETCH_BLOCK_BYTES) bytes of file from offset on
// into source's spare buffer, after waiting for what was asked of it before.
// With reference >= 0 (another source, whose read was asked last and is not
// yet taken), the thread then also compares the bytes read with those of
// the reference's read, once that is done, over the words both hold: the
// work of a merge's vote thread done where the bytes are in cache.
void AskBlock(int32_t source, PlatformFile* file, int64_t offset, int32_t count, int32_t reference = -1);

// What a block taken (TakeBlock) was compared with.
struct TakenBlock {
  uint64_t read;            // this read's identity, never given twice
  uint64_t referenceRead;   // the reference's read it was compared with; 0: not compared
  int32_t reference;        // that source
  int32_t comparedWords;    // the words compared, from the block's start
  int32_t differenceCount;  // -1: more than PREFETCH_DIFFERENCE_CAPACITY
  const uint64_t* differences;  // valid until the source's read after next is asked
};

// Waits for source's read asked last. Where it read from offset, and holds
// count bytes or ended the file before, swaps *buffer (a buffer of
// PREFETCH_BLOCK_BYTES, 64-byte aligned) with the spare and returns the
// bytes it holds of those wanted (count, or fewer at the file's end), and,
// with taken, what it was compared with; else -1, and *buffer is as it was.
// Either way nothing is asked of it any more.
int32_t TakeBlock(int32_t source, int64_t offset, int32_t count, uint8_t** buffer, TakenBlock* taken = nullptr);

// Waits for every comparison with a block that has been taken: once this
// returns, the taker may change the bytes of the blocks it took.
void SettleTakenCompares();

// Waits for every read asked and forgets them: before the files are closed.
void EndBlockPrefetch();
