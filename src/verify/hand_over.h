// Work handed from one thread (the producer) to a few worker threads in
// rings of numbered pieces. Each ring is taken by one worker, in order; the
// slot of piece n is n % HAND_OVER_SLOTS, and it is the producer's to write
// again once the worker has taken the piece. What a piece holds is the
// user's: the producer writes a slot, then publishes it (PublishPiece); the
// worker reads it once it sees it published (PublishedPieces), then marks it
// taken (MarkTaken). Without workers the producer takes each piece itself
// before it publishes it.
//
// Who waits for what, and what ends each wait (a nap running out never has
// to):
// - The producer waits for room in a ring (WaitForRoom) and for whatever
//   else its workers make so (WaitForWorkers): it wakes every sleeping
//   worker, then spins until it holds. A worker so woken takes what its
//   rings hold, and so the wait ends.
// - A worker with nothing to take sleeps until the producer wakes it: once
//   wakeAt pieces wait in one of its rings (PublishPiece), whenever the
//   producer waits, and when the workers end (EndHandOverWorkers).
// - A worker whose next piece needs what another thread is making (its
//   work says so: HandOverWork) sleeps until that thread, having made it,
//   wakes it (WakeWaitingWorkers), or the producer does.
// Besides, a sleep ends after the nap at most: a worker then takes what
// came meanwhile without costing the producer a wake, which is a system
// call. The nap is a matter of speed only: tests make it long, so that a
// wake lost shows as a late finish.
//
// Every wake rests on one ordering: a sleeper stores that it sleeps, then
// looks whether it still has to (work published, the thing it waits for
// made); a waker stores what it did, then looks whether anyone sleeps (the
// exchange in WakeWorker, the load in WakeWaitingWorkers). With all four
// sequentially consistent, at least one of the two sees the other's store:
// the sleeper does not sleep, or the waker wakes it. Those accesses are
// marked where they are made; the others acquire what a release published.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr int32_t HAND_OVER_SLOTS = 8;        // pieces a ring holds
constexpr int32_t HAND_OVER_MOST_RINGS = 32;
constexpr int32_t HAND_OVER_MOST_WORKERS = 6;

// Fields one thread writes while another reads them often lie on cache
// lines of their own (alignas(64)), or the line would move between the two
// cores at every write.
struct HandOverRing {
  int32_t worker;  // that takes the ring; set before the workers start
  alignas(64) std::atomic<int64_t> published;  // pieces published: by the producer
  alignas(64) std::atomic<int64_t> taken;      // pieces taken: by the ring's worker
  // The producer's alone: taken as it last looked (it reads the worker's
  // line only when that says the ring may be full).
  alignas(64) int64_t takenSeen;
};

struct HandOverWorker {
  alignas(64) std::mutex lock;
  std::condition_variable wake;
  std::thread thread;
  alignas(64) std::atomic<bool> sleeping;         // by the worker; cleared by the one waking it
  std::atomic<bool> waitingForOther;              // by the worker: it sleeps for another's work
  alignas(64) std::atomic<bool> stop;             // by the producer, under lock
};

struct HandOver;

// A worker's work, the user's.
struct HandOverWork {
  // Takes what worker can of its rings' pieces, and any other work it has:
  // true when it did anything. When a piece has to wait for what another
  // thread is making, sets *waitingFor to a key of the user's (0 or more)
  // and leaves that ring for now.
  bool (*take)(HandOver& handOver, int32_t worker, int32_t* waitingFor, void* context);
  // True once what waitingFor names is made. Its maker stores that (with
  // memory_order_seq_cst) before it calls WakeWaitingWorkers, and this
  // loads it so.
  bool (*made)(int32_t waitingFor, void* context);
  void* context;
};

struct HandOver {
  int32_t ringCount;
  int32_t workerCount;  // workers running; 0: the producer takes every piece
  int32_t wakeAt;       // pieces waiting in a ring that wake its sleeping worker
  std::chrono::microseconds nap;
  HandOverWork work;
  HandOverRing rings[HAND_OVER_MOST_RINGS];
  HandOverWorker workers[HAND_OVER_MOST_WORKERS];
};

// Empties ringCount rings (at most HAND_OVER_MOST_RINGS), each taken by
// worker 0 until the user says otherwise (rings[i].worker, before the
// workers start).
void ResetHandOver(HandOver& handOver, int32_t ringCount, int32_t wakeAt, std::chrono::microseconds nap);

// Starts wanted workers (0 to HAND_OVER_MOST_WORKERS; every ring's worker
// among them) doing work. Where the system gives fewer threads, starts none
// (workerCount 0): the producer takes the pieces itself.
void StartHandOverWorkers(HandOver& handOver, int32_t wanted, HandOverWork work);

// Ends the workers, each once its rings are empty (the producer's last
// call; it publishes nothing after).
void EndHandOverWorkers(HandOver& handOver);

// The producer's.

// The number of ring's next piece, once fewer than depth (1 to
// HAND_OVER_SLOTS) of its pieces wait: its slot is free to write.
int64_t WaitForRoom(HandOver& handOver, int32_t ring, int32_t depth);

// Hands over ring's next piece, its slot written (without workers: taken).
void PublishPiece(HandOver& handOver, int32_t ring);

// Wakes the worker if it sleeps.
void WakeWorker(HandOverWorker& worker);

// Waits, the workers woken, until done() holds, which they make so.
template <typename Done>
void WaitForWorkers(HandOver& handOver, Done done) {
  if (done()) return;
  for (int32_t w = 0; w < handOver.workerCount; ++w) WakeWorker(handOver.workers[w]);
  for (int32_t n = 0; !done(); ++n) {
    if (n < 1000) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// Any thread's: wakes the workers that sleep until another's work is made,
// but self (a worker, or -1 for the producer), once it has made some.
void WakeWaitingWorkers(HandOver& handOver, int32_t self);

// The workers'.

// The number of ring's next piece to take.
inline int64_t NextToTake(const HandOverRing& ring) { return ring.taken.load(std::memory_order_relaxed); }

// Pieces published so far: their slots are written.
inline int64_t PublishedPieces(const HandOverRing& ring) { return ring.published.load(std::memory_order_acquire); }

// Piece is taken: its slot is the producer's again.
inline void MarkTaken(HandOverRing& ring, int64_t piece) {
  ring.taken.store(piece + 1, std::memory_order_release);
}
