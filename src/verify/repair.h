// Mending a merged track that no known good checksum confirms: the words at
// which the captures disagreed are kept as the vote meets them, and among
// the values the captures held there the search looks for the choice that
// makes the track's checksums those of a reference (a response record, a
// log's copy CRC).
//
// The choices are units of words: a stretch of disagreement (a burst: words
// fewer than REPAIR_BURST_GAP_WORDS apart) taken whole from one capture, or
// one frame whose words are chosen each on its own. Every unit's option 0 is
// the vote's; a unit's options change disjoint frames, so their effects on
// the checksums add up: CRC-32 is affine over GF(2) for a fixed length (an
// option changes it by a XOR of its own), AccurateRip's sums are sums
// mod 2^32 of per-frame terms. The search takes, in turn:
//   1. the values of a capture that a reference confirms, all at once;
//   2. the undecided stretches (no two agreed, or only a pair), each whole;
//   3. the frames of those stretches, each on its own;
//   4. the stretches a majority decided added to 2, smallest margin first.
// A step is searched only when a wrong combination is unlikely to match by
// chance: its combinations times the checksum sets compared must be below
// 2^(bits - 20), bits those the matched set's checksums can see of the
// changes (RepairCheckBits). Up to 2^22 combinations are all tried; more are
// solved: the CRC as 32 linear equations over GF(2) (its solutions then
// tried), AccurateRip's two sums by meeting in the middle. A combination is
// taken only where it is the only one that matches.
#pragma once

#include <cstdint>

#include "engine/merge.h"
#include "verify/verify_checksums.h"

// The words kept of one file set, at most this many bytes of them.
constexpr int64_t REPAIR_KEEP_BYTES = int64_t{16} << 20;
// Disagreeing words fewer than this many words apart are one stretch.
constexpr int64_t REPAIR_BURST_GAP_WORDS = 64;
// Up to this many combinations of a step are tried one by one.
constexpr int32_t REPAIR_ENUMERATE_LOG2 = 22;

// Begins keeping the disagreements of a file set of sourceCount captures.
void StartRepairKeep(int32_t sourceCount);
// SampleObserver::disagreement: keeps the word, until the store is full.
void KeepDisagreement(int64_t word, const int32_t* values, uint32_t voting, int32_t outcome, void* context);
// Words kept, and whether some did not fit.
int64_t RepairKeptWords();
bool RepairKeepFull();

enum RepairCheckKind : int32_t {
  CHECK_CRC32 = 0,
  CHECK_CRC32_NO_ZERO = 1,  // checks a combination found by the others; solves nothing
  CHECK_AR_V1 = 2,
  CHECK_AR_V2 = 3,
};

struct RepairCheck {
  int32_t kind;  // RepairCheckKind
  uint32_t value;
};

// Checksums that a repaired track must all match at once: one reference.
constexpr int32_t REPAIR_SET_CHECKS = 4;
struct RepairSet {
  int32_t checkCount;
  RepairCheck checks[REPAIR_SET_CHECKS];
};

constexpr int32_t REPAIR_MAX_SETS = 96;

// What the search knows of the track besides the kept words.
struct RepairTrack {
  int64_t sampleBytes;    // of the merged track
  TrackPosition position; // for the frames AccurateRip counts
  CopyChecksums sums;     // of the merged track as the vote made it
  int32_t sourceCount;
  int32_t setCount;
  RepairSet sets[REPAIR_MAX_SETS];
  // Captures whose own samples a reference confirms (bit k).
  uint32_t confirmedCaptures;
  // Word word of the merged track as the vote wrote it: what AccurateRip's
  // sums of a frame need of the word beside a kept one. False when it
  // cannot be read.
  bool (*readWord)(int64_t word, uint16_t* value, void* context);
  void* readContext;
};

enum RepairStatus : int32_t {
  REPAIR_FOUND = 0,
  REPAIR_NO_REFERENCE,        // no set for the track
  REPAIR_TOO_MANY_DIFFERENCES,// the kept words did not fit
  REPAIR_TOO_MANY_OPEN,       // openPositions: the step that could not be searched
  REPAIR_NO_MATCH,            // every step searched, no combination matches
  REPAIR_AMBIGUOUS,           // more than one combination matches: none is taken
};

struct RepairStretch {
  int64_t firstWord;
  int64_t lastWord;
  int64_t words;      // words changed in it
  uint32_t captures;  // the captures whose values it took (bit k)
};

constexpr int32_t REPAIR_STRETCH_ROWS = 256;

struct RepairResult {
  int32_t status;         // RepairStatus
  int64_t openPositions;  // REPAIR_TOO_MANY_OPEN: the words open in the step
  int32_t set;            // REPAIR_FOUND: the index of the set matched
  int64_t changedWords;
  int32_t stretchCount;   // stretches of changed words (REPAIR_BURST_GAP_WORDS apart)
  int32_t stretchRows;    // the first REPAIR_STRETCH_ROWS of them
  RepairStretch stretches[REPAIR_STRETCH_ROWS];
};

// Searches the kept words of the file set for track. With REPAIR_FOUND the
// changes are RepairChanges' until the next search.
void SearchRepair(const RepairTrack& track, RepairResult* result);

// The changes found: count of them, each word << 16 | its new value,
// ascending by word.
int64_t RepairChangeCount();
const uint64_t* RepairChanges();

// The bits of a check that changes at the given open words can affect:
// CRC-32 32; AccurateRip v1 32 less the trailing zero bits common to every
// word's weight (the frame's index, times 2^16 on the right channel; a word
// of a frame the sums leave out has none); v2, whose folding makes it a sum
// mod 2^32 - 1 but for its carries, the bits of (2^32 - 1) / g, g the
// common divisor of the frames' indices and 2^32 - 1; the CRC without zero
// words 0 (it checks, it does not find). words[0, count) are word indices.
int32_t RepairCheckBits(int32_t kind, const int64_t* words, int64_t count, int64_t totalFrames,
                        TrackPosition position);
