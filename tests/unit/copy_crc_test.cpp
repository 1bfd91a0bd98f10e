// The folded CRC-32 against zlib's crc32 and a CRC written out bit by bit:
// every length across the edges of its lanes and of the short pieces zlib
// takes, every alignment, a register carried from pieces before, and a long
// run in pieces of the merge's size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "verify/copy_crc.h"
#include "workspace_fixture.h"

namespace {

using workspace_fixture::Bytes;
using workspace_fixture::RandomBytes;

uint32_t BitwiseCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  uint32_t reg = ~crc;
  for (size_t i = 0; i < count; ++i) {
    reg ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
  }
  return ~reg;
}

uint32_t Zlib(uint32_t crc, const uint8_t* bytes, size_t count) {
  return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

TEST(CopyCrc32, EqualsZlibAtEveryLengthAlignmentAndRegister) {
  const Bytes bytes = RandomBytes(1200, 1);
  for (const uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (size_t offset = 0; offset < 4; ++offset) {
      for (size_t count = 0; count + offset <= 1100; ++count) {
        const uint8_t* at = bytes.data() + offset;
        ASSERT_EQ(CopyCrc32(start, at, static_cast<int64_t>(count)), Zlib(start, at, count))
            << "register " << start << ", offset " << offset << ", length " << count;
      }
    }
  }
}

TEST(CopyCrc32, ZerosOnesAndTheBitwiseDefinition) {
  // Runs that fold to all zeros or all ones inside a lane, against the
  // definition rather than zlib.
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
    for (const size_t count : {size_t{256}, size_t{257}, size_t{4096 + 15}, size_t{65536 + 48}}) {
      const Bytes bytes(count, fill);
      EXPECT_EQ(CopyCrc32(0, bytes.data(), static_cast<int64_t>(count)), BitwiseCrc32(0, bytes.data(), count))
          << "fill " << int{fill} << ", length " << count;
    }
  }
  const Bytes text{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(CopyCrc32(0, text.data(), 9), 0xCBF43926u);  // the check value of CRC-32
}

TEST(CopyCrc32, PiecesCarryTheRegisterAsOneRunDoes) {
  const Bytes bytes = RandomBytes(3 * 262144 + 777, 2);
  const uint32_t whole = Zlib(0, bytes.data(), bytes.size());
  EXPECT_EQ(CopyCrc32(0, bytes.data(), static_cast<int64_t>(bytes.size())), whole);
  std::mt19937 random(3);
  for (int round = 0; round < 3; ++round) {
    uint32_t crc = 0;
    for (size_t at = 0; at < bytes.size();) {
      const size_t piece = round == 0 ? 262144 : 1 + random() % (round == 1 ? 300 : 70000);
      const size_t n = piece < bytes.size() - at ? piece : bytes.size() - at;
      crc = CopyCrc32(crc, bytes.data() + at, static_cast<int64_t>(n));
      at += n;
    }
    EXPECT_EQ(crc, whole) << "round " << round;
  }
}

TEST(CopyCrc32, ShiftIsZlibsCombineAtEveryScale) {
  // Within a table, at its edges, across steps, and past the last step.
  for (const int64_t count : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{4095}, int64_t{4096}, int64_t{4097},
                              int64_t{262144}, int64_t{262147}, int64_t{1048575}, int64_t{1048576},
                              int64_t{3 * 1048576 + 4099}, int64_t{1} << 30}) {
    for (const uint32_t crc : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0xCBF43926u}) {
      EXPECT_EQ(CopyCrc32Shift(crc, count), static_cast<uint32_t>(crc32_combine(crc, 0, static_cast<z_off_t>(count))))
          << "crc " << crc << ", count " << count;
    }
  }
  // Past what zlib's offset holds on every system: 8 GiB as eight times 1 GiB.
  uLong eight = 0xCBF43926u;
  for (int i = 0; i < 8; ++i) eight = crc32_combine(eight, 0, z_off_t{1} << 30);
  EXPECT_EQ(CopyCrc32Shift(0xCBF43926u, int64_t{1} << 33), static_cast<uint32_t>(eight));
}

TEST(CopyCrc32, AWordChangedAnywhereChangesTheCrcByItsPart) {
  // The CRC of bytes with one word changed follows from the unchanged
  // bytes' CRC, the change and how many bytes come after it; so does the
  // CRC carried on from bytes before them.
  Bytes bytes = RandomBytes(20000, 4);
  const uint32_t before = Zlib(0, bytes.data(), bytes.size());
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    const size_t at = random() % (bytes.size() - 1);
    const uint16_t difference = static_cast<uint16_t>(random());
    Bytes changed = bytes;
    changed[at] ^= static_cast<uint8_t>(difference & 0xFF);
    changed[at + 1] ^= static_cast<uint8_t>(difference >> 8);
    const int64_t after = static_cast<int64_t>(bytes.size() - at - 2);
    ASSERT_EQ(before ^ CopyCrc32WordChange(difference, after), Zlib(0, changed.data(), changed.size()))
        << "at " << at << ", difference " << difference;
  }
  const uint32_t start = 0x2468ACE0u;
  EXPECT_EQ(CopyCrc32Shift(start, static_cast<int64_t>(bytes.size())) ^ before,
            Zlib(start, bytes.data(), bytes.size()));
  EXPECT_EQ(CopyCrc32WordChange(0, 100), 0u);
}

}  // namespace
