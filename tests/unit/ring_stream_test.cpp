// The ring stream: bytes written on one thread reach the taker on another
// whole and in order, whatever the sizes of the writes and the takes and
// however often the buffer wraps; a writer waiting on a full ring wakes when
// the taker lets go, and its writes fail from then on; the ring serves no
// read, seek or size; and it is free again once both sides are done. The
// ThreadSanitizer build runs these too.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "case_name.h"
#include "platform/platform.h"

namespace {

// The byte at offset n of what a writer writes: a pattern that does not
// repeat with the ring's size.
uint8_t PatternByte(int64_t n) { return static_cast<uint8_t>((n * 7 + n / 251) & 0xFF); }

struct RingCase {
  const char* name;
  int64_t total;   // bytes written in all
  int32_t write;   // bytes per write
  int32_t take;    // bytes per take
};

class RingStreamTransfer : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingStreamTransfer, EveryByteArrivesOnceInOrder) {
  const RingCase& c = GetParam();
  PlatformFile* ring = PlatformOpenRing();
  ASSERT_NE(ring, nullptr);
  std::thread writer([&] {
    std::vector<uint8_t> piece(static_cast<size_t>(c.write));
    for (int64_t at = 0; at < c.total;) {
      const int32_t count = c.total - at < c.write ? static_cast<int32_t>(c.total - at) : c.write;
      for (int32_t i = 0; i < count; ++i) piece[static_cast<size_t>(i)] = PatternByte(at + i);
      EXPECT_TRUE(PlatformWrite(ring, piece.data(), count));
      at += count;
    }
    EXPECT_TRUE(PlatformClose(ring));
  });
  std::vector<uint8_t> piece(static_cast<size_t>(c.take));
  int64_t at = 0;
  int64_t wrong = 0;
  int32_t shortTakes = 0;
  for (;;) {
    const int32_t got = PlatformRingTake(ring, piece.data(), c.take);
    for (int32_t i = 0; i < got; ++i) wrong += piece[static_cast<size_t>(i)] != PatternByte(at + i) ? 1 : 0;
    at += got;
    if (got == 0) break;
    if (got < c.take) ++shortTakes;
  }
  PlatformRingRelease(ring);
  writer.join();
  EXPECT_EQ(at, c.total);
  EXPECT_EQ(wrong, 0);
  // Only the last take before the end may come short.
  EXPECT_LE(shortTakes, 1);
  PlatformFile* again = PlatformOpenRing();
  EXPECT_NE(again, nullptr) << "both sides are done: the ring is free";
  if (again != nullptr) {
    PlatformClose(again);
    PlatformRingRelease(again);
  }
}

const RingCase RING_CASES[] = {
    {"nothing written", 0, 4096, 4096},
    {"small writes, large takes", 3 * int64_t{PLATFORM_RING_BYTES} + 17, 1000, 300000},
    {"large writes, small takes", 2 * int64_t{PLATFORM_RING_BYTES} + 5, 1 << 20, 777},
    {"writes larger than the ring", 3 * int64_t{PLATFORM_RING_BYTES} + 1, PLATFORM_RING_BYTES + 3, 1 << 20},
    {"takes larger than the ring", 2 * int64_t{PLATFORM_RING_BYTES}, 65536, 2 * PLATFORM_RING_BYTES},
};
INSTANTIATE_TEST_SUITE_P(Sizes, RingStreamTransfer, ::testing::ValuesIn(RING_CASES), CaseName());

TEST(RingStream, AWriterWaitingOnAFullRingFailsOnceTheTakerLetsGo) {
  PlatformFile* ring = PlatformOpenRing();
  ASSERT_NE(ring, nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(PLATFORM_RING_BYTES) + 2, 0x5A);
  bool written = true;
  // Two bytes more than the ring holds: the byte taken below makes room for
  // one of them only, so the write still waits when the release comes.
  std::thread writer([&] { written = PlatformWrite(ring, bytes.data(), static_cast<int32_t>(bytes.size())); });
  uint8_t first = 0;
  ASSERT_EQ(PlatformRingTake(ring, &first, 1), 1);  // the writer has begun
  EXPECT_EQ(first, 0x5A);
  PlatformRingRelease(ring);
  writer.join();
  EXPECT_FALSE(written);
  EXPECT_TRUE(PlatformWriteFailed(ring));
  EXPECT_FALSE(PlatformWrite(ring, bytes.data(), 1)) << "a write after the release fails at once";
  EXPECT_FALSE(PlatformClose(ring)) << "the close reports the failed writes";
  PlatformFile* again = PlatformOpenRing();
  EXPECT_NE(again, nullptr);
  if (again != nullptr) {
    PlatformClose(again);
    PlatformRingRelease(again);
  }
}

TEST(RingStream, ServesNoReadSeekOrSizeAndOnlyAsManyAsItHasAreOpen) {
  PlatformFile* rings[PLATFORM_RING_COUNT];
  for (PlatformFile*& ring : rings) {
    ring = PlatformOpenRing();
    ASSERT_NE(ring, nullptr);
  }
  EXPECT_EQ(PlatformOpenRing(), nullptr) << "every ring is open";
  PlatformFile* ring = rings[0];
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_TRUE(PlatformWrite(ring, bytes, 3));
  uint8_t back[3] = {};
  EXPECT_EQ(PlatformRead(ring, back, 3), 0);
  EXPECT_FALSE(PlatformSeek(ring, 0));
  EXPECT_EQ(PlatformFileSize(ring), -1);
  EXPECT_EQ(PlatformReadAt(ring, 0, back, 3), -1);
  EXPECT_FALSE(PlatformReadFailed(ring));
  EXPECT_FALSE(PlatformWriteFailed(ring));
  // Closed by its writer, the ring still holds its bytes for the taker.
  EXPECT_TRUE(PlatformClose(ring));
  EXPECT_EQ(PlatformRingTake(ring, back, 3), 3);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(PlatformRingTake(ring, back, 3), 0);
  for (PlatformFile* open : rings) {
    if (open != ring) PlatformClose(open);
    PlatformRingRelease(open);
  }
  PlatformFile* again = PlatformOpenRing();
  EXPECT_NE(again, nullptr);
  if (again != nullptr) {
    PlatformClose(again);
    PlatformRingRelease(again);
  }
}

}  // namespace
