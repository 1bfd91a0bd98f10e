// The hand-over of pieces from a producer to its workers, driven as the
// verify pass drives it but with pieces that say what they are: every piece
// reaches its ring's worker once and in order, with its slot written, and
// every sleep ends by a wake. The nap is set far longer than any of these
// runs may take, so that a wake lost shows as a run that ends late (the
// ThreadSanitizer build runs them too).
#include "verify/hand_over.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds LONG_NAP = std::chrono::seconds(60);
// What a run may take at most; a lost wake makes it take LONG_NAP.
constexpr auto IN_TIME = std::chrono::seconds(15);

// A piece's value: its ring and number.
uint64_t PieceValue(int32_t ring, int64_t piece) { return uint64_t(ring) << 40 | uint64_t(piece); }

struct Drive {
  HandOver handOver;
  int32_t rings = 0;
  uint64_t slots[HAND_OVER_MOST_RINGS][HAND_OVER_SLOTS] = {};  // written by the producer, read by the workers
  // Each ring's worker's: the pieces it took, and those not what they should be.
  int64_t took[HAND_OVER_MOST_RINGS] = {};
  int64_t wrong[HAND_OVER_MOST_RINGS] = {};
  int32_t slowEvery = 0;  // the workers sleep a little every so many pieces (0: never)
  // Things some pieces need, made by another thread (things[n] for piece n
  // of ring 0 when needsThings).
  bool needsThings = false;
  int32_t thingMaker = -1;  // the worker that makes things[n] as it takes piece n of ring 1; -1: the producer
  std::atomic<bool> things[64] = {};

  // A test that failed part way leaves no worker behind (nor one waiting
  // for a thing never made).
  ~Drive() {
    for (std::atomic<bool>& thing : things) thing.store(true, std::memory_order_seq_cst);
    EndHandOverWorkers(handOver);
  }
};

