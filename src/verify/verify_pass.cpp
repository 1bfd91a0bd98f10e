#include "verify/verify_pass.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/cache_bypass_copy.h"
#include "verify/hand_over.h"

namespace {

constexpr int32_t STREAMS = MAX_SOURCES + 1;  // the captures, then the merged samples
constexpr int32_t MERGED = MAX_SOURCES;
constexpr int32_t SLOT_BYTES = 2 * MERGE_BLOCK_WORDS;  // one block of the merge
// Pieces a stream's ring holds, and the references of as many blocks.
constexpr int32_t RING_PIECES = HAND_OVER_SLOTS;
static_assert(STREAMS <= HAND_OVER_MOST_RINGS);
// The pieces copied whole, of all streams together, take at most this (and
// at least two a stream).
constexpr int64_t RING_BUDGET = 16 << 20;
// The differences a piece given as its block's reference's bytes may carry
// (the merge gives a source so only where it differs at a 32nd of the
// block's words or fewer); a piece with more is built in its slot instead.
constexpr int32_t SLOT_ENTRIES = MERGE_BLOCK_WORDS / 32;
static_assert(SLOT_BYTES <= CHECKSUM_BASE_MOST_BYTES);

// How a piece waiting for its worker is held.
enum PieceKind : int32_t {
  PIECE_COPIED = 0,     // in its stream's slot
  PIECE_REFERENCE = 1,  // a block's reference's bytes, but at its differences
};

struct Piece {
  int32_t kind;
  int32_t bytes;       // PIECE_COPIED: its slot of SlotBytes
  int32_t reference;   // PIECE_REFERENCE: the slot of ReferenceBytes
  int32_t offset;      // byte of the slot or reference block the piece starts at
  int32_t count;
  int32_t entryCount;  // PIECE_REFERENCE: its differences, in SlotEntries
};

// The rings: piece p of stream i is at slot p % RING_PIECES, its bytes
// copied into one of the stream's slots of SlotBytes, or its block's bytes
// in ReferenceBytes (the block's reference, copied once for every stream)
// but at its differences, kept in SlotEntries. Touched only as far as the
// streams of a pass use them.
alignas(64) uint8_t SlotBytes[STREAMS][RING_PIECES][SLOT_BYTES];
alignas(64) uint8_t ReferenceBytes[RING_PIECES][SLOT_BYTES];
uint64_t SlotEntries[STREAMS][RING_PIECES][SLOT_ENTRIES];  // as the merge gives them
// Where each worker (or the vote's thread, without workers) rebuilds a piece.
alignas(64) uint8_t RebuiltBytes[STREAMS][SLOT_BYTES];

// A worker that has taken every piece waiting sleeps, for a quarter of a
// millisecond at most (about two blocks), and takes what came meanwhile:
// the vote wakes a sleeping worker only once half its ring waits, or when
// it has to wait for it. Waking it costs the vote a system call (and on a
// virtual machine an exit to the host, tens of microseconds); a worker that
// wakes by itself before half its ring fills costs the vote nothing (a nap
// of a millisecond let the vote wake one every other block, 3 % of its
// time). A worker does not spin while it waits: a busy core slows the
// vote's (the processor's clock and caches are shared). Where the system's
// timed waits are coarse (Windows: a millisecond or more), the wake at half
// a ring keeps the vote going.
constexpr std::chrono::microseconds NAP_TIME{250};
// Workers: three take the checksums of a few streams faster than the vote
// reads from the page cache (each about 2.4 GB/s, 1.6 on very quiet audio),
// and each more busy core costs the merge's threads a little. With many
// captures the streams' differences are the work: one more worker for every
// STREAMS_PER_WORKER streams past the first three workers' share, up to
// MAX_WORKERS (on 26 captures six made --verify cost 1.01 of a merge
// without it, against 1.06 with three).
constexpr int32_t FEW_WORKERS = 3;
constexpr int32_t STREAMS_PER_WORKER = 4;
constexpr int32_t MAX_WORKERS = 6;
static_assert(MAX_WORKERS <= HAND_OVER_MOST_WORKERS);

// Stream i's pieces pass through ring i of the pass's hand-over: a slot's
// piece is written (by the vote's thread) before it is published, and read
// (by the stream's worker) before it is marked taken.
struct Stream {
  // Set when the pass starts.
  alignas(64) bool used;
  VerifySpan span;
  ChecksumStanding standing;  // before any piece (frames 0)
  bool takesBases;            // false for a stream that keeps its last frames
  Piece pieces[RING_PIECES];
  alignas(64) ChecksumStream sums;  // the worker's alone while the pass runs
  // The vote's thread alone: what was covered.
  alignas(64) int64_t nextByte;
  int64_t fedBytes;  // the covered pieces' bytes
  int64_t firstByte;
  bool any;
  bool inOrder;
  int64_t copied;  // pieces copied so far
  // The last piece given, for the comparison of identical captures.
  int64_t pieceBlock;
  int64_t pieceAt;
  int32_t pieceSlot;
};

// The base of a slot of ReferenceBytes: asked for by the vote's thread with
// the first piece handed over that it can serve, for where that piece's
// stream will stand, and made by the first worker that looks (one making a
// block's base while others make the next ones'), or by the vote's thread
// when it needs the slot again and nobody has begun. Its state is reset (by
// the vote's thread) when the slot is taken again, which neither a piece
// waiting nor a base asked for uses then. A worker whose piece waits for a
// base another thread makes sleeps until the maker wakes it (the base's
// slot is the key it waits for).
struct SharedBase {
  alignas(64) std::atomic<int32_t> state;
  // Set by the vote's thread before it asks.
  int32_t offset;  // in the slot: the piece the base is made of
  int32_t count;
  ChecksumStanding standing;
  alignas(64) ChecksumBase sums;  // by the thread that makes it
};

struct Pass {
  int32_t sourceCount;
  int32_t byteSlots;  // slots of SlotBytes a stream uses
  HandOver handOver;  // its workerCount 0: the checksums are made on the vote's thread
  Stream streams[STREAMS];
  SampleObserver observer;
  int64_t block;  // blocks of merged bytes given so far: pieces of one block share it
  // The reference of the current block: its bytes, whole, in
  // ReferenceBytes[referenceSlot], while referenceBlock is block.
  int64_t referenceBlock;
  int64_t referenceCount;  // slots of ReferenceBytes taken so far
  int32_t referenceSlot;
  int32_t referenceBytes;
  // The slot the merge copies block copyBlock's reference into (while it
  // compares the next capture with it). Until it has (copyPending), the
  // reference's own piece waits: it is capture copySource's from sample
  // byte copyAt, and no piece that reads the slot is handed over before.
  int64_t copyBlock;
  int32_t copySlot;
  bool copyPending;
  int32_t copySource;
  int64_t copyAt;
  // The outcome of block outcomeBlock: its reference's bytes but at
  // outcome[0, outcomeCount), as the merge gives them.
  int64_t outcomeBlock;
  int32_t outcomeCount;
  uint64_t outcome[SLOT_ENTRIES];
  // Identical captures: the lowest capture of each one's class, and that at
  // the start of the current block.
  int32_t same[MAX_SOURCES];
  int32_t sameAtBlock[MAX_SOURCES];
  // Of each slot of ReferenceBytes since the pass began: the pieces and
  // bases that use it, given (by the vote's thread) and taken (by the
  // workers); the slot is free when they are as many.
  int64_t referenceGiven[RING_PIECES];
  bool baseAsked[RING_PIECES];  // this use of the slot has asked for its base
  alignas(64) std::atomic<int64_t> referenceTaken[RING_PIECES];
  SharedBase bases[RING_PIECES];
};

Pass ThePass;

// The workers and the nap of the next passes (tests choose them).
int32_t WorkersWanted = -1;  // -1: as the machine's cores allow
std::chrono::microseconds NapTime = NAP_TIME;

// The bytes a piece's differences change, one by one in ascending order:
// the piece starts at byte offset of its block and holds count bytes.
struct PatchCursor {
  const uint64_t* entries;
  int32_t entryCount;
  int32_t offset;
  int32_t count;
  int32_t index;  // the entry, and its byte (0 or 1), looked at next
  int32_t half;
};

// The next changed byte: its place in the piece and its value. False when
// there is none left.
bool NextPatch(PatchCursor& c, int32_t* at, uint8_t* value) {
  for (; c.index < c.entryCount; c.half = 0, ++c.index) {
    const uint64_t entry = c.entries[c.index];
    for (; c.half < 2; ++c.half) {
      const int32_t place = 2 * ChangeWord(entry) + c.half - c.offset;
      if (place < 0) continue;
      if (place >= c.count) {
        c.index = c.entryCount;
        return false;
      }
      *at = place;
      *value = static_cast<uint8_t>(ChangeValue(entry) >> (8 * c.half));
      ++c.half;
      return true;
    }
  }
  return false;
}

// The bytes of a piece: its base, but where the cursor says.
struct PieceView {
  const uint8_t* base;
  PatchCursor patches;
};

PieceView ViewOf(const Pass& pass, int32_t i, int32_t slot) {
  const Piece& piece = pass.streams[i].pieces[slot];
  if (piece.kind == PIECE_COPIED) {
    return PieceView{SlotBytes[i][piece.bytes] + piece.offset, PatchCursor{nullptr, 0, 0, piece.count, 0, 0}};
  }
  return PieceView{ReferenceBytes[piece.reference] + piece.offset,
                   PatchCursor{SlotEntries[i][slot], piece.entryCount, piece.offset, piece.count, 0, 0}};
}

// The piece's bytes: where they are, or rebuilt into rebuilt.
const uint8_t* PieceBytes(const Pass& pass, int32_t i, int32_t slot, uint8_t* rebuilt) {
  PieceView view = ViewOf(pass, i, slot);
  const Piece& piece = pass.streams[i].pieces[slot];
  if (piece.kind == PIECE_COPIED || piece.entryCount == 0) return view.base;
  std::memcpy(rebuilt, view.base, static_cast<size_t>(piece.count));
  int32_t at;
  uint8_t value;
  while (NextPatch(view.patches, &at, &value)) rebuilt[at] = value;
  return rebuilt;
}

// The checksums of a block's reference bytes, made once and used by every
// stream whose piece is the same bytes but at its differences: it costs
// them their differences rather than their bytes.
enum BaseState : int32_t { BASE_NONE = 0, BASE_ASKED = 1, BASE_MAKING = 2, BASE_MADE = 3 };

// Makes the base of a slot of ReferenceBytes if it is asked for and nobody
// makes it yet: true when this thread (worker self, or -1: the vote's) made
// it. It then wakes the workers that sleep until it is made.
bool MakeBase(Pass& pass, int32_t reference, int32_t self) {
  SharedBase& base = pass.bases[reference];
  int32_t state = BASE_ASKED;
  if (!base.state.compare_exchange_strong(state, BASE_MAKING, std::memory_order_acquire)) return false;
  MakeChecksumBase(&base.sums, base.standing, ReferenceBytes[reference] + base.offset, base.count);
  // The maker's store before WakeWaitingWorkers' look (the hand-over's
  // ordering): a worker going to sleep for the base sees it made, or is woken.
  base.state.store(BASE_MADE, std::memory_order_seq_cst);
  pass.referenceTaken[reference].fetch_add(1, std::memory_order_release);
  WakeWaitingWorkers(pass.handOver, self);
  return true;
}

// Makes every base asked for that nobody makes yet: true when it made one.
bool MakeAskedBases(Pass& pass, int32_t self) {
  bool made = false;
  for (int32_t reference = 0; reference < RING_PIECES; ++reference) {
    if (pass.bases[reference].state.load(std::memory_order_relaxed) == BASE_ASKED) {
      made = MakeBase(pass, reference, self) || made;
    }
  }
  return made;
}

enum FromBase : int32_t {
  FROM_BASE_TAKEN = 0,  // the piece is taken
  FROM_BASE_NOT = 1,    // the piece cannot take the base (none for it, or the stream stands elsewhere)
  FROM_BASE_LATER = 2,  // another thread is making the base
};

// Stream i's piece in slot (given as its block's reference's bytes), from
// the block's base, made here if it is asked for and nobody makes it yet.
FromBase ConsumeFromBase(Pass& pass, int32_t i, int32_t slot, int32_t self) {
  Stream& s = pass.streams[i];
  const Piece& piece = s.pieces[slot];
  if (!CanTakeFromBase(s.sums, piece.count)) return FROM_BASE_NOT;
  SharedBase& base = pass.bases[piece.reference];
  MakeBase(pass, piece.reference, self);
  const int32_t state = base.state.load(std::memory_order_acquire);
  if (state == BASE_MAKING) return FROM_BASE_LATER;
  if (state != BASE_MADE || base.offset != piece.offset || base.count != piece.count) return FROM_BASE_NOT;
  return FeedFromBase(&s.sums, base.sums, ReferenceBytes[piece.reference] + piece.offset, SlotEntries[i][slot],
                      piece.entryCount, piece.offset / 2)
             ? FROM_BASE_TAKEN
             : FROM_BASE_NOT;
}

// Takes stream i's piece in slot on worker self (-1: the vote's thread,
// without workers): its checksums, and the reference it used is free for
// it. False when the piece waits for its base, which another thread is
// making: a worker does not wait for another (a core busy waiting slows the
// vote's), it takes other work or sleeps until the base is made.
bool Consume(Pass& pass, int32_t i, int32_t slot, int32_t self) {
  Stream& s = pass.streams[i];
  const Piece& piece = s.pieces[slot];
  const FromBase from = piece.kind == PIECE_REFERENCE ? ConsumeFromBase(pass, i, slot, self) : FROM_BASE_NOT;
  if (from == FROM_BASE_LATER) return false;
  uint8_t* const rebuilt = RebuiltBytes[self >= 0 ? self : 0];
  if (from == FROM_BASE_NOT) FeedChecksums(&s.sums, PieceBytes(pass, i, slot, rebuilt), piece.count);
  if (piece.kind == PIECE_REFERENCE) pass.referenceTaken[piece.reference].fetch_add(1, std::memory_order_release);
  return true;
}

// A worker's work (the hand-over's take): the bases asked for, then the
// pieces its streams' rings hold, as far as each can be taken.
bool TakeWork(HandOver& handOver, int32_t worker, int32_t* waitingFor, void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  bool took = MakeAskedBases(pass, worker);
  for (int32_t i = 0; i < STREAMS; ++i) {
    HandOverRing& ring = handOver.rings[i];
    if (!pass.streams[i].used || ring.worker != worker) continue;
    for (int64_t next = NextToTake(ring); next < PublishedPieces(ring); ++next) {
      const auto slot = static_cast<int32_t>(next % RING_PIECES);
      if (!Consume(pass, i, slot, worker)) {
        *waitingFor = pass.streams[i].pieces[slot].reference;
        break;
      }
      MarkTaken(ring, next);
      took = true;
    }
  }
  return took;
}

// True once the base of slot reference is no longer being made (the
// hand-over's made: the sleeper's look, seq_cst).
bool BaseMade(int32_t reference, void* context) {
  return static_cast<Pass*>(context)->bases[reference].state.load(std::memory_order_seq_cst) != BASE_MAKING;
}

// Stream i's next slot, once fewer than depth of its pieces wait.
int32_t FreeSlot(Pass& pass, int32_t i, int32_t depth) {
  return static_cast<int32_t>(WaitForRoom(pass.handOver, i, depth) % RING_PIECES);
}

// Stream i's next slot for a piece to be copied, and its slot of SlotBytes
// (free: fewer than byteSlots pieces wait, so the last one copied there
// has been taken).
int32_t FreeCopySlot(Pass& pass, int32_t i, Piece* piece) {
  const int32_t slot = FreeSlot(pass, i, pass.byteSlots);
  Stream& s = pass.streams[i];
  *piece = Piece{PIECE_COPIED, static_cast<int32_t>(s.copied++ % pass.byteSlots), 0, 0, 0, 0};
  return slot;
}

// Asks for the base of the reference stream i's piece uses, for where the
// stream will stand, unless it is asked for already or cannot serve it. The
// piece is the last one covered of the stream (a piece is handed over as it
// is covered).
void AskForBase(Pass& pass, const Stream& s, const Piece& piece) {
  const int64_t fedBefore = s.fedBytes - piece.count;
  if (pass.baseAsked[piece.reference] || !s.takesBases || fedBefore % 4 != 0 || piece.offset % 4 != 0 ||
      piece.count % 4 != 0 || piece.count > CHECKSUM_BASE_MOST_BYTES) {
    return;
  }
  SharedBase& base = pass.bases[piece.reference];
  base.offset = piece.offset;
  base.count = piece.count;
  base.standing = s.standing;
  base.standing.frames = fedBefore / 4;
  pass.baseAsked[piece.reference] = true;
  ++pass.referenceGiven[piece.reference];  // the base's maker reads the slot
  base.state.store(BASE_ASKED, std::memory_order_release);
}

// Hands stream i's piece in slot to its worker (without workers, takes it).
void Publish(Pass& pass, int32_t i, int32_t slot) {
  Stream& s = pass.streams[i];
  if (s.pieces[slot].kind == PIECE_REFERENCE) {
    ++pass.referenceGiven[s.pieces[slot].reference];
    AskForBase(pass, s, s.pieces[slot]);
  }
  if (pass.handOver.workerCount == 0) Consume(pass, i, slot, -1);
  PublishPiece(pass.handOver, i);
}

// True when the last pieces of captures k and j, of this block, hold the
// same bytes at the same place.
bool SamePiece(const Pass& pass, int32_t k, int32_t j) {
  const Stream& a = pass.streams[k];
  const Stream& b = pass.streams[j];
  if (a.pieceBlock != pass.block || b.pieceBlock != pass.block || a.pieceAt != b.pieceAt ||
      a.pieces[a.pieceSlot].count != b.pieces[b.pieceSlot].count) {
    return false;
  }
  // The last pieces are still in their rings (a slot is written again only
  // with its stream's next piece), and so are the references they use.
  const int32_t count = a.pieces[a.pieceSlot].count;
  PieceView x = ViewOf(pass, k, a.pieceSlot);
  PieceView y = ViewOf(pass, j, b.pieceSlot);
  int32_t xAt = 0;
  int32_t yAt = 0;
  uint8_t xValue = 0;
  uint8_t yValue = 0;
  bool xMore = NextPatch(x.patches, &xAt, &xValue);
  bool yMore = NextPatch(y.patches, &yAt, &yValue);
  // The stretches between changed bytes compared at once, each changed byte
  // on its own.
  for (int32_t done = 0;;) {
    const int32_t at = std::min(xMore ? xAt : count, yMore ? yAt : count);
    if (at > done && x.base != y.base &&
        std::memcmp(x.base + done, y.base + done, static_cast<size_t>(at - done)) != 0) {
      return false;
    }
    if (at == count) return true;
    const bool xChanged = xMore && xAt == at;
    const bool yChanged = yMore && yAt == at;
    if ((xChanged ? xValue : x.base[at]) != (yChanged ? yValue : y.base[at])) return false;
    if (xChanged) xMore = NextPatch(x.patches, &xAt, &xValue);
    if (yChanged) yMore = NextPatch(y.patches, &yAt, &yValue);
    done = at + 1;
  }
}

// Capture k's piece of this block is in: k stays with its class while its
// piece equals its class's lowest capture's. Otherwise it joins the first
// capture that left the same class in this block with the same bytes, or
// starts a class of its own.
void ComparePiece(Pass& pass, int32_t k) {
  const int32_t leader = pass.same[k];
  if (leader == k || SamePiece(pass, k, leader)) return;
  for (int32_t j = leader + 1; j < k; ++j) {
    if (pass.sameAtBlock[j] != leader || pass.same[j] != j) continue;
    if (SamePiece(pass, k, j)) {
      pass.same[k] = j;
      return;
    }
  }
  pass.same[k] = k;
}

// Of a piece of stream i at sample byte at, count bytes long: the part
// within the stream's samples ([*from, *to)), and what is covered. False
// when none of it is.
bool Covered(Pass& pass, int32_t i, int64_t at, int64_t count, int64_t* from, int64_t* to) {
  Stream& s = pass.streams[i];
  // Only the stream's samples: not its header, nor what follows them.
  *from = at < 0 ? 0 : at;
  *to = at + count < s.span.sampleBytes ? at + count : s.span.sampleBytes;
  if (*to <= *from) return false;
  if (!s.any) {
    s.any = true;
    s.firstByte = *from;
  } else if (*from != s.nextByte) {
    s.inOrder = false;
  }
  s.nextByte = *to;
  s.fedBytes += *to - *from;
  return true;
}

// Stream i's piece in slot is in place: it is handed over and compared.
void TakePiece(Pass& pass, int32_t i, int64_t from, int32_t slot) {
  Stream& s = pass.streams[i];
  Publish(pass, i, slot);
  s.pieceBlock = pass.block;
  s.pieceAt = from;
  s.pieceSlot = slot;
  if (i < pass.sourceCount) ComparePiece(pass, i);
}

// A piece of stream i at sample byte at, copied into its slot.
void TakeCopied(Pass& pass, int32_t i, int64_t at, const uint8_t* bytes, int32_t count) {
  int64_t from;
  int64_t to;
  if (!Covered(pass, i, at, count, &from, &to)) return;
  Piece piece;
  const int32_t slot = FreeCopySlot(pass, i, &piece);
  piece.count = static_cast<int32_t>(to - from);
  CopyBypassingCache(SlotBytes[i][piece.bytes], bytes + (from - at), piece.count);
  pass.streams[i].pieces[slot] = piece;
  TakePiece(pass, i, from, slot);
}

// A piece of stream i at sample byte at, count bytes long, that is the
// current block's reference's bytes but at entries[0, entryCount).
void TakeLikeReference(Pass& pass, int32_t i, int64_t at, int32_t count, const uint64_t* entries,
                       int32_t entryCount) {
  int64_t from;
  int64_t to;
  if (!Covered(pass, i, at, count, &from, &to)) return;
  const Piece piece{PIECE_REFERENCE, 0, pass.referenceSlot, static_cast<int32_t>(from - at),
                    static_cast<int32_t>(to - from), entryCount};
  Stream& s = pass.streams[i];
  if (entryCount <= SLOT_ENTRIES) {
    const int32_t slot = FreeSlot(pass, i, RING_PIECES);
    if (entryCount > 0) std::memcpy(SlotEntries[i][slot], entries, sizeof(uint64_t) * static_cast<size_t>(entryCount));
    s.pieces[slot] = piece;
    TakePiece(pass, i, from, slot);
    return;
  }
  // Too many to keep: the piece is built in a slot of its own.
  Piece built;
  const int32_t slot = FreeCopySlot(pass, i, &built);
  built.count = piece.count;
  uint8_t* const bytes = SlotBytes[i][built.bytes];
  std::memcpy(bytes, ReferenceBytes[piece.reference] + piece.offset, static_cast<size_t>(piece.count));
  PatchCursor patches{entries, entryCount, piece.offset, piece.count, 0, 0};
  int32_t place;
  uint8_t value;
  while (NextPatch(patches, &place, &value)) bytes[place] = value;
  s.pieces[slot] = built;
  TakePiece(pass, i, from, slot);
}

// The merge has copied the reference it was copying once it calls the
// observer again: the reference's piece is handed over.
void MarkCopied(Pass& pass) {
  if (!pass.copyPending) return;
  pass.copyPending = false;
  TakeLikeReference(pass, pass.copySource, pass.copyAt, pass.referenceBytes, nullptr, 0);
}

// The outcome of this block, as the merge's changes to its reference.
void OnOutcomeChanges(const uint64_t* changes, int32_t count, void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  MarkCopied(pass);
  if (pass.referenceBlock != pass.block || count > SLOT_ENTRIES) return;
  std::memcpy(pass.outcome, changes, sizeof(uint64_t) * static_cast<size_t>(count));
  pass.outcomeCount = count;
  pass.outcomeBlock = pass.block;
}

// The slot of ReferenceBytes to take next, once no piece waiting uses it.
int32_t NextReferenceSlot(Pass& pass) {
  const int32_t slot = static_cast<int32_t>(pass.referenceCount % RING_PIECES);
  // A base asked for that no worker has begun (and, without workers, one
  // that no piece could take) is made here rather than waited for.
  MakeBase(pass, slot, -1);
  WaitForWorkers(pass.handOver, [&] {
    return pass.referenceTaken[slot].load(std::memory_order_acquire) == pass.referenceGiven[slot];
  });
  pass.bases[slot].state.store(BASE_NONE, std::memory_order_relaxed);
  pass.baseAsked[slot] = false;
  ++pass.referenceCount;
  return slot;
}

uint8_t* OnReferenceCopy(void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  // Without workers the pieces are taken as they come: the bytes must be
  // there at once.
  if (pass.handOver.workerCount == 0) return nullptr;
  MarkCopied(pass);
  pass.copySlot = NextReferenceSlot(pass);
  pass.copyBlock = pass.block;
  return ReferenceBytes[pass.copySlot];
}

void OnSourceBytes(int32_t source, int64_t fileOffset, const uint8_t* bytes, int32_t count, void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  MarkCopied(pass);
  if (source < 0 || source >= pass.sourceCount) return;
  const int64_t at = fileOffset - pass.streams[source].span.dataStart;
  if (pass.referenceBlock == pass.block) {
    // A source unlike the reference.
    TakeCopied(pass, source, at, bytes, count);
    return;
  }
  // The block's first piece: its reference, if it has one, for every stream
  // given as its bytes but at differences, the merged one too. The merge
  // copies it, or it is copied here.
  const bool copying = pass.copyBlock == pass.block;
  const int32_t slot = copying ? pass.copySlot : NextReferenceSlot(pass);
  if (!copying) CopyBypassingCache(ReferenceBytes[slot], bytes, count);
  pass.copyBlock = -1;
  pass.referenceBlock = pass.block;
  pass.referenceSlot = slot;
  pass.referenceBytes = count;
  if (copying) {
    pass.copyPending = true;
    pass.copySource = source;
    pass.copyAt = at;
    return;
  }
  TakeLikeReference(pass, source, at, count, nullptr, 0);
}

void OnSourceLikeReference(int32_t source, int64_t fileOffset, int32_t count, const uint64_t* entries,
                           int32_t entryCount, void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  MarkCopied(pass);
  if (source < 0 || source >= pass.sourceCount || pass.referenceBlock != pass.block) return;
  TakeLikeReference(pass, source, fileOffset - pass.streams[source].span.dataStart, count, entries, entryCount);
}

void OnMergedBytes(const uint8_t* bytes, int32_t count, void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  MarkCopied(pass);
  Stream& merged = pass.streams[MERGED];
  if (pass.outcomeBlock == pass.block && count == pass.referenceBytes) {
    TakeLikeReference(pass, MERGED, merged.nextByte, count, pass.outcome, pass.outcomeCount);
  } else {
    TakeCopied(pass, MERGED, merged.nextByte, bytes, count);
  }
  ++pass.block;
  for (int32_t k = 0; k < pass.sourceCount; ++k) pass.sameAtBlock[k] = pass.same[k];
}

// The merged samples' length as the vote's timing changed it (on the vote's
// thread, before the bytes after it).
void OnMergedLength(int64_t mergedBytes, void* context) {
  static_cast<Pass*>(context)->streams[MERGED].span.sampleBytes = mergedBytes;
}

void StartStream(Pass& pass, int32_t i, const VerifySpan& span, TrackPosition position) {
  Stream& s = pass.streams[i];
  s.used = true;
  s.nextByte = 0;
  s.fedBytes = 0;
  s.firstByte = 0;
  s.any = false;
  s.span = span;
  StartChecksums(&s.sums, FRAMES_AT_FINISH, position);
  s.standing = StandingOf(s.sums);
  s.takesBases = CanTakeFromBase(s.sums, 0);
  s.inOrder = true;
  s.pieceBlock = -1;
  s.pieceSlot = 0;
  s.copied = 0;
}

StreamChecksums Finished(const Stream& s) {
  StreamChecksums result{};
  result.sums = FinishChecksums(s.sums);
  result.sampleBytes = s.span.sampleBytes;
  result.firstByte = s.any ? s.firstByte : 0;
  result.inOrder = s.inOrder;
  return result;
}

}  // namespace

