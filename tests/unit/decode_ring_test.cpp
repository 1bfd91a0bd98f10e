// The decode ring's contract (engine/decode_ring.h), with a real writer
// thread: every byte arrives where a file would hold it, reads back within
// the window and forward past it, a read before the window, a writer that
// fails, a reader that stops early, and the gaps known before their bytes.
#include "engine/decode_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

uint8_t ByteAt(int64_t i) { return static_cast<uint8_t>((i * 131 + (i >> 9)) & 0xFF); }

// Writes total bytes of ByteAt in commits of piece bytes at most, the
// gaps[0, n) listed with the commit in which gap n's first byte lies (one
// gap every gapEvery bytes, 1 frame of 4 bytes each), then finishes
// (failed: as a decoder that could not read on).
struct Writer {
  DecodeRing* ring;
  int64_t total;
  int32_t piece;
  int64_t gapEvery;  // 0: none
  bool failed;
  int64_t written = 0;
  std::vector<FrameStretch> gaps;

  void Run() {
    while (written < total) {
      uint8_t* at = nullptr;
      const int32_t room = DecodeRingSpace(*ring, piece, &at);
      if (room == 0) break;
      const int32_t count = total - written < room ? static_cast<int32_t>(total - written) : room;
      for (int32_t i = 0; i < count; ++i) at[i] = ByteAt(written + i);
      while (gapEvery > 0 && static_cast<int64_t>(gaps.size() + 1) * gapEvery < written + count) {
        gaps.push_back(FrameStretch{static_cast<int64_t>(gaps.size() + 1) * gapEvery / 4, 1});
      }
      DecodeRingCommit(*ring, count, gaps.data(), static_cast<int32_t>(gaps.size()));
      written += count;
    }
    DecodeRingFinish(*ring, failed);
  }
};

// A reader's step: read count bytes from the furthest byte asked for so
// far, less back (within the window when back <= behind).
struct TransferCase {
  const char* what;
  int64_t capacity;
  int64_t behind;
  int32_t piece;
  int64_t total;
  int32_t read;
  int64_t back;
};

TEST(DecodeRing, EveryByteReadsAsTheFileWouldHoldItWithinTheWindow) {
  for (const TransferCase& c : {
           TransferCase{"reads of a piece, straight on", 64 * 1024, 16 * 1024, 4096, 1000000, 4096, 0},
           TransferCase{"reads larger than the room ahead, back to the window's edge", 64 * 1024, 40 * 1024, 8192,
                        700001, 24 * 1024, 40 * 1024},
           TransferCase{"odd reads across the wrap, back a little", 10 * 1000, 3000, 1000, 333333, 777, 1500},
           TransferCase{"reads of a byte", 4096, 1024, 512, 20000, 1, 1},
       }) {
    SCOPED_TRACE(c.what);
    DecodeRing ring;
    ASSERT_TRUE(DecodeRingOpen(ring, c.capacity, c.behind));
    Writer writer{&ring, c.total, c.piece, 0, false, 0, {}};
    std::thread thread(&Writer::Run, &writer);
    std::vector<uint8_t> buffer(static_cast<size_t>(c.read));
    int64_t asked = 0;
    bool same = true;
    for (int64_t offset = 0; offset < c.total;) {
      const int32_t got = DecodeRingRead(ring, offset, buffer.data(), c.read);
      const int64_t expected = c.total - offset < c.read ? c.total - offset : c.read;
      ASSERT_EQ(got, expected) << "at " << offset;
      for (int32_t i = 0; i < got && same; ++i) same = buffer[static_cast<size_t>(i)] == ByteAt(offset + i);
      ASSERT_TRUE(same) << "a byte differs in the read at " << offset;
      asked = offset + got > asked ? offset + got : asked;
      // Back into the window, then on from the furthest.
      offset = offset + got == asked && c.back > 0 && asked - c.back > offset ? asked - c.back : asked;
    }
    EXPECT_EQ(DecodeRingRead(ring, c.total, buffer.data(), c.read), 0) << "past the end";
    EXPECT_EQ(DecodeRingRead(ring, c.total - 1, buffer.data(), c.read), 1) << "the last byte, up to the end";
    const DecodeRingState state = DecodeRingWait(ring, c.total + 1, nullptr, 0);
    EXPECT_TRUE(state.finished);
    EXPECT_FALSE(state.failed);
    EXPECT_FALSE(state.missed);
    EXPECT_EQ(state.written, c.total);
    thread.join();
    DecodeRingClose(ring);
  }
}

