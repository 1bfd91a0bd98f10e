// A capture's decoded bytes, handed from the thread that decodes it to the
// thread that votes, through a window of memory instead of a file: the
// reader reads them as a file's, at any offset from a little behind the
// furthest it has asked for on, while the decoder fills the room ahead.
//
// Contract. One writer thread and one reader thread; one lock and one
// condition variable, every wait in a loop with an end of its own:
// - The writer asks for room (DecodeRingSpace: waits while the window is
//   full, until the reader moves on or stops), decodes into it and commits
//   what it wrote (DecodeRingCommit) with the capture's gaps so far; it ends
//   with DecodeRingFinish, cleanly or failed. Everything it did before the
//   finish is seen by a reader that has seen the end.
// - The bytes held are [base, written), at most capacity. Each read moves
//   base up to behind bytes short of the furthest byte asked for, so that
//   the reader may seek back that far; a read that starts before base
//   (further back than that) gives -1 and marks the ring missed. A read waits until its bytes are written or the writer has
//   finished: it gives fewer only at the end (or -1 after a failed end).
// - The gaps the writer commits with bytes are known to the reader with
//   those bytes (DecodeRingWait), never after them.
// - The reader may stop at any time (DecodeRingStop): reads give 0 from
//   then on; the writer's room is given without waiting and its bytes
//   dropped (keepDecoding, so that the decoder still meets its end) or it
//   is given none (the writer should finish).
// No allocation but the window's own, at DecodeRingOpen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/flac_capture.h"
#include "engine/frame_stretch.h"

// The gaps a ring hands over: as many as a reader lists.
constexpr int32_t DECODE_RING_GAP_CAPACITY = FLAC_GAP_CAPACITY;

struct DecodeRing {
  std::mutex lock;
  std::condition_variable changed;
  uint8_t* bytes;   // capacity bytes; byte i of the stream at i % capacity
  int64_t capacity;
  int64_t behind;   // how far a read may start behind the furthest byte asked for
  int64_t base;     // the first byte held
  int64_t written;  // the bytes committed
  int64_t asked;    // the furthest byte a read or wait asked for
  bool finished;    // the writer is done
  bool failed;      // and it ended in a failure
  bool missed;      // a read started before base
  bool stopped;     // the reader is done
  bool keepDecoding;
  int32_t gapCount;
  FrameStretch gaps[DECODE_RING_GAP_CAPACITY];
};

// What the reader knows of the writer at a moment.
struct DecodeRingState {
  int64_t written;
  bool finished;
  bool failed;
  bool missed;
  int32_t gapCount;  // the gaps so far (copied out by DecodeRingWait)
};

// Allocates the window: capacity bytes, reads as far as behind (less than
// capacity) back from the furthest asked for. False when there is no
// memory for it.
bool DecodeRingOpen(DecodeRing& ring, int64_t capacity, int64_t behind);

// Frees the window, once both sides are done with it.
void DecodeRingClose(DecodeRing& ring);

// The writer: *at is where the next bytes go; waits until limit bytes are
// free there, or as many as are left before the window's end (so a window a
// multiple of limit, filled in commits of limit, always gives limit), and
// returns that room. 0 once the reader stopped without keepDecoding. limit
// is at most capacity - behind: the room a waiting reader leaves.
int32_t DecodeRingSpace(DecodeRing& ring, int32_t limit, uint8_t** at);

// The writer: count bytes written at the room's start are the stream's
// next; gaps[0, gapCount) are the capture's gaps so far (in order, the last
// one perhaps grown since the last commit, none removed).
void DecodeRingCommit(DecodeRing& ring, int32_t count, const FrameStretch* gaps, int32_t gapCount);

// The writer is done: the stream ends at the bytes written, failed or not.
void DecodeRingFinish(DecodeRing& ring, bool failed);

// The reader: count bytes from offset into buffer, waiting for them. The
// bytes given (fewer only at the end), 0 after a stop, -1 where the writer
// failed before offset + count or offset lies before the window (missed).
int32_t DecodeRingRead(DecodeRing& ring, int64_t offset, uint8_t* buffer, int32_t count);

// The reader: waits until the bytes before through are written or the
// writer has finished (through counts as asked for, as a read's end does);
// gives the state then, with the gaps so far copied into gaps (capacity
// DECODE_RING_GAP_CAPACITY) from entry known - 1 on (the entries before
// it, which the caller holds from the call before, do not change).
DecodeRingState DecodeRingWait(DecodeRing& ring, int64_t through, FrameStretch* gaps, int32_t known);

// The reader is done (see the contract).
void DecodeRingStop(DecodeRing& ring, bool keepDecoding);
