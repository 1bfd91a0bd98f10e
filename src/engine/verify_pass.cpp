#include "engine/verify_pass.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t STREAMS = MAX_SOURCES + 1;  // the captures, then the merged samples
constexpr int32_t MERGED = MAX_SOURCES;
constexpr int32_t SLOT_BYTES = 2 * MERGE_BLOCK_WORDS;  // one block of the merge
constexpr int32_t MOST_SLOTS = 8;
// All rings together take at most this (and at least two slots a stream).
constexpr int64_t RING_BUDGET = 16 << 20;

// The rings: slot s of stream i holds a copy of one block. Touched only as
// far as the streams of a pass use them.
alignas(64) uint8_t SlotBytes[STREAMS][MOST_SLOTS][SLOT_BYTES];

// A worker waits for blocks spinning for a while (a block comes every few
// tenths of a millisecond), then asleep for a short time at most, and looks
// again: the vote wakes a sleeping worker only once half its ring waits.
// Waking it for every block would cost the vote a system call a block (and
// on a virtual machine an exit to the host, tens of microseconds), a large
// share of the block's time; a worker that wakes by itself costs the vote
// nothing. Where the system's timed waits are coarse (Windows: a
// millisecond or more), the wake at half a ring keeps the vote going.
constexpr auto SPIN_TIME = std::chrono::microseconds(30);
constexpr auto NAP_TIME = std::chrono::microseconds(100);

struct Worker {
  std::mutex lock;
  std::condition_variable wake;  // a stream of this worker has a block, or the pass ends
  std::atomic<bool> sleeping;
  std::atomic<bool> stop;
  std::thread thread;
  int32_t index;
};

struct Stream {
  bool used;
  VerifySpan span;
  ChecksumStream sums;  // the worker's alone while the pass runs
  int32_t worker;
  // Blocks put in (by the vote's thread) and taken out (by the worker) so
  // far; a slot's count is written before it is published.
  std::atomic<int64_t> published;
  std::atomic<int64_t> consumed;
  int32_t slotCounts[MOST_SLOTS];
  // The vote's thread alone: what was covered.
  int64_t nextByte;
  int64_t firstByte;
  bool any;
  bool inOrder;
  // The last piece given, for the comparison of identical captures.
  int64_t pieceBlock;
  int64_t pieceAt;
  int32_t pieceCount;
  const uint8_t* piece;
};

struct Pass {
  int32_t sourceCount;
  int32_t slots;
  int32_t wakeAt;       // blocks waiting in a ring that wake its sleeping worker
  int32_t workerCount;  // 0: the checksums are made on the vote's thread
  Stream streams[STREAMS];
  Worker workers[STREAMS];
  SampleObserver observer;
  int64_t block;  // blocks of merged bytes given so far: pieces of one block share it
  // Identical captures: the lowest capture of each one's class, and that at
  // the start of the current block.
  int32_t same[MAX_SOURCES];
  int32_t sameAtBlock[MAX_SOURCES];
};

Pass ThePass;

