// Reading ahead (PlatformPrefetch) is a hint that must change nothing a
// stream gives, and must leave nothing behind once the stream is closed: on
// Windows a reader thread reads the ranges through handles of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::Bytes;
using workspace_fixture::RandomBytes;
using workspace_fixture::TempFolder;

// Ranges of every kind asked for while the stream is read block by block:
// ahead, behind, overlapping, past the end, more at once than any queue
// holds. The reads give the file's bytes, whatever was asked.
TEST(PlatformPrefetch, ReadsGiveTheFilesBytesWhateverIsAskedAhead) {
  TempFolder folder;
  const std::string path = folder.Join("take.wav");
  const Bytes bytes = RandomBytes(9 << 20, 77);
  ASSERT_TRUE(workspace_fixture::WriteFileBytes(path, bytes));
  PlatformFile* file = PlatformOpenRead(path.c_str());
  ASSERT_NE(file, nullptr);
  for (int32_t i = 0; i < 200; ++i) PlatformPrefetch(file, static_cast<int64_t>(i) * 65536, 3 << 20);
  PlatformPrefetch(file, static_cast<int64_t>(bytes.size()) - 5, 1 << 30);
  PlatformPrefetch(file, 1LL << 40, 4096);
  Bytes got;
  Bytes block(256 << 10);
  int64_t at = 0;
  for (;;) {
    PlatformPrefetch(file, at + (4 << 20), 2 << 20);
    PlatformPrefetch(file, at / 2, 1 << 20);
    const int32_t n = PlatformRead(file, block.data(), static_cast<int32_t>(block.size()));
    got.insert(got.end(), block.begin(), block.begin() + n);
    at += n;
    if (n < static_cast<int32_t>(block.size())) break;
  }
  EXPECT_FALSE(PlatformReadFailed(file));
  EXPECT_TRUE(PlatformClose(file));
  EXPECT_EQ(got, bytes);
}

// A stream closed while its ranges are still being read ahead: once the
// close returns nothing holds the file, so it can be removed and made anew
// under its name at once, and written by another program.
TEST(PlatformPrefetch, NothingHoldsTheFileOnceItsStreamIsClosed) {
  TempFolder folder;
  const std::string path = folder.Join("take.wav");
  const Bytes bytes = RandomBytes(32 << 20, 78);
  for (int32_t round = 0; round < 8; ++round) {
    ASSERT_TRUE(workspace_fixture::WriteFileBytes(path, bytes)) << "round " << round;
    PlatformFile* file = PlatformOpenRead(path.c_str());
    ASSERT_NE(file, nullptr);
    PlatformPrefetch(file, 0, 16 << 20);
    PlatformPrefetch(file, 16 << 20, 16 << 20);
    uint8_t first[16];
    ASSERT_EQ(PlatformRead(file, first, 16), 16);
    EXPECT_TRUE(PlatformClose(file));
    PlatformFile* writer = PlatformOpenWrite(path.c_str());
    EXPECT_NE(writer, nullptr) << "round " << round;
    if (writer != nullptr) {
      EXPECT_TRUE(PlatformClose(writer));
    }
    EXPECT_TRUE(PlatformRemoveFile(path.c_str())) << "round " << round;
    EXPECT_FALSE(PlatformIsFile(path.c_str())) << "round " << round;
  }
}

}  // namespace
