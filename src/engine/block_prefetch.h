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

// Starts the thread on first use; false (nothing is prefetched) where the
// platform cannot read at an offset or no thread could be started.
bool StartBlockPrefetch();

// Asks for count (at most PREFETCH_BLOCK_BYTES) bytes of file from offset on
// into source's spare buffer, after waiting for what was asked of it before.
void AskBlock(int32_t source, PlatformFile* file, int64_t offset, int32_t count);

// Waits for source's read asked last. Where it read from offset, and holds
// count bytes or ended the file before, swaps *buffer (a buffer of
// PREFETCH_BLOCK_BYTES, 64-byte aligned) with the spare and returns the
// bytes it holds of those wanted (count, or fewer at the file's end); else
// -1, and *buffer is as it was. Either way nothing is asked of it any more.
int32_t TakeBlock(int32_t source, int64_t offset, int32_t count, uint8_t** buffer);

// Waits for every read asked and forgets them: before the files are closed.
void EndBlockPrefetch();
