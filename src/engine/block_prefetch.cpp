#include "engine/block_prefetch.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

enum SlotState : int32_t {
  SLOT_IDLE = 0,     // nothing asked, or taken
  SLOT_ASKED = 1,    // waiting for a thread
  SLOT_READING = 2,  // being read (and compared)
  SLOT_READ = 3,     // done: got bytes (-1: the read failed)
};

struct Slot {
  int32_t state;
  PlatformFile* file;
  int64_t offset;
  int32_t count;
  int32_t got;
  uint8_t* spare;
  uint64_t read;       // the identity of the read asked last
  uint64_t taken;      // of the last read taken
  // The last two reads done, the latest first: their identities and bytes.
  uint64_t doneRead[2];
  int32_t doneGot[2];
  // The comparison asked with the read: with the reference source's read
  // compareRead, whose bytes go to compareBuffer; compareWith -1: none.
  int32_t compareWith;
  uint64_t compareRead;
  const uint8_t* compareBuffer;
  int32_t comparedWords;
  int32_t differenceCount;
  int32_t table;  // the source's table of differences for the read asked last (DifferenceStore)
};

constexpr int32_t MAX_PREFETCH_THREADS = 4;

alignas(64) uint8_t SpareStore[MAX_SOURCES][PREFETCH_BLOCK_BYTES];
// Each source's differences, two tables taken in turn by its reads, so
// that those of a block taken stay while its next read is made.
uint64_t DifferenceStore[MAX_SOURCES][2][PREFETCH_DIFFERENCE_CAPACITY];

struct Prefetch {
  std::mutex lock;
  std::condition_variable asked;  // the threads wait for work
  // Per source, for its read: the merge and the comparisons with it wait
  // on it, so that a read done wakes only those that wait for it.
  std::condition_variable done[MAX_SOURCES];
  // Waits for comparisons to end (ComparedWith, SettleTakenCompares), rare:
  // woken only where some wait.
  std::condition_variable compared;
  int32_t waitingForCompares;
  Slot slots[MAX_SOURCES];
  // Sources asked for, in order, for the threads to take.
  int32_t queue[MAX_SOURCES];
  int32_t queueStart;
  int32_t queueCount;
  uint64_t reads;  // identities given so far
  BlockCompare compare;
  int32_t threads;  // started
  int32_t active;   // of them, those that take work: the first so many
  bool started;
  bool failed;  // no thread: nothing is prefetched
};

Prefetch& ThePrefetch() {
  // Made on first use, and never destroyed: the threads may still wait on it
  // while the program ends.
  static Prefetch* prefetch = new Prefetch();
  return *prefetch;
}

bool Busy(const Slot& slot) { return slot.state == SLOT_ASKED || slot.state == SLOT_READING; }

// The bytes the reference's read gave, once done; -1 when it failed or is
// no longer known.
int32_t ReferenceGot(const Slot& reference, uint64_t read) {
  if (reference.doneRead[0] == read) return reference.doneGot[0];
  if (reference.doneRead[1] == read) return reference.doneGot[1];
  return -1;
}

void Run(Prefetch* prefetch, int32_t index) {
  std::unique_lock<std::mutex> hold(prefetch->lock);
  for (;;) {
    prefetch->asked.wait(hold, [&] { return prefetch->queueCount > 0 && index < prefetch->active; });
    const int32_t k = prefetch->queue[prefetch->queueStart];
    prefetch->queueStart = (prefetch->queueStart + 1) % MAX_SOURCES;
    --prefetch->queueCount;
    Slot& slot = prefetch->slots[k];
    slot.state = SLOT_READING;
    PlatformFile* const file = slot.file;
    const int64_t offset = slot.offset;
    const int32_t count = slot.count;
    uint8_t* const spare = slot.spare;
    const uint64_t read = slot.read;
    const int32_t table = slot.table;
    hold.unlock();
    const int32_t got = PlatformReadAt(file, offset, spare, count);
    hold.lock();
    if (slot.compareWith >= 0 && got > 0) {
      // The reference's read was asked before this one, so a thread has
      // taken it already: it is done, or soon.
      const Slot& reference = prefetch->slots[slot.compareWith];
      prefetch->done[slot.compareWith].wait(hold, [&] { return reference.doneRead[0] >= slot.compareRead; });
      const int32_t referenceGot = ReferenceGot(reference, slot.compareRead);
      if (referenceGot > 0) {
        const int32_t words = (got < referenceGot ? got : referenceGot) / 2;
        const uint8_t* const against = slot.compareBuffer;
        uint64_t* const out = DifferenceStore[k][table];
        hold.unlock();
        const int32_t differences = prefetch->compare(spare, against, k, words, out, PREFETCH_DIFFERENCE_CAPACITY);
        hold.lock();
        slot.comparedWords = words;
        slot.differenceCount = differences;
      } else {
        slot.compareWith = -1;
      }
    } else {
      slot.compareWith = -1;
    }
    slot.got = got;
    slot.doneRead[1] = slot.doneRead[0];
    slot.doneGot[1] = slot.doneGot[0];
    slot.doneRead[0] = read;
    slot.doneGot[0] = got;
    slot.state = SLOT_READ;
    prefetch->done[k].notify_all();
    if (prefetch->waitingForCompares > 0) prefetch->compared.notify_all();
  }
}

