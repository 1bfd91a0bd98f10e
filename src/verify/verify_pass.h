// The copy checksums of one file set, made while it is merged: each capture's
// from the sample bytes the vote reads of it, the merged file's from the
// samples as they are written (SampleObserver), so that no file is read
// twice. The checksums are computed on worker threads from a small ring of
// blocks per stream (verify/hand_over.h). The vote's thread waits when a
// ring is full, and when it needs a slot of the blocks' references again
// while a worker still reads it; a block's base that no worker has begun
// by then it makes itself. A block's
// reference is copied once for all streams (by the merge, while it compares
// the next capture with it: SampleObserver::referenceCopy): the others come
// as its bytes and the words at which they differ from it (the merged block
// as the words the vote changed), and their checksums are made once of
// those bytes and then each stream's from its words (ChecksumBase).
// It also tells which captures hold the same sample bytes.
//
// What a capture's checksums cover: its sample bytes (the data chunk, as
// far as the file holds it; never the header, a pad byte or chunks after
// it) that the vote read, in the order read. That is the capture's whole
// samples, the checksums its own file's, unless the vote did not read all
// of them: a capture merged at a shift (--align) is read from its shifted
// start, the vote ends with capture a's samples (a longer capture's end is
// not read), and it ends early at a gap no capture covers. StreamChecksums
// says which bytes were covered.
//
// Identical captures: two captures are the same witness when both were read
// whole, hold the same number of sample bytes, and every block the vote read
// of one equals byte for byte the block it read of the other at the same
// place (compared as the blocks come, while they are still in the ring).
//
// One pass at a time (fixed buffers); not for the vote's hot loop to call
// other than through the observer.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/merge.h"
#include "verify/verify_checksums.h"

// Where a stream's samples lie in its file.
struct VerifySpan {
  int64_t dataStart;    // file offset of the first sample byte
  int64_t sampleBytes;  // sample bytes the file holds
};

struct StreamChecksums {
  CopyChecksums sums;   // of the covered bytes (sums.bytes of them)
  int64_t sampleBytes;  // sample bytes the file holds
  int64_t firstByte;    // sample byte the covered bytes start at (0 when none)
  bool inOrder;         // each covered piece followed on the one before
};

// True when the checksums are those of the stream's whole samples.
bool CoversWhole(const StreamChecksums& stream);

struct VerifyResult {
  int32_t sourceCount;
  StreamChecksums sources[MAX_SOURCES];
  StreamChecksums merged;
  // The lowest capture whose samples equal capture k's byte for byte (both
  // read whole); k itself when there is none.
  int32_t sameAs[MAX_SOURCES];
};

// Begins the pass of a file set of sourceCount captures (spans[k]: capture
// k's samples) and mergedBytes merged sample bytes, at position on its disc
// (TRACK_NOT_CD: CRCs only). Starts its worker threads (none where the
// system gives none: the checksums are then made on the calling thread).
void StartVerifyPass(int32_t sourceCount, const VerifySpan* spans, int64_t mergedBytes, TrackPosition position);

// The workers the next passes start: 0 to 3 (0: the checksums are made on
// the calling thread), or -1 for as many as the machine's cores allow (the
// default). And the longest a worker with nothing to take sleeps before it
// looks again (0: the default). For tests: a long nap makes a wake that is
// lost show as a late finish.
void SetVerifyWorkers(int32_t workers);
void SetVerifyNap(std::chrono::microseconds nap);

// The observer to give the merge (MergeOptions::samples).
const SampleObserver* VerifyPassObserver();

// True when every capture in captures (bit k: capture k; two or more) has
// held the same sample bytes as the others so far.
bool VerifySameSoFar(uint32_t captures);

// Waits for the workers, ends them, and gives the checksums. Call once per
// StartVerifyPass, also when the merge failed.
void FinishVerifyPass(VerifyResult* result);
