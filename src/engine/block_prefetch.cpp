#include "engine/block_prefetch.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

enum SlotState : int32_t {
  SLOT_IDLE = 0,     // nothing asked, or taken
  SLOT_ASKED = 1,    // waiting for the thread
  SLOT_READING = 2,  // being read
  SLOT_READ = 3,     // done: got bytes (-1: the read failed)
};

struct Slot {
  int32_t state;
  PlatformFile* file;
  int64_t offset;
  int32_t count;
  int32_t got;
  uint8_t* spare;
};

constexpr int32_t PREFETCH_THREADS = 2;

alignas(64) uint8_t SpareStore[MAX_SOURCES][PREFETCH_BLOCK_BYTES];

struct Prefetch {
  std::mutex lock;
  std::condition_variable asked;  // the thread waits for work
  std::condition_variable done;   // the merge waits for a read
  Slot slots[MAX_SOURCES];
  // Sources asked for, in order, for the thread to take.
  int32_t queue[MAX_SOURCES];
  int32_t queueStart;
  int32_t queueCount;
  bool started;
  bool failed;  // no thread: nothing is prefetched
};

Prefetch& ThePrefetch() {
  // Made on first use, and never destroyed: the thread may still wait on it
  // while the program ends.
  static Prefetch* prefetch = new Prefetch();
  return *prefetch;
}

void Run(Prefetch* prefetch) {
  std::unique_lock<std::mutex> hold(prefetch->lock);
  for (;;) {
    prefetch->asked.wait(hold, [&] { return prefetch->queueCount > 0; });
    const int32_t k = prefetch->queue[prefetch->queueStart];
    prefetch->queueStart = (prefetch->queueStart + 1) % MAX_SOURCES;
    --prefetch->queueCount;
    Slot& slot = prefetch->slots[k];
    slot.state = SLOT_READING;
    PlatformFile* const file = slot.file;
    const int64_t offset = slot.offset;
    const int32_t count = slot.count;
    uint8_t* const spare = slot.spare;
    hold.unlock();
    const int32_t got = PlatformReadAt(file, offset, spare, count);
    hold.lock();
    slot.got = got;
    slot.state = SLOT_READ;
    prefetch->done.notify_all();
  }
}

void WaitFor(Prefetch& prefetch, std::unique_lock<std::mutex>& hold, int32_t k) {
  prefetch.done.wait(hold, [&] {
    const int32_t state = prefetch.slots[k].state;
    return state == SLOT_IDLE || state == SLOT_READ;
  });
}

}  // namespace

bool StartBlockPrefetch() {
  Prefetch& prefetch = ThePrefetch();
  const std::lock_guard<std::mutex> hold(prefetch.lock);
  if (prefetch.started) return !prefetch.failed;
  prefetch.started = true;
  if (!PlatformCanReadAt()) {
    prefetch.failed = true;
    return false;
  }
  for (int32_t k = 0; k < MAX_SOURCES; ++k) prefetch.slots[k] = Slot{SLOT_IDLE, nullptr, 0, 0, 0, SpareStore[k]};
  // Two threads, taking the blocks asked for in turn. With the merged file
  // written behind the vote (PlatformWriteBehind) and the advice to read
  // ahead given on a thread of its own, one thread's copies from the page
  // cache are what a merge of many captures waits for: measured, 26 × 40 MB
  // takes 0.77 times as long with two as with one, 5 × 120 MB 0.80, 3 ×
  // 300 MB the same; with three, longer than with one.
  try {
    for (int32_t t = 0; t < PREFETCH_THREADS; ++t) std::thread(Run, &prefetch).detach();
  } catch (const std::system_error&) {
    prefetch.failed = true;
  }
  return !prefetch.failed;
}

void AskBlock(int32_t source, PlatformFile* file, int64_t offset, int32_t count) {
  Prefetch& prefetch = ThePrefetch();
  if (source < 0 || source >= MAX_SOURCES || count <= 0 || count > PREFETCH_BLOCK_BYTES) return;
  std::unique_lock<std::mutex> hold(prefetch.lock);
  if (!prefetch.started || prefetch.failed) return;
  WaitFor(prefetch, hold, source);
  Slot& slot = prefetch.slots[source];
  slot.state = SLOT_ASKED;
  slot.file = file;
  slot.offset = offset;
  slot.count = count;
  slot.got = 0;
  prefetch.queue[(prefetch.queueStart + prefetch.queueCount) % MAX_SOURCES] = source;
  ++prefetch.queueCount;
  prefetch.asked.notify_one();
}

int32_t TakeBlock(int32_t source, int64_t offset, int32_t count, uint8_t** buffer) {
  Prefetch& prefetch = ThePrefetch();
  if (source < 0 || source >= MAX_SOURCES) return -1;
  std::unique_lock<std::mutex> hold(prefetch.lock);
  if (!prefetch.started || prefetch.failed) return -1;
  WaitFor(prefetch, hold, source);
  Slot& slot = prefetch.slots[source];
  if (slot.state != SLOT_READ) return -1;
  slot.state = SLOT_IDLE;
  // The bytes wanted: all of them read, or the file ended before them.
  const bool holds = slot.got >= 0 && slot.offset == offset && (slot.got >= count || slot.got < slot.count);
  if (!holds) return -1;
  uint8_t* const mine = *buffer;
  *buffer = slot.spare;
  slot.spare = mine;
  return slot.got < count ? slot.got : count;
}

void EndBlockPrefetch() {
  Prefetch& prefetch = ThePrefetch();
  std::unique_lock<std::mutex> hold(prefetch.lock);
  if (!prefetch.started || prefetch.failed) return;
  for (int32_t k = 0; k < MAX_SOURCES; ++k) {
    WaitFor(prefetch, hold, k);
    prefetch.slots[k].state = SLOT_IDLE;
  }
}
