// The word-by-word majority vote over one set of same-named captures.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int32_t MIN_SOURCES = 3;
constexpr int32_t MAX_SOURCES = 26;

struct MergeCounts {
  int32_t ngCount;                      // positions where no two voting captures agreed
  int32_t poorCount;                    // positions where the best agreement was one pair
  int32_t disagreeCounts[MAX_SOURCES];  // per capture: positions it did not agree with the outcome
};

// Called after each block of words with how many of the file's words are
// done; for progress display only.
struct MergeProgress {
  void (*wordsDone)(int64_t done, int64_t total, void* context);
  void* context;
};

// Merges sources[0 .. sourceCount) (3 to 26 streams open for reading, each at
// its start, in letter order) into output (open for writing, empty): the
// header of source 0, then at every word the value most voting sources agree
// on. A source votes at a word while any byte of that word is left in it.
// With noSourceCounts non-zero the per-capture counters stay 0. Opens and
// closes nothing and never allocates; write failures show through
// PlatformWriteFailed / PlatformClose on output. Not reentrant: it works in
// the engine's fixed buffers.
MergeCounts MergeFileSet(PlatformFile* const* sources, int32_t sourceCount, PlatformFile* output,
                         int32_t noSourceCounts, const MergeProgress* progress = nullptr);