bool CoversWhole(const StreamChecksums& stream) {
  return stream.inOrder && stream.firstByte == 0 && stream.sums.bytes == stream.sampleBytes;
}

void StartVerifyPass(int32_t sourceCount, const VerifySpan* spans, int64_t mergedBytes, TrackPosition position) {
  Pass& pass = ThePass;
  pass.sourceCount = sourceCount < 0 ? 0 : sourceCount > MAX_SOURCES ? MAX_SOURCES : sourceCount;
  pass.block = 0;
  pass.referenceBlock = -1;
  pass.referenceCount = 0;
  pass.outcomeBlock = -1;
  pass.outcomeCount = 0;
  pass.copyBlock = -1;
  pass.copySlot = 0;
  pass.copyPending = false;
  pass.copySource = 0;
  pass.copyAt = 0;
  for (int32_t slot = 0; slot < RING_PIECES; ++slot) {
    pass.referenceGiven[slot] = 0;
    pass.baseAsked[slot] = false;
    pass.referenceTaken[slot].store(0, std::memory_order_relaxed);
  }
  for (SharedBase& base : pass.bases) base.state.store(BASE_NONE, std::memory_order_relaxed);
  for (int32_t i = 0; i < STREAMS; ++i) pass.streams[i].used = false;
  for (int32_t k = 0; k < pass.sourceCount; ++k) StartStream(pass, k, spans[k], position);
  StartStream(pass, MERGED, VerifySpan{0, mergedBytes}, position);
  // Captures of the same size start in one class.
  for (int32_t k = 0; k < pass.sourceCount; ++k) {
    pass.same[k] = k;
    for (int32_t j = 0; j < k; ++j) {
      if (pass.same[j] == j && spans[j].sampleBytes == spans[k].sampleBytes && spans[k].sampleBytes > 0) {
        pass.same[k] = j;
        break;
      }
    }
    pass.sameAtBlock[k] = pass.same[k];
  }
  const int32_t streams = pass.sourceCount + 1;
  const int64_t fit = RING_BUDGET / (int64_t{streams} * SLOT_BYTES);
  pass.byteSlots = fit < 2 ? 2 : fit > RING_PIECES ? RING_PIECES : static_cast<int32_t>(fit);
  ResetHandOver(pass.handOver, STREAMS, RING_PIECES / 2, NapTime);
  // As many workers as the machine has cores beside the vote's, up to what
  // the streams take, and no more than there are streams.
  const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
  int32_t wanted = cores > 1 ? cores - 1 : 1;
  const int32_t forStreams = (streams + STREAMS_PER_WORKER - 1) / STREAMS_PER_WORKER;
  const int32_t most = forStreams < FEW_WORKERS ? FEW_WORKERS : forStreams > MAX_WORKERS ? MAX_WORKERS : forStreams;
  if (wanted > most) wanted = most;
  if (WorkersWanted >= 0) wanted = WorkersWanted;
  if (wanted > streams) wanted = streams;
  // Every stream has its worker before any worker starts.
  if (wanted > 0) {
    for (int32_t k = 0; k < pass.sourceCount; ++k) pass.handOver.rings[k].worker = k % wanted;
    pass.handOver.rings[MERGED].worker = pass.sourceCount % wanted;
  }
  StartHandOverWorkers(pass.handOver, wanted, HandOverWork{TakeWork, BaseMade, &pass});
  pass.observer =
      SampleObserver{OnSourceBytes,    OnMergedBytes,   &pass,         OnSourceLikeReference,
                     OnOutcomeChanges, OnReferenceCopy, OnMergedLength};
}