void WaitFor(Prefetch& prefetch, std::unique_lock<std::mutex>& hold, int32_t k) {
  prefetch.done[k].wait(hold, [&] { return !Busy(prefetch.slots[k]); });
}

// True while some comparison under way takes its reference's bytes from
// buffer.
bool ComparedWith(const Prefetch& prefetch, const uint8_t* buffer) {
  for (const Slot& slot : prefetch.slots) {
    if (Busy(slot) && slot.compareWith >= 0 && slot.compareBuffer == buffer) return true;
  }
  return false;
}

}  // namespace

bool StartBlockPrefetch(BlockCompare compare, int32_t threads) {
  Prefetch& prefetch = ThePrefetch();
  const std::lock_guard<std::mutex> hold(prefetch.lock);
  if (!prefetch.started) {
    prefetch.started = true;
    prefetch.failed = !PlatformCanReadAt();
    for (int32_t k = 0; k < MAX_SOURCES; ++k) {
      Slot& slot = prefetch.slots[k];
      slot = Slot{};
      slot.spare = SpareStore[k];
      slot.compareWith = -1;
    }
  }
  if (prefetch.failed) return false;
  prefetch.compare = compare;
  prefetch.active = threads < 1 ? 1 : threads > MAX_PREFETCH_THREADS ? MAX_PREFETCH_THREADS : threads;
  try {
    for (; prefetch.threads < prefetch.active; ++prefetch.threads) std::thread(Run, &prefetch, prefetch.threads).detach();
  } catch (const std::system_error&) {
    // Those started take the work.
    prefetch.active = prefetch.threads;
  }
  prefetch.failed = prefetch.threads == 0;
  return !prefetch.failed;
}

void AskBlock(int32_t source, PlatformFile* file, int64_t offset, int32_t count, int32_t reference) {
  Prefetch& prefetch = ThePrefetch();
  if (source < 0 || source >= MAX_SOURCES || count <= 0 || count > PREFETCH_BLOCK_BYTES) return;
  std::unique_lock<std::mutex> hold(prefetch.lock);
  if (!prefetch.started || prefetch.failed) return;
  WaitFor(prefetch, hold, source);
  Slot& slot = prefetch.slots[source];
  // A comparison may still take its reference's bytes from the spare, where
  // that block was not taken: it ends before the spare is read into.
  if (ComparedWith(prefetch, slot.spare)) {
    ++prefetch.waitingForCompares;
    prefetch.compared.wait(hold, [&] { return !ComparedWith(prefetch, slot.spare); });
    --prefetch.waitingForCompares;
  }
  slot.state = SLOT_ASKED;
  slot.file = file;
  slot.offset = offset;
  slot.count = count;
  slot.got = 0;
  slot.read = ++prefetch.reads;
  slot.table ^= 1;
  slot.compareWith = -1;
  slot.comparedWords = 0;
  slot.differenceCount = -1;
  if (prefetch.compare != nullptr && reference >= 0 && reference < MAX_SOURCES && reference != source) {
    const Slot& with = prefetch.slots[reference];
    if (with.state != SLOT_IDLE) {
      slot.compareWith = reference;
      slot.compareRead = with.read;
      slot.compareBuffer = with.spare;
    }
  }
  prefetch.queue[(prefetch.queueStart + prefetch.queueCount) % MAX_SOURCES] = source;
  ++prefetch.queueCount;
  // Threads beyond the active ones wait on the same condition.
  if (prefetch.threads > prefetch.active) {
    prefetch.asked.notify_all();
  } else {
    prefetch.asked.notify_one();
  }
}

int32_t TakeBlock(int32_t source, int64_t offset, int32_t count, uint8_t** buffer, TakenBlock* taken) {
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
  slot.taken = slot.read;
  if (taken != nullptr) {
    *taken = TakenBlock{slot.read, 0, -1, 0, -1, DifferenceStore[source][slot.table]};
    if (slot.compareWith >= 0) {
      taken->referenceRead = slot.compareRead;
      taken->reference = slot.compareWith;
      taken->comparedWords = slot.comparedWords;
      taken->differenceCount = slot.differenceCount;
    }
  }
  return slot.got < count ? slot.got : count;
}

void SettleTakenCompares() {
  Prefetch& prefetch = ThePrefetch();
  std::unique_lock<std::mutex> hold(prefetch.lock);
  if (!prefetch.started || prefetch.failed) return;
  const auto settled = [&] {
    for (const Slot& slot : prefetch.slots) {
      if (Busy(slot) && slot.compareWith >= 0 && prefetch.slots[slot.compareWith].taken >= slot.compareRead) {
        return false;
      }
    }
    return true;
  };
  if (settled()) return;
  ++prefetch.waitingForCompares;
  prefetch.compared.wait(hold, settled);
  --prefetch.waitingForCompares;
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
