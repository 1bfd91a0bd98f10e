#include "verify/hand_over.h"

#include <system_error>

namespace {

// True when a ring of worker w holds a piece it has not taken. Under the
// worker's sleep it loads published sequentially consistent: the sleeper's
// look of the ordering in the header, against PublishPiece's store.
bool HasWork(const HandOver& handOver, int32_t w) {
  for (int32_t i = 0; i < handOver.ringCount; ++i) {
    const HandOverRing& ring = handOver.rings[i];
    if (ring.worker == w && ring.published.load(std::memory_order_seq_cst) > NextToTake(ring)) return true;
  }
  return false;
}

void RunWorker(HandOver* handOver, int32_t w) {
  HandOverWorker& worker = handOver->workers[w];
  const HandOverWork& work = handOver->work;
  for (;;) {
    int32_t waitingFor = -1;
    if (work.take(*handOver, w, &waitingFor, work.context)) continue;
    std::unique_lock<std::mutex> held(worker.lock);
    // The sleeper's stores, then its looks (seq_cst, as the header says): a
    // waker that stored before finds sleeping set, or this thread finds what
    // the waker stored.
    worker.waitingForOther.store(waitingFor >= 0, std::memory_order_seq_cst);
    worker.sleeping.store(true, std::memory_order_seq_cst);
    worker.wake.wait_for(held, handOver->nap, [&] {
      if (worker.stop.load(std::memory_order_relaxed)) return true;  // written under the lock
      if (!worker.sleeping.load(std::memory_order_seq_cst)) return true;  // woken
      return waitingFor >= 0 ? work.made(waitingFor, work.context) : HasWork(*handOver, w);
    });
    worker.sleeping.store(false, std::memory_order_relaxed);
    worker.waitingForOther.store(false, std::memory_order_relaxed);
    if (worker.stop.load(std::memory_order_relaxed) && !HasWork(*handOver, w)) return;
  }
}

// Ends workers [0, count): each once its rings are empty. All are told
// before any is waited for, so that they empty their rings side by side
// rather than one after the other.
void StopWorkers(HandOver& handOver, int32_t count) {
  for (int32_t w = 0; w < count; ++w) {
    HandOverWorker& worker = handOver.workers[w];
    {
      std::lock_guard<std::mutex> held(worker.lock);
      worker.stop.store(true, std::memory_order_relaxed);
    }
    worker.wake.notify_one();
  }
  for (int32_t w = 0; w < count; ++w) handOver.workers[w].thread.join();
  handOver.workerCount = 0;
}

}  // namespace

void ResetHandOver(HandOver& handOver, int32_t ringCount, int32_t wakeAt, std::chrono::microseconds nap) {
  handOver.ringCount = ringCount < 0 ? 0 : ringCount > HAND_OVER_MOST_RINGS ? HAND_OVER_MOST_RINGS : ringCount;
  handOver.workerCount = 0;
  handOver.wakeAt = wakeAt;
  handOver.nap = nap;
  for (HandOverRing& ring : handOver.rings) {
    ring.worker = 0;
    ring.published.store(0, std::memory_order_relaxed);
    ring.taken.store(0, std::memory_order_relaxed);
    ring.takenSeen = 0;
  }
}

void StartHandOverWorkers(HandOver& handOver, int32_t wanted, HandOverWork work) {
  handOver.work = work;
  if (wanted < 0) wanted = 0;
  if (wanted > HAND_OVER_MOST_WORKERS) wanted = HAND_OVER_MOST_WORKERS;
  for (int32_t w = 0; w < wanted; ++w) {
    HandOverWorker& worker = handOver.workers[w];
    worker.stop.store(false, std::memory_order_relaxed);
    worker.sleeping.store(false, std::memory_order_relaxed);
    worker.waitingForOther.store(false, std::memory_order_relaxed);
  }
  // Set before any starts: the workers read it (WakeWaitingWorkers).
  handOver.workerCount = wanted;
  for (int32_t w = 0; w < wanted; ++w) {
    try {
      handOver.workers[w].thread = std::thread(RunWorker, &handOver, w);
    } catch (const std::system_error&) {
      // Fewer threads than wanted: none at all, or some rings would have
      // no worker. Those not started sleep nowhere: a wake of theirs finds
      // sleeping clear.
      StopWorkers(handOver, w);
      return;
    }
  }
}

void EndHandOverWorkers(HandOver& handOver) { StopWorkers(handOver, handOver.workerCount); }

int64_t WaitForRoom(HandOver& handOver, int32_t ring, int32_t depth) {
  HandOverRing& r = handOver.rings[ring];
  const int64_t next = r.published.load(std::memory_order_relaxed);  // the producer's own
  // The workers are faster than the producer: a full ring is rare.
  if (handOver.workerCount > 0 && next - r.takenSeen >= depth) {
    WaitForWorkers(handOver,
                   [&] { return next - (r.takenSeen = r.taken.load(std::memory_order_acquire)) < depth; });
  }
  return next;
}

void PublishPiece(HandOver& handOver, int32_t ring) {
  HandOverRing& r = handOver.rings[ring];
  const int64_t next = r.published.load(std::memory_order_relaxed) + 1;
  if (handOver.workerCount == 0) {
    r.published.store(next, std::memory_order_relaxed);
    r.taken.store(next, std::memory_order_relaxed);
    return;
  }
  // The waker's store of the ordering in the header (its look is the
  // exchange in WakeWorker, here or when the producer waits).
  r.published.store(next, std::memory_order_seq_cst);
  if (next - r.takenSeen >= handOver.wakeAt &&
      next - (r.takenSeen = r.taken.load(std::memory_order_acquire)) >= handOver.wakeAt) {
    WakeWorker(handOver.workers[r.worker]);
  }
}

// The first call of a sleep clears sleeping and makes the system call; the
// later ones cost nothing. The exchange is the waker's look (seq_cst) of the
// ordering in the header. A worker between its store of sleeping and its
// wait holds the lock: the notification cannot come before it waits.
void WakeWorker(HandOverWorker& worker) {
  if (!worker.sleeping.exchange(false, std::memory_order_seq_cst)) return;
  std::lock_guard<std::mutex> held(worker.lock);
  worker.wake.notify_one();
}

void WakeWaitingWorkers(HandOver& handOver, int32_t self) {
  for (int32_t w = 0; w < handOver.workerCount; ++w) {
    HandOverWorker& worker = handOver.workers[w];
    // The waker's look (seq_cst), after the maker's store of what it made.
    if (w != self && worker.waitingForOther.load(std::memory_order_seq_cst)) WakeWorker(worker);
  }
}
