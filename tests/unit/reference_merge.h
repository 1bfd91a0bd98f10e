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

// What the vote decided at count words from word on, at which not every
// source agreed with the outcome: the kind (VOTE_NG, VOTE_POOR,
// VOTE_DISAGREE) and the sources counted as disagreeing.
struct WordEvent {
  int64_t word;
  int64_t count;
  int32_t kind;
  uint32_t disagreeing;
  bool operator==(const WordEvent&) const = default;
};

// The rule the engine follows: RIFF/WAVE (RF64, BW64) sources are walked to
// their data chunk, and a source with no byte of a word left casts no vote
// there. The vote goes through a's declared words, but no word that no
// source holds (a source holds its declared samples, or up to its end). With
// shiftBytes, word w of source k is read from byte 2w + shiftBytes[k] of its
// samples, and it casts no vote where that lies before them. With events,
// every word without full agreement is added to it, one at a time.
//
// With maps (where some source has a segment), source k's word w follows the last of maps[k]'s segments that
// starts at w or before (its shift, or no vote at all), and where no source
// votes at a word the vote goes on: fill is written there, counted as no
// agreement of any source. The vote then goes through a's declared words,
// more by what a's shift changed by from its start to its end, and up to the
// last word some source holds at the shift of its last segment with a vote
// (none past a last segment without).
using SegmentMaps = std::vector<std::vector<SourceSegment>>;
ReferenceResult ReferenceMerge(const std::vector<Bytes>& sources, bool noSourceCounts,
                               const std::vector<int64_t>* shiftBytes = nullptr,
                               std::vector<WordEvent>* events = nullptr, const SegmentMaps* maps = nullptr,
                               uint16_t fill = 0);

// Adjacent entries of one kind and captures as one, as the engine hands them
// over to its observer.
std::vector<WordEvent> Coalesced(const std::vector<WordEvent>& events);
