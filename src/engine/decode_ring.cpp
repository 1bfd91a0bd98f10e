#include "engine/decode_ring.h"

#include <cstring>
#include <new>

bool DecodeRingOpen(DecodeRing& ring, int64_t capacity, int64_t behind) {
  ring.bytes = nullptr;
  if (capacity <= 0 || behind < 0 || behind >= capacity) return false;
  ring.bytes = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
  if (ring.bytes == nullptr) return false;
  ring.capacity = capacity;
  ring.behind = behind;
  ring.base = 0;
  ring.written = 0;
  ring.asked = 0;
  ring.finished = false;
  ring.failed = false;
  ring.missed = false;
  ring.stopped = false;
  ring.keepDecoding = false;
  ring.gapCount = 0;
  return true;
}

void DecodeRingClose(DecodeRing& ring) {
  delete[] ring.bytes;
  ring.bytes = nullptr;
}

namespace {

// The reader asks for the bytes before end: the window moves up to behind
// bytes short of it, which makes room for the writer (the lock held). base
// may pass written: the writer then writes up to base + capacity, past end,
// and the bytes before base are not kept.
void Ask(DecodeRing& ring, int64_t end) {
  if (end <= ring.asked) return;
  ring.asked = end;
  if (end - ring.behind <= ring.base) return;
  ring.base = end - ring.behind;
  ring.changed.notify_all();
}

}  // namespace

int32_t DecodeRingSpace(DecodeRing& ring, int32_t limit, uint8_t** at) {
  std::unique_lock<std::mutex> held(ring.lock);
  for (;;) {
    const int64_t offset = ring.written % ring.capacity;
    const int64_t contiguous = ring.capacity - offset;
    const int64_t wanted = contiguous < limit ? contiguous : limit;
    if (ring.stopped && !ring.keepDecoding) return 0;
    // While the reader waits, base is at most behind short of what it waits
    // for, so the room free reaches past it by capacity - behind.
    if (ring.stopped || ring.base + ring.capacity - ring.written >= wanted) {
      *at = ring.bytes + offset;
      return static_cast<int32_t>(wanted);
    }
    ring.changed.wait(held);
  }
}

void DecodeRingCommit(DecodeRing& ring, int32_t count, const FrameStretch* gaps, int32_t gapCount) {
  const std::lock_guard<std::mutex> held(ring.lock);
  if (gapCount > DECODE_RING_GAP_CAPACITY) gapCount = DECODE_RING_GAP_CAPACITY;
  // The last one known may have grown; the ones before it stay.
  const int32_t from = ring.gapCount > 0 ? ring.gapCount - 1 : 0;
  for (int32_t i = from; i < gapCount; ++i) ring.gaps[i] = gaps[i];
  ring.gapCount = gapCount > ring.gapCount ? gapCount : ring.gapCount;
  if (count > 0) ring.written += count;
  ring.changed.notify_all();
}

void DecodeRingFinish(DecodeRing& ring, bool failed) {
  const std::lock_guard<std::mutex> held(ring.lock);
  ring.finished = true;
  ring.failed = failed;
  ring.changed.notify_all();
}

int32_t DecodeRingRead(DecodeRing& ring, int64_t offset, uint8_t* buffer, int32_t count) {
  if (count <= 0 || offset < 0) return 0;
  const int64_t end = offset + count;
  int64_t available = 0;
  {
    std::unique_lock<std::mutex> held(ring.lock);
    if (ring.stopped) return 0;
    Ask(ring, end);
    if (offset < ring.base) {
      ring.missed = true;
      return -1;
    }
    while (!ring.finished && ring.written < end) ring.changed.wait(held);
    if (ring.written < end && ring.failed) return -1;
    available = ring.written < end ? ring.written - offset : count;
  }
  if (available <= 0) return 0;
  // Only this thread moves base, and the writer writes only past written:
  // the bytes stay as they are while they are copied.
  const int64_t at = offset % ring.capacity;
  const int64_t first = ring.capacity - at < available ? ring.capacity - at : available;
  std::memcpy(buffer, ring.bytes + at, static_cast<size_t>(first));
  std::memcpy(buffer + first, ring.bytes, static_cast<size_t>(available - first));
  return static_cast<int32_t>(available);
}

DecodeRingState DecodeRingWait(DecodeRing& ring, int64_t through, FrameStretch* gaps, int32_t known) {
  std::unique_lock<std::mutex> held(ring.lock);
  if (!ring.stopped) {
    Ask(ring, through);
    while (!ring.finished && ring.written < through) ring.changed.wait(held);
  }
  const int32_t from = known > 0 ? known - 1 : 0;
  for (int32_t i = from; i < ring.gapCount; ++i) gaps[i] = ring.gaps[i];
  return DecodeRingState{ring.written, ring.finished, ring.failed, ring.missed, ring.gapCount};
}

void DecodeRingStop(DecodeRing& ring, bool keepDecoding) {
  const std::lock_guard<std::mutex> held(ring.lock);
  ring.stopped = true;
  ring.keepDecoding = keepDecoding;
  ring.changed.notify_all();
}