// Copies count bytes into a slot (64-byte aligned) with stores that bypass
// the cache where the processor has them: the slot's lines were last read by
// a worker on another core, and ordinary stores would first fetch them back.
void CopyToSlot(uint8_t* slot, const uint8_t* bytes, int32_t count) {
#if defined(__SSE2__)
  const int32_t whole = count & ~63;
  for (int32_t at = 0; at < whole; at += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(slot + at), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(slot + at + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(slot + at + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(slot + at + 48), d);
  }
  _mm_sfence();  // the worker sees the bytes once it sees the slot published
  std::memcpy(slot + whole, bytes + whole, static_cast<size_t>(count - whole));
#else
  std::memcpy(slot, bytes, static_cast<size_t>(count));
#endif
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool HasWork(const Pass& pass, const Worker& worker) {
  for (int32_t i = 0; i < STREAMS; ++i) {
    const Stream& s = pass.streams[i];
    if (s.used && s.worker == worker.index && s.published.load() > s.consumed.load()) return true;
  }
  return false;
}

void RunWorker(Pass* pass, Worker* worker) {
  for (;;) {
    bool took = false;
    for (int32_t i = 0; i < STREAMS; ++i) {
      Stream& s = pass->streams[i];
      if (!s.used || s.worker != worker->index) continue;
      for (int64_t next = s.consumed.load(); next < s.published.load(); ++next) {
        const int32_t slot = static_cast<int32_t>(next % pass->slots);
        FeedChecksums(&s.sums, SlotBytes[i][slot], s.slotCounts[slot]);
        s.consumed.store(next + 1);
        took = true;
      }
    }
    if (took) continue;
    const auto spinEnd = std::chrono::steady_clock::now() + SPIN_TIME;
    bool work = false;
    for (int32_t n = 0; !work && !worker->stop.load(); ++n) {
      work = HasWork(*pass, *worker);
      if ((n & 63) == 63 && std::chrono::steady_clock::now() > spinEnd) break;
      Pause();
    }
    if (work) continue;
    // Asleep: the vote's thread sees sleeping after it published, or this
    // thread sees what it published after sleeping is set.
    std::unique_lock<std::mutex> held(worker->lock);
    worker->sleeping.store(true);
    worker->wake.wait_for(held, NAP_TIME, [&] { return worker->stop.load() || HasWork(*pass, *worker); });
    worker->sleeping.store(false);
    if (worker->stop.load() && !HasWork(*pass, *worker)) return;
  }
}

// Copies a piece into stream i's next slot, once it is free, and hands it
// to its worker. Gives the copy.
const uint8_t* Publish(Pass& pass, int32_t i, const uint8_t* bytes, int32_t count) {
  Stream& s = pass.streams[i];
  const int64_t next = s.published.load();
  const int32_t slot = static_cast<int32_t>(next % pass.slots);
  // The workers are faster than the vote: a full ring is rare.
  for (int32_t n = 0; pass.workerCount > 0 && next - s.consumed.load() >= pass.slots; ++n) {
    if (n < 1000) Pause();
    else std::this_thread::yield();
  }
  uint8_t* const copy = SlotBytes[i][slot];
  CopyToSlot(copy, bytes, count);
  s.slotCounts[slot] = count;
  if (pass.workerCount == 0) {
    // No worker: the ring still keeps the piece for the comparison.
    FeedChecksums(&s.sums, copy, count);
    s.published.store(next + 1);
    s.consumed.store(next + 1);
    return copy;
  }
  s.published.store(next + 1);
  Worker& worker = pass.workers[s.worker];
  if (worker.sleeping.load() && next + 1 - s.consumed.load() >= pass.wakeAt) {
    std::lock_guard<std::mutex> held(worker.lock);
    worker.wake.notify_one();
  }
  return copy;
}

bool SamePiece(const Pass& pass, int32_t k, int32_t j) {
  const Stream& a = pass.streams[k];
  const Stream& b = pass.streams[j];
  if (a.pieceBlock != pass.block || b.pieceBlock != pass.block || a.pieceAt != b.pieceAt ||
      a.pieceCount != b.pieceCount) {
    return false;
  }
  // The last pieces are still in their rings: a slot is written again only
  // with its stream's next piece.
  return std::memcmp(a.piece, b.piece, static_cast<size_t>(a.pieceCount)) == 0;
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

// A piece of stream i at sample byte at: what is covered, the checksums.
void TakePiece(Pass& pass, int32_t i, int64_t at, const uint8_t* bytes, int64_t count) {
  Stream& s = pass.streams[i];
  // Only the stream's samples: not its header, nor what follows them.
  int64_t from = at < 0 ? 0 : at;
  int64_t to = at + count < s.span.sampleBytes ? at + count : s.span.sampleBytes;
  if (to <= from) return;
  if (!s.any) {
    s.any = true;
    s.firstByte = from;
  } else if (from != s.nextByte) {
    s.inOrder = false;
  }
  s.nextByte = to;
  s.piece = Publish(pass, i, bytes + (from - at), static_cast<int32_t>(to - from));
  s.pieceBlock = pass.block;
  s.pieceAt = from;
  s.pieceCount = static_cast<int32_t>(to - from);
  if (i < pass.sourceCount) ComparePiece(pass, i);
}

void OnSourceBytes(int32_t source, int64_t fileOffset, const uint8_t* bytes, int32_t count, void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  if (source < 0 || source >= pass.sourceCount) return;
  TakePiece(pass, source, fileOffset - pass.streams[source].span.dataStart, bytes, count);
}

void OnMergedBytes(const uint8_t* bytes, int32_t count, void* context) {
  Pass& pass = *static_cast<Pass*>(context);
  TakePiece(pass, MERGED, pass.streams[MERGED].nextByte, bytes, count);
  ++pass.block;
  for (int32_t k = 0; k < pass.sourceCount; ++k) pass.sameAtBlock[k] = pass.same[k];
}

void StartStream(Pass& pass, int32_t i, const VerifySpan& span, TrackPosition position) {
  Stream& s = pass.streams[i];
  s.used = true;
  s.worker = 0;
  s.published.store(0);
  s.consumed.store(0);
  s.nextByte = 0;
  s.firstByte = 0;
  s.any = false;
  s.span = span;
  StartChecksums(&s.sums, FRAMES_AT_FINISH, position);
  s.inOrder = true;
  s.pieceBlock = -1;
  s.piece = nullptr;
}

// Ends the workers started (each takes what its streams still have first).
void EndWorkers(Pass& pass) {
  for (int32_t w = 0; w < pass.workerCount; ++w) {
    Worker& worker = pass.workers[w];
    {
      std::lock_guard<std::mutex> held(worker.lock);
      worker.stop.store(true);
    }
    worker.wake.notify_one();
    worker.thread.join();
  }
  pass.workerCount = 0;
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
  pass.slots = fit < 2 ? 2 : fit > MOST_SLOTS ? MOST_SLOTS : static_cast<int32_t>(fit);
  pass.wakeAt = pass.slots / 2;
  // A worker a stream, as far as the machine has cores beside the vote's.
  const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
  int32_t wanted = cores > 1 ? cores - 1 : 1;
  if (wanted > streams) wanted = streams;
  // Every stream has its worker before any worker starts.
  for (int32_t k = 0; k < pass.sourceCount; ++k) pass.streams[k].worker = k % wanted;
  pass.streams[MERGED].worker = pass.sourceCount % wanted;
  pass.workerCount = 0;
  for (int32_t w = 0; w < wanted; ++w) {
    Worker& worker = pass.workers[w];
    worker.stop.store(false);
    worker.sleeping.store(false);
    worker.index = w;
    try {
      worker.thread = std::thread(RunWorker, &pass, &worker);
    } catch (const std::system_error&) {
      // The system gives fewer threads: none at all, the checksums on the
      // vote's thread.
      EndWorkers(pass);
      break;
    }
    ++pass.workerCount;
  }
  pass.observer = SampleObserver{OnSourceBytes, OnMergedBytes, &pass};
}

const SampleObserver* VerifyPassObserver() { return &ThePass.observer; }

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
  EndWorkers(pass);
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