const SampleObserver* VerifyPassObserver() { return &ThePass.observer; }

void SetVerifyWorkers(int32_t workers) {
  WorkersWanted = workers < 0 ? -1 : workers > MAX_WORKERS ? MAX_WORKERS : workers;
}

void SetVerifyNap(std::chrono::microseconds nap) { NapTime = nap.count() > 0 ? nap : NAP_TIME; }

bool VerifySameSoFar(uint32_t captures) {
  const Pass& pass = ThePass;
  int32_t leader = -1;
  for (int32_t k = 0; k < pass.sourceCount; ++k) {
    if (((captures >> k) & 1u) == 0) continue;
    if (leader < 0) leader = pass.same[k];
    else if (pass.same[k] != leader) return false;
  }
  return leader >= 0;
}

void FinishVerifyPass(VerifyResult* result) {
  Pass& pass = ThePass;
  MarkCopied(pass);
  // Idle until the workers are done, this thread makes the bases none of
  // them has begun.
  MakeAskedBases(pass, -1);
  EndHandOverWorkers(pass.handOver);
  *result = VerifyResult{};
  result->sourceCount = pass.sourceCount;
  for (int32_t k = 0; k < pass.sourceCount; ++k) result->sources[k] = Finished(pass.streams[k]);
  result->merged = Finished(pass.streams[MERGED]);
  for (int32_t k = 0; k < pass.sourceCount; ++k) {
    result->sameAs[k] = k;
    if (!CoversWhole(result->sources[k])) continue;
    for (int32_t j = 0; j < k; ++j) {
      if (pass.same[j] == pass.same[k] && CoversWhole(result->sources[j])) {
        result->sameAs[k] = j;
        break;
      }
    }
  }
}
