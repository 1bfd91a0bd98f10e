// Writing behind the caller (PlatformWriteBehind): the file holds what was
// asked, in the order asked, once any other call on it returns; a buffer is
// free again PLATFORM_WRITE_BEHIND_DEPTH writes later; a write that fails
// shows at a later call and stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::Bytes;
using workspace_fixture::RandomBytes;
using workspace_fixture::TempFolder;

constexpr int32_t PIECE = 200000;

// Pieces of bytes written behind through a ring of DEPTH + 1 buffers, each
// filled again only once DEPTH more writes were asked after its own, with
// plain writes and a settle between: the file is the bytes.
TEST(PlatformWriteBehind, TheFileHoldsTheBytesInOrderAndBuffersAreFreeDepthWritesLater) {
  TempFolder folder;
  const std::string path = folder.Join("merged.wav");
  const Bytes bytes = RandomBytes(40 * PIECE + 12345, 91);
  PlatformFile* file = PlatformOpenWrite(path.c_str());
  ASSERT_NE(file, nullptr);
  std::vector<Bytes> ring(PLATFORM_WRITE_BEHIND_DEPTH + 1, Bytes(PIECE));
  size_t at = 0;
  int32_t piece = 0;
  while (at < bytes.size()) {
    const size_t count = bytes.size() - at < static_cast<size_t>(PIECE) ? bytes.size() - at : PIECE;
    Bytes& buffer = ring[static_cast<size_t>(piece) % ring.size()];
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + count), buffer.begin());
    if (piece % 7 == 3) {
      ASSERT_TRUE(PlatformWrite(file, buffer.data(), static_cast<int32_t>(count)));
    } else {
      ASSERT_TRUE(PlatformWriteBehind(file, buffer.data(), static_cast<int32_t>(count)));
    }
    if (piece % 11 == 5) PlatformWriteSettle(file);
    at += count;
    ++piece;
  }
  EXPECT_FALSE(PlatformWriteFailed(file));
  EXPECT_TRUE(PlatformClose(file));
  EXPECT_EQ(workspace_fixture::ReadFileBytes(path).value_or(Bytes{}), bytes);
}

// Two files written behind in turn, one sought back and read once written:
// each holds its own bytes.
TEST(PlatformWriteBehind, FilesWrittenInTurnHoldTheirOwnBytes) {
  TempFolder folder;
  const std::string one = folder.Join("one.wav");
  const std::string two = folder.Join("two.wav");
  const Bytes first = RandomBytes(12 * PIECE, 92);
  const Bytes second = RandomBytes(12 * PIECE, 93);
  PlatformFile* a = PlatformOpenWrite(one.c_str());
  PlatformFile* b = PlatformOpenWrite(two.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int32_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(PlatformWriteBehind(a, first.data() + i * PIECE, PIECE));
    ASSERT_TRUE(PlatformWriteBehind(b, second.data() + i * PIECE, PIECE));
  }
  ASSERT_TRUE(PlatformSeek(a, 5));
  uint8_t back[8] = {};
  ASSERT_EQ(PlatformRead(a, back, 8), 8);
  EXPECT_EQ(Bytes(back, back + 8), Bytes(first.begin() + 5, first.begin() + 13));
  EXPECT_TRUE(PlatformClose(a));
  EXPECT_TRUE(PlatformClose(b));
  EXPECT_EQ(workspace_fixture::ReadFileBytes(one).value_or(Bytes{}), first);
  EXPECT_EQ(workspace_fixture::ReadFileBytes(two).value_or(Bytes{}), second);
}

// A stream that cannot be written (opened for reading): once its writes
// behind are done, every write behind fails, and the file stays failed to
// its close.
TEST(PlatformWriteBehind, AFailedWriteShowsAtALaterCallAndStays) {
  TempFolder folder;
  const std::string path = folder.Join("take.wav");
  ASSERT_TRUE(workspace_fixture::WriteFileBytes(path, RandomBytes(1000, 94)));
  PlatformFile* file = PlatformOpenRead(path.c_str());
  ASSERT_NE(file, nullptr);
  const Bytes bytes = RandomBytes(PIECE, 95);
  PlatformWriteBehind(file, bytes.data(), PIECE);
  PlatformWriteBehind(file, bytes.data(), PIECE);
  PlatformWriteSettle(file);
  EXPECT_FALSE(PlatformWriteBehind(file, bytes.data(), PIECE));
  EXPECT_FALSE(PlatformWriteBehind(file, bytes.data(), PIECE));
  EXPECT_TRUE(PlatformWriteFailed(file));
  EXPECT_FALSE(PlatformClose(file));
  // The next file at the same place in memory starts clean.
  PlatformFile* again = PlatformOpenWrite(folder.Join("again.wav").c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(PlatformWriteBehind(again, bytes.data(), PIECE));
  EXPECT_TRUE(PlatformClose(again));
  EXPECT_EQ(workspace_fixture::ReadFileBytes(folder.Join("again.wav")).value_or(Bytes{}), bytes);
}

}  // namespace
