// The disagreement report of one merged file: the stretches of NG and Poor
// positions, one CSV row each, with where they lie in words, frames and time.
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "engine/no_vote_stretches.h"
#include "engine/shift_map.h"

// Positions of one kind with fewer than this many words between them make
// one stretch: one spot to listen to. A click whose channels agree now and
// then is one row, and so is a burst of damage or a crackle of clicks.
// 1,024 words are 512 stereo frames, 11.6 ms at 44.1 kHz: far shorter than
// anything an ear tells apart as two places, and it keeps a badly damaged
// capture from making a row of every other word.
constexpr int64_t STRETCH_GAP_WORDS = 1024;

// Room for one CSV row; the longest (26 capture letters, 19-digit numbers)
// takes under three quarters of it.
constexpr int32_t STRETCH_ROW_CAPACITY = 256;

// The kind of a stretch that captures holding the same samples decided
// alone (copies_report.h); not a kind of the vote's.
constexpr int32_t STRETCH_COPIES = 3;
// The kind of a stretch whose words a repair changed (repair.h): positions
// the words changed, captures those whose values it took.
constexpr int32_t STRETCH_REPAIRED = 4;

struct Stretch {
  int32_t kind;        // VOTE_NG, VOTE_POOR, STRETCH_COPIES or STRETCH_REPAIRED
  int64_t firstWord;   // first and last position of that kind in it
  int64_t lastWord;
  int64_t positions;   // positions of that kind in it: fewer than it spans where it was joined over a gap
  uint32_t captures;   // bit k: capture k disagreed somewhere in it
};

// Builds stretches from the vote's events, in order. One stretch is open at
// a time, so rows never overlap and come in the order of their words: an NG
// position ends an open Poor stretch and the other way round, whatever the
// gap. Other disagreements (a larger group won) are not stretches.
struct StretchBuilder {
  bool open;
  Stretch current;
};

void StartStretches(StretchBuilder& builder);

// Adds event; true, with the stretch it ended in *closed, when it ends one.
bool AddStretchEvent(StretchBuilder& builder, const VoteEvent& event, Stretch* closed);

// Ends the open stretch at the end of the file; true, with it in *closed,
// when there was one.
bool EndStretches(StretchBuilder& builder, Stretch* closed);

// How words become frames and times.
struct SampleClock {
  int32_t frameBytes;  // bytes of one frame; 2 (one 16-bit channel) without a format chunk
  int32_t sampleRate;  // frames per second; 0 when unknown: no times
};

// A frame's time as m:ss.mmm (minutes as many digits as they take, at least
// two: 00:01.500, 74:12.345), truncated to the millisecond; empty without a
// sample rate. Returns its length. capacity of 24 holds any.
int32_t FormatClockTime(int64_t frame, int32_t sampleRate, char* text, int32_t capacity);

// The CSV's header line, with its line end.
extern const char* const STRETCH_CSV_HEADER;

// One CSV row with its line end (LF):
//   kind,start,first_word,last_word,first_frame,last_frame,words,positions,captures
// kind is NG, Poor or Copies; start the time of first_frame (empty without a sample
// rate); words the words from first_word to last_word; positions the
// positions of that kind among them; captures the letters of the
// captures that disagreed (for NG, every capture), as "abd". Returns its length.
int32_t FormatStretchRow(const Stretch& stretch, const SampleClock& clock, int32_t sourceCount,
                         char* row, int32_t capacity);

// One CSV row of kind SHIFT, with its line end: capture (0-based) changes
// its shift part way (ShiftChange), in the columns of the stretch rows:
// start the time of first_frame, the vote frame at which the shift changes;
// last_frame the last frame the capture lacks there (first_frame when it is
// late: it holds frames in excess, which are skipped); first_word and
// last_word the words those frames lie in; words the words at which it casts
// no vote (0 when late); positions the change in frames, signed (+ late, -
// early); captures its letter. Returns its length.
int32_t FormatShiftRow(int32_t capture, const ShiftChange& change, const SampleClock& clock, char* row,
                       int32_t capacity);

// One CSV row of kind Suspect, with its line end: capture (0-based) casts no
// vote over words (StretchVoteWords) for a stretch its own ripper's log
// names suspect, in the columns of the stretch rows: start the time of
// first_frame; first_word and last_word the first and last word without
// its vote, first_frame and last_frame the frames they lie in; words the
// words without its vote (fewer than they span where its shift changes
// inside the stretch); positions the log's positions the stretch holds;
// captures its letter. Returns its length.
int32_t FormatSuspectRow(int32_t capture, const StretchWords& words, int32_t positions, const SampleClock& clock,
                         char* row, int32_t capacity);
