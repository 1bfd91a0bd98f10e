// Plain word-by-word vote merges over whole files in memory, byte by byte,
// written for clarity only: the engine's block merge is checked against them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/merge.h"

using Bytes = std::vector<uint8_t>;

struct ReferenceResult {
  Bytes output;
  MergeCounts counts;
};

// The original rule: a 44-byte header from every source, the data size at
// offset 40, every source votes at every word, an ended source votes -257.
ReferenceResult ReferenceMergeOriginal(const std::vector<Bytes>& sources, bool noSourceCounts);

// The rule the engine follows: RIFF/WAVE sources are walked to their data
// chunk, and a source with no byte of a word left casts no vote there.
ReferenceResult ReferenceMerge(const std::vector<Bytes>& sources, bool noSourceCounts);
