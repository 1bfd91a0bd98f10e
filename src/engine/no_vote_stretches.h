// Stretches of a capture's own frames at which it casts no vote though it
// may hold them: frames that failed to decode (a FLAC capture's gaps) and
// frames its ripper's log names suspect. They are placed on the vote's words
// under the capture's timing, its shift from the start and the changes of
// its shift map, by one rule: for the merge's segments (NoVoteSegments) and
// for what reports each stretch (StretchVoteWords).
#pragma once

#include <cstdint>

#include "engine/frame_stretch.h"
#include "engine/merge.h"
#include "engine/shift_map.h"

// Stretches ascending by firstFrame; they may overlap or touch.
struct FrameStretches {
  const FrameStretch* stretches;
  int32_t count;
};

// Tables composed into one capture's segments at most.
constexpr int32_t NO_VOTE_TABLE_CAPACITY = 4;

// The suspect stretches a run takes per capture (BatchOptions::suspectStretches).
constexpr int32_t SUSPECT_STRETCH_CAPACITY = 64;

// Room for the segments of tables of `stretches` stretches in all under a
// shift map: two per stretch and per shift map segment, and as many again
// for stretches that a change of shift splits.
constexpr int32_t NoVoteSegmentCapacity(int32_t stretches) { return 2 * stretches + 2 * SHIFT_SEGMENT_CAPACITY; }

// A capture's timing against the vote's words: its shift from word 0 (in
// bytes, MergeOptions::shiftBytes) and its shift map's segments as the
// merge follows them (null: none), ascending.
struct CaptureTiming {
  int64_t startShift;
  const SourceMap* shiftMap;
};

// The segments under which the vote reads a capture whose frames are
// frameBytes wide: its timing's shift from word 0 on, its shift map's
// segments as they are, and no vote at every word that holds a byte of a
// stretch of any of the tables under the shift in force there (words of
// stretches that touch or overlap are one stretch without a vote, which
// ends in a segment that votes again, also past the capture's end). Into
// segments (capacity of them, NoVoteSegmentCapacity); where they are full,
// the later stretches vote. Returns how many, ascending by firstWord; with
// no stretch, exactly the shift map's segments.
int32_t NoVoteSegments(const FrameStretches* tables, int32_t tableCount, int32_t frameBytes,
                       const CaptureTiming& timing, SourceSegment* segments, int32_t capacity);

// Where one stretch lies on the vote's first voteWords words as
// NoVoteSegments places it: its first and last word without a vote, and how
// many words it takes the capture's vote from (fewer than it spans where its
// timing changes inside it). False where it takes none (it lies outside the
// vote, or where the capture has no vote anyway).
struct StretchWords {
  int64_t firstWord;
  int64_t lastWord;
  int64_t words;
};
bool StretchVoteWords(const FrameStretch& stretch, int32_t frameBytes, const CaptureTiming& timing, int64_t voteWords,
                      StretchWords* words);
