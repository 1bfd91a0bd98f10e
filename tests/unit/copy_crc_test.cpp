// The folded CRC-32 against zlib's crc32 and a CRC written out bit by bit:
// every length across the edges of its lanes and of the short pieces zlib
// takes, every alignment, a register carried from pieces before, and a long
// run in pieces of the merge's size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/copy_crc.h"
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

}  // namespace
