// Rippers' logs in the layouts of EAC (UTF-8 and UTF-16LE with a byte-order
// mark), XLD and whipper (tests/data/logs, written as those programs lay
// their logs out): the kind, the table of contents, each track's file and
// the checksums printed for it; and what is no log.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "verify/ripper_log.h"

namespace {

std::vector<uint8_t> LogBytes(const std::string& name) {
  std::ifstream file(std::string(QV_TEST_DATA_DIR) + "/logs/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// UTF-8 text (ASCII here, but for the name) as UTF-16LE with a byte-order mark.
std::vector<uint8_t> Utf16(const std::vector<uint8_t>& utf8) {
  std::vector<uint8_t> out{0xFF, 0xFE};
  for (size_t i = 0; i < utf8.size(); ++i) {
    uint32_t code = utf8[i];
    if (code >= 0xE0 && i + 2 < utf8.size()) {
      code = ((code & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      i += 2;
    } else if (code >= 0xC0 && i + 1 < utf8.size()) {
      code = ((code & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      i += 1;
    }
    out.push_back(static_cast<uint8_t>(code));
    out.push_back(static_cast<uint8_t>(code >> 8));
  }
  return out;
}

RipperLog Log;

void Parse(const std::vector<uint8_t>& bytes) {
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(ParseRipperLog(bytes.data(), static_cast<int64_t>(bytes.size()), &Log), LOG_PARSED);
}

void ExpectToc(const std::vector<int64_t>& starts, int64_t leadOut, int32_t dataTrack) {
  ASSERT_TRUE(Log.hasToc);
  ASSERT_EQ(Log.toc.trackCount, static_cast<int32_t>(starts.size()));
  for (size_t k = 0; k < starts.size(); ++k) {
    EXPECT_EQ(Log.toc.tracks[k].start, starts[k]) << k;
    EXPECT_EQ(Log.toc.tracks[k].audio, static_cast<int32_t>(k) != dataTrack) << k;
  }
  EXPECT_EQ(Log.toc.leadOut, leadOut);
}

void CheckEac() {
  EXPECT_EQ(Log.kind, LOG_EAC);
  EXPECT_TRUE(Log.crcWithoutNulls);  // "Null samples used in CRC calculations : No"
  ExpectToc({0, 10, 13910}, 15410, 2);  // the third a data track after the session gap
  ASSERT_EQ(Log.trackCount, 2);
  const LogTrack& one = Log.tracks[0];
  EXPECT_EQ(one.number, 1);
  EXPECT_STREQ(one.baseName, "01 - Morning");
  EXPECT_TRUE(one.hasCopyCrc);
  EXPECT_EQ(one.copyCrc, 0x1A2B3C4Du);
  EXPECT_FALSE(one.hasArV1);
  EXPECT_TRUE(one.hasArV2);
  EXPECT_EQ(one.arV2, 0x3C4D5E6Fu);
  const LogTrack& two = Log.tracks[1];
  EXPECT_STREQ(two.baseName, "02 - Ballad");
  EXPECT_EQ(two.copyCrc, 0x0BADF00Du);
  EXPECT_EQ(two.arV2, 0x0A0B0C0Du);  // the rip's own sum, not the database's
}

TEST(RipperLogs, EacInUtf8) {
  Parse(LogBytes("eac.log"));
  CheckEac();
}

TEST(RipperLogs, EacInUtf16WithAByteOrderMark) {
  Parse(Utf16(LogBytes("eac.log")));
  CheckEac();
}

// EAC's log in German: its labels translated, its layout the same.
TEST(RipperLogs, EacInAnotherLanguage) {
  Parse(LogBytes("eac-german.log"));
  EXPECT_EQ(Log.kind, LOG_EAC);
  EXPECT_FALSE(Log.crcWithoutNulls);
  ExpectToc({0, 10}, 2510, -1);
  ASSERT_EQ(Log.trackCount, 2);
  EXPECT_EQ(Log.tracks[0].number, 1);
  EXPECT_STREQ(Log.tracks[0].baseName, "01 - Morgen");
  EXPECT_EQ(Log.tracks[0].copyCrc, 0x1A2B3C4Du);
  EXPECT_EQ(Log.tracks[0].arV2, 0x3C4D5E6Fu);
  EXPECT_STREQ(Log.tracks[1].baseName, "02 - Ballade");
  EXPECT_EQ(Log.tracks[1].copyCrc, 0x0BADF00Du);
  EXPECT_FALSE(Log.tracks[1].hasArV2);
}

TEST(RipperLogs, Xld) {
  Parse(LogBytes("xld.log"));
  EXPECT_EQ(Log.kind, LOG_XLD);
  EXPECT_FALSE(Log.crcWithoutNulls);
  ExpectToc({0, 10, 2510}, 2517, -1);
  ASSERT_EQ(Log.trackCount, 3);  // not the summary's "Track 01 : OK" lines
  const LogTrack& one = Log.tracks[0];
  EXPECT_STREQ(one.baseName, "01");
  EXPECT_EQ(one.copyCrc, 0x2748B9F8u);  // not the test run's
  EXPECT_TRUE(one.hasCrcNoNulls);
  EXPECT_EQ(one.crcNoNulls, 0x2785A50Fu);
  EXPECT_EQ(one.arV1, 0xB1966831u);  // before the corrected one in brackets
  EXPECT_EQ(one.arV2, 0x8AA70437u);
  EXPECT_EQ(Log.tracks[1].arV2, 0x450B80F9u);
  EXPECT_FALSE(Log.tracks[2].hasArV1);
  EXPECT_EQ(Log.tracks[2].number, 3);
}

TEST(RipperLogs, Whipper) {
  Parse(LogBytes("whipper.log"));
  EXPECT_EQ(Log.kind, LOG_WHIPPER);
  ExpectToc({0, 10, 2510}, 2517, -1);
  ASSERT_EQ(Log.trackCount, 2);
  const LogTrack& one = Log.tracks[0];
  EXPECT_STREQ(one.baseName, "01. Quartet - Morning");
  EXPECT_EQ(one.copyCrc, 0x1A2B3C4Du);
  EXPECT_EQ(one.arV1, 0x3C4D5E6Fu);  // the local sums, not the database's
  EXPECT_EQ(one.arV2, 0x0A1B2C3Du);
  EXPECT_FALSE(Log.tracks[1].hasArV1);
  EXPECT_EQ(Log.tracks[1].copyCrc, 0x0BADF00Du);
}

TEST(RipperLogs, WhatIsNoLog) {
  const std::vector<std::string> texts = {
      "",
      "just some text\nTrack  1\n  Copy CRC 1A2B3C4D\n",          // no ripper named
      "Exact Audio Copy V1.3\n\nRange status and errors\n  Copy CRC 1A2B3C4D\n",  // no track
      "X Lossless Decoder version 20210101\n",
  };
  for (const std::string& text : texts) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(ParseRipperLog(bytes.data(), static_cast<int64_t>(bytes.size()), &Log), LOG_NOT_A_LOG) << text;
  }
}

// Rows out of order (a track before the end of the one before, a number
// skipped) are not the disc's: the table stops before them.
TEST(RipperLogs, TableRowsOnlyInOrder) {
  const std::string text =
      "X Lossless Decoder version 20210101\n"
      "        1  | 00:00:00 | 00:01:00 |       100    |       200\n"
      "        2  | 00:01:00 | 00:01:00 |        50    |        60\n"
      "        3  | 00:01:00 | 00:01:00 |       300    |       400\n"
      "Track 01\n    CRC32 hash : 1A2B3C4D\n";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  Parse(bytes);
  ExpectToc({100}, 201, -1);
}

TEST(RipperLogs, BaseNames) {
  char name[LOG_NAME_CAPACITY];
  for (const auto& [path, base] : std::vector<std::pair<std::string, std::string>>{
           {"C:\\Rips\\01 - Morning.wav", "01 - Morning"},
           {"./a/b/02. Ballad.flac", "02. Ballad"},
           {"03 Track", "03 Track"},
           {"/x/.hidden", ".hidden"},
           {"d:\\x.y\\04.v1.flac", "04.v1"}}) {
    LogBaseName(path.c_str(), name);
    EXPECT_EQ(std::string(name), base) << path;
  }
}

}  // namespace
