// Shift maps: where a capture's shift against the majority of the captures
// changes part way through the file. A transfer that drops samples (S/PDIF,
// DAT, a drive's jitter) is in step with the others up to the dropout and
// early by the frames it lost after it; one that repeats samples is late
// after them. Each such change is found and located to the frame, so that
// the merge can take the capture at its shift in every stretch: in the
// frames it lacks it casts no vote, the frames it has in excess are skipped.
//
// How: sparse checkpoints. Every CHECKPOINT_SPACING_FRAMES frames of the
// vote, a short window of every capture at its current shift is compared
// with the others; the captures that agree form groups (a silent window
// gives no verdict), and the largest group (two or more, larger than any
// other) is in step there. A capture outside it has changed since it was
// last in step: its new shift is searched within +-SHIFT_SEARCH_FRAMES of
// its old one (FindShift, on a longer window of a capture in step), the
// change is bisected between the two checkpoints and then placed to the
// frame between its two shifts, judged by every capture in step (one that
// agrees is enough: damage beside the change breaks the others). Where no
// group is in step, the stretch is halved until one is; where none is at
// two checkpoints in a row (two captures of three changed between the
// same checkpoints, not damage at one), the pair shifted least apart is
// taken as in step. A capture whose new shift is not found (damage,
// another recording) keeps its shift, and is searched again at checkpoints
// further and further apart.
//
// The maps are found as the merge goes, a checkpoint spacing and a little
// ahead of the vote (AdvanceShiftMaps): every window they read lies in what
// the merge reads anyway, asked for first through the merge's read-ahead,
// so that each capture is read once, in order. Memory is fixed: the windows
// of one point, the scans around a change, and a table of changes per
// capture.
#pragma once

#include <cstdint>

#include "engine/capture_offset.h"
#include "engine/merge.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"

// Vote frames between checkpoints: 1.5 s at 44.1 kHz. A drop and a repeat
// of the same size closer together than this cancel out unseen.
constexpr int64_t CHECKPOINT_SPACING_FRAMES = 65536;
// The window compared at a checkpoint and at each bisection step: at most
// this many bytes, whole frames.
constexpr int32_t CHECKPOINT_BYTES = 512;
// A checkpoint whose window has fewer words with signal (SignalWords) than
// this is not judged: silence agrees at every shift.
constexpr int32_t CHECKPOINT_MIN_SIGNAL_WORDS = 64;
// Two windows agree when this share of the words with signal is equal (as
// SHIFT_IN_PLACE_PERMILLE): a shifted capture agrees in next to none.
constexpr int32_t CHECKPOINT_AGREE_PERMILLE = 500;
// How far past a frame the maps must have judged before the merge votes
// it: a change is found at the first checkpoint after it, and placed
// between there and the checkpoint before.
constexpr int64_t SHIFT_MAP_LOOKAHEAD_FRAMES = CHECKPOINT_SPACING_FRAMES + 2 * SHIFT_SEARCH_FRAMES;
// The window a new shift is searched with (16-bit words with signal, 90 %
// of them equal at the new shift: SHIFT_FOUND_PERMILLE).
constexpr int32_t CHANGE_SEARCH_BYTES = 2048;
// A capture whose new shift is not found is searched again after 1, 2, 4
// ... checkpoints, at most this many apart.
constexpr int32_t SEARCH_BACKOFF_LIMIT = 64;
// Changes kept per capture; later ones are left out (ShiftMap::full), and
// the capture casts no vote from the first of them on.
constexpr int32_t SHIFT_CHANGE_CAPACITY = 256;
// Merge segments per capture: a change gives at most two (a stretch
// without a vote, then the new shift), a full table one more, and the shift
// from the start one.
constexpr int32_t SHIFT_SEGMENT_CAPACITY = 2 * SHIFT_CHANGE_CAPACITY + 2;

struct ShiftChange {
  int64_t frame;        // the vote frame at which the shift before stops agreeing
  int32_t shiftFrames;  // the capture's shift after the change (MergeOptions' sense, in frames)
  // shiftFrames less the shift before: > 0 the capture is late from frame on
  // (it repeats or inserts that many frames, which are skipped); < 0 it is
  // early (it lacks that many frames, from frame on it has no vote for them).
  int32_t deltaFrames;
};

struct ShiftMap {
  bool checked;         // the capture was in step at some checkpoint
  bool judged;          // its window had signal at some point judged
  int32_t startShift;   // its shift from the first frame on, until the first change
  int32_t changeCount;  // in changes, ascending by frame
  bool full;            // more changes were found than the table holds
  int64_t fullFrame;    // when full: the vote frame of the first change left out
  ShiftChange changes[SHIFT_CHANGE_CAPACITY];
};

// Begins the shift maps of sources[0 .. sourceCount) (3 to 26, layouts
// from FindSamples) against the majority, starting from startShifts[k] (in
// frames of FrameBytesOf(layouts[0])). Before any read, each capture's bytes
// up to what it will read are asked for through reads (null: none). A
// capture never in step keeps its start shift and no changes. Frames wider
// than SHIFT_MAX_FRAME_BYTES are not checked (the maps are finished at
// once). Not reentrant: one set at a time, fixed buffers.
void BeginShiftMaps(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                    const int32_t* startShifts, ShiftMap* maps, const ReadAheadRequest* reads);

// Another way of asking for the bytes before they are read, for what follows.
void SetShiftMapReads(const ReadAheadRequest* reads);

// Judges every checkpoint up to vote frame throughFrame, in order, and the
// last points once they are reached; the maps then hold every change before
// throughFrame - SHIFT_MAP_LOOKAHEAD_FRAMES. Leaves read positions
// unspecified. True once the maps are finished.
bool AdvanceShiftMaps(int64_t throughFrame);
bool ShiftMapsFinished();

// The alignment decision before a merge's vote begins: the maps begun from
// shift 0 and judged through capture a's first firstFrames frames (further,
// a stretch as long at a time, while no capture has signal); where some
// capture with signal there was never in step with a majority (all shifted
// apart, another recording), the offset check against capture a in that
// stretch (CheckCaptureShifts) gives the shifts the maps begin from again.
// Each capture's shift from the start is then its map's startShift; the
// merge advances the maps on (AdvanceShiftMaps), reading ahead its own way
// (SetShiftMapReads).
void StartAlignment(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts, ShiftMap* maps,
                    const ReadAheadRequest* reads, int64_t firstFrames);

// The whole maps at once (BeginShiftMaps, then AdvanceShiftMaps to the end),
// nothing asked before a read.
void FindShiftMaps(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                   const int32_t* startShifts, ShiftMap* maps);

// The merge's segments for a map (frames of frameBytes), into segments
// (SHIFT_SEGMENT_CAPACITY): with fromStart, first the map's shift from the
// start from word 0 on (found once the merge had begun with another); then
// per change, the words of the frames it lacks (or of a word that holds
// bytes of two frames on either side of the change) as a segment without a
// vote, then its new shift from the first word wholly after them. A full
// map ends in a segment without a vote from the first change it left out:
// from there on the capture's timing is not known. Returns how many,
// ascending by firstWord; a change that overlaps the one before replaces
// its later segments.
int32_t ShiftMapSegments(const ShiftMap& map, int32_t frameBytes, SourceSegment* segments, bool fromStart = false);