bool TakeDrive(HandOver& handOver, int32_t worker, int32_t* waitingFor, void* context) {
  Drive& d = *static_cast<Drive*>(context);
  bool took = false;
  for (int32_t i = 0; i < d.rings; ++i) {
    HandOverRing& ring = handOver.rings[i];
    if (ring.worker != worker) continue;
    for (int64_t next = NextToTake(ring); next < PublishedPieces(ring); ++next) {
      if (d.needsThings && i == 0 && !d.things[next].load(std::memory_order_seq_cst)) {
        *waitingFor = static_cast<int32_t>(next);
        break;
      }
      if (d.slots[i][next % HAND_OVER_SLOTS] != PieceValue(i, next)) ++d.wrong[i];
      ++d.took[i];
      if (d.slowEvery > 0 && next % d.slowEvery == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (d.needsThings && i == 1 && d.thingMaker == worker) {
        d.things[next].store(true, std::memory_order_seq_cst);
        WakeWaitingWorkers(handOver, worker);
      }
      MarkTaken(ring, next);
      took = true;
    }
  }
  return took;
}

bool ThingMade(int32_t waitingFor, void* context) {
  return static_cast<Drive*>(context)->things[waitingFor].load(std::memory_order_seq_cst);
}

void Start(Drive& d, int32_t rings, int32_t workers, int32_t wakeAt) {
  d.rings = rings;
  ResetHandOver(d.handOver, rings, wakeAt, LONG_NAP);
  for (int32_t i = 0; i < rings; ++i) d.handOver.rings[i].worker = workers > 0 ? i % workers : 0;
  StartHandOverWorkers(d.handOver, workers, HandOverWork{TakeDrive, ThingMade, &d});
  ASSERT_EQ(d.handOver.workerCount, workers);
}

// Writes and publishes ring's next piece; without workers, takes it first.
void Produce(Drive& d, int32_t ring) {
  const int64_t piece = WaitForRoom(d.handOver, ring, HAND_OVER_SLOTS);
  d.slots[ring][piece % HAND_OVER_SLOTS] = PieceValue(ring, piece);
  if (d.handOver.workerCount == 0) ++d.took[ring];
  PublishPiece(d.handOver, ring);
}

// Spins, without waking anyone, until done() or the time is up: true when done.
template <typename Done>
bool SpinFor(Done done) {
  const auto end = Clock::now() + IN_TIME;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

struct RunCase {
  const char* name;
  int32_t workers;
  int32_t rings;
  int64_t pieces;         // per ring
  int32_t slowWorkerEvery;
  int32_t slowProducerEvery;  // the producer sleeps a little every so many pieces (0: never)
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class HandOverRuns : public ::testing::TestWithParam<RunCase> {};

// Pieces published round the rings, the producer now and then waiting for
// every ring to be empty (as the verify pass waits for a reference's slot).
TEST_P(HandOverRuns, EveryPieceReachesItsWorkerOnceInOrderInTime) {
  const RunCase& c = GetParam();
  auto d = std::make_unique<Drive>();
  d->slowEvery = c.slowWorkerEvery;
  Start(*d, c.rings, c.workers, HAND_OVER_SLOTS / 2);
  const auto start = Clock::now();
  for (int64_t n = 0; n < c.pieces; ++n) {
    for (int32_t i = 0; i < c.rings; ++i) Produce(*d, i);
    if (c.slowProducerEvery > 0 && n % c.slowProducerEvery == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (n % 61 == 60) {
      WaitForWorkers(d->handOver, [&] {
        for (int32_t i = 0; i < c.rings; ++i) {
          if (d->handOver.rings[i].taken.load(std::memory_order_acquire) != n + 1) return false;
        }
        return true;
      });
    }
  }
  EndHandOverWorkers(d->handOver);
  EXPECT_LT(Clock::now() - start, IN_TIME) << "a wake was lost";
  for (int32_t i = 0; i < c.rings; ++i) {
    EXPECT_EQ(d->took[i], c.pieces) << "ring " << i;
    EXPECT_EQ(d->wrong[i], 0) << "ring " << i;
    EXPECT_EQ(d->handOver.rings[i].taken.load(), c.pieces) << "ring " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverRuns,
    ::testing::Values(RunCase{"no worker", 0, 4, 500, 0, 0}, RunCase{"one worker", 1, 4, 2000, 0, 0},
                      RunCase{"three workers", 3, 5, 2000, 0, 0},
                      RunCase{"one slow worker", 1, 3, 300, 3, 0},
                      RunCase{"three slow workers", 3, 7, 300, 5, 0},
                      // The workers sleep between pieces: each has to be woken.
                      RunCase{"one worker, a slow producer", 1, 2, 400, 0, 2},
                      RunCase{"three workers, a slow producer", 3, 4, 400, 0, 3}),
    CaseName());

// A worker woken while it had nothing to take (the producer waits for
// another's ring) sleeps again, and is woken again when its own ring fills.
TEST(HandOver, AWorkerWokenWithNothingToTakeIsWokenAgain) {
  auto d = std::make_unique<Drive>();
  Start(*d, 2, 2, HAND_OVER_SLOTS);  // a publish wakes nobody before the ring is full
  const auto start = Clock::now();
  for (int32_t round = 0; round < 20; ++round) {
    Produce(*d, 1);
    const int64_t want = round + 1;
    WaitForWorkers(d->handOver, [&] { return d->handOver.rings[1].taken.load(std::memory_order_acquire) == want; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // worker 0 asleep again
    for (int32_t n = 0; n < HAND_OVER_SLOTS + 1; ++n) Produce(*d, 0);  // the last one waits for room
  }
  EndHandOverWorkers(d->handOver);
  EXPECT_LT(Clock::now() - start, IN_TIME) << "a wake was lost";
  EXPECT_EQ(d->took[0], 20 * (HAND_OVER_SLOTS + 1));
  EXPECT_EQ(d->took[1], 20);
  EXPECT_EQ(d->wrong[0] + d->wrong[1], 0);
}

// A worker whose piece needs what another thread makes sleeps until the
// maker wakes it: another worker, or the producer. The producer here waits
// without waking anyone, so only the maker's wake ends the sleep in time.
TEST(HandOver, AWorkerWaitingForAnotherIsWokenByTheMaker) {
  for (const int32_t maker : {1, -1}) {
    const std::string what = maker < 0 ? "made by the producer" : "made by another worker";
    auto d = std::make_unique<Drive>();
    d->needsThings = true;
    d->thingMaker = maker;
    Start(*d, 2, 2, 1);  // each publish wakes the ring's worker
    for (int64_t n = 0; n < 20; ++n) {
      Produce(*d, 0);
      // Worker 0 takes its piece as far as it can, and sleeps for the thing.
      ASSERT_TRUE(SpinFor([&] { return d->handOver.workers[0].waitingForOther.load(); })) << what;
      if (maker < 0) {
        d->things[n].store(true, std::memory_order_seq_cst);
        WakeWaitingWorkers(d->handOver, -1);
      } else {
        Produce(*d, 1);
      }
      ASSERT_TRUE(SpinFor([&] { return d->handOver.rings[0].taken.load() == n + 1; }))
          << what << ": piece " << n << " still waits";
    }
    EndHandOverWorkers(d->handOver);
    EXPECT_EQ(d->took[0], 20) << what;
    EXPECT_EQ(d->wrong[0] + d->wrong[1], 0) << what;
  }
}

}  // namespace