TEST(DecodeRing, AReadBeforeTheWindowGivesNothingAndMarksTheRingMissed) {
  DecodeRing ring;
  ASSERT_TRUE(DecodeRingOpen(ring, 8192, 2048));
  Writer writer{&ring, 100000, 1024, 0, false, 0, {}};
  std::thread thread(&Writer::Run, &writer);
  uint8_t buffer[512];
  ASSERT_EQ(DecodeRingRead(ring, 50000, buffer, 512), 512);  // a jump forward waits for its bytes
  EXPECT_EQ(buffer[0], ByteAt(50000));
  EXPECT_EQ(DecodeRingRead(ring, 50512 - 2048, buffer, 1), 1) << "the window's first byte";
  EXPECT_FALSE(DecodeRingWait(ring, 0, nullptr, 0).missed);
  EXPECT_EQ(DecodeRingRead(ring, 50512 - 2049, buffer, 1), -1) << "the byte before it";
  EXPECT_TRUE(DecodeRingWait(ring, 0, nullptr, 0).missed);
  DecodeRingStop(ring, false);
  thread.join();
  DecodeRingClose(ring);
}

TEST(DecodeRing, AWriterThatFailsEndsTheReadsThatNeedMore) {
  DecodeRing ring;
  ASSERT_TRUE(DecodeRingOpen(ring, 16384, 4096));
  Writer writer{&ring, 30000, 2048, 0, true, 0, {}};
  std::thread thread(&Writer::Run, &writer);
  uint8_t buffer[4096];
  int64_t offset = 0;
  while (offset + 4096 <= 30000) {
    ASSERT_EQ(DecodeRingRead(ring, offset, buffer, 4096), 4096);
    offset += 4096;
  }
  EXPECT_EQ(DecodeRingRead(ring, offset, buffer, 4096), -1) << "bytes past the failure";
  const auto rest = static_cast<int32_t>(30000 - offset);
  EXPECT_EQ(DecodeRingRead(ring, offset, buffer, rest), rest) << "the bytes before it";
  const DecodeRingState state = DecodeRingWait(ring, INT64_MAX, nullptr, 0);
  EXPECT_TRUE(state.finished && state.failed);
  thread.join();
  DecodeRingClose(ring);
}

// A reader that stops while its writer waits on a full window: without
// keepDecoding the writer gets no more room; with it, it is given room at
// once, to its end, and its bytes are dropped. Reads give 0 either way.
TEST(DecodeRing, AReaderThatStopsEarlyFreesItsWriter) {
  for (const bool keepDecoding : {false, true}) {
    SCOPED_TRACE(keepDecoding ? "the decoder goes on to its end" : "the decoder stops");
    DecodeRing ring;
    ASSERT_TRUE(DecodeRingOpen(ring, 8192, 4096));
    Writer writer{&ring, 1000000, 1024, 0, false, 0, {}};
    std::thread thread(&Writer::Run, &writer);
    // Nothing read past the window's behind: the writer fills the window
    // and waits for room.
    EXPECT_GE(DecodeRingWait(ring, 4096, nullptr, 0).written, 4096);
    DecodeRingStop(ring, keepDecoding);
    thread.join();  // ends: the writer's wait has an end of its own
    if (keepDecoding) {
      EXPECT_EQ(writer.written, 1000000);
    } else {
      EXPECT_LE(writer.written, 8192);
    }
    uint8_t buffer[16];
    EXPECT_EQ(DecodeRingRead(ring, 0, buffer, 16), 0);
    EXPECT_TRUE(DecodeRingWait(ring, 0, nullptr, 0).finished);
    DecodeRingClose(ring);
  }
}

// Every gap whose first byte the writer has given is known to a reader that
// waited for that byte, and the entries it holds from before stay valid:
// only the last known one is copied again (it may have grown).
TEST(DecodeRing, TheGapsOfTheBytesGivenAreKnownWithThem) {
  DecodeRing ring;
  ASSERT_TRUE(DecodeRingOpen(ring, 32768, 8192));
  constexpr int64_t every = 10000;
  Writer writer{&ring, 400000, 4096, every, false, 0, {}};
  std::thread thread(&Writer::Run, &writer);
  std::vector<FrameStretch> gaps(DECODE_RING_GAP_CAPACITY);
  int32_t known = 0;
  for (int64_t through = 1; through <= 400000; through += 3333) {
    const DecodeRingState state = DecodeRingWait(ring, through, gaps.data(), known);
    ASSERT_GE(state.written, through);
    const int64_t before = (state.written - 1) / every;  // gaps starting before the bytes written
    ASSERT_GE(state.gapCount, before) << "through " << through;
    for (int32_t i = 0; i < state.gapCount; ++i) {
      ASSERT_EQ(gaps[static_cast<size_t>(i)].firstFrame, (i + 1) * every / 4) << "gap " << i;
    }
    known = state.gapCount;
    uint8_t buffer[1];
    ASSERT_EQ(DecodeRingRead(ring, through - 1, buffer, 1), 1);  // moves the window on
  }
  thread.join();
  DecodeRingClose(ring);
}

TEST(DecodeRing, AWindowMustLeaveRoomAhead) {
  DecodeRing ring;
  EXPECT_FALSE(DecodeRingOpen(ring, 4096, 4096));
  EXPECT_FALSE(DecodeRingOpen(ring, 0, 0));
  ASSERT_TRUE(DecodeRingOpen(ring, 4096, 0));
  DecodeRingClose(ring);
}

}  // namespace
