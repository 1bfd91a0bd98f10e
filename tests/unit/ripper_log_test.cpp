// Rippers' logs in the layouts of EAC (UTF-8 and UTF-16LE with a byte-order
// mark), XLD and whipper (tests/data/logs, written as those programs lay
// their logs out): the kind, the table of contents, each track's file, the
// checksums printed for it and the positions it names suspect; and what is
// no log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "verify/ripper_log.h"

namespace {

// Binary mode keeps carriage returns and any byte-order mark as they are on disk. A file that
// cannot be opened gives an empty vector, not an error, and the emptiness check in Parse then
// fails. Sent through Utf16 first, it would be two bytes long, so there only the parse result can
// show that the file is missing.
std::vector<uint8_t> LogBytes(const std::string& name) {
  std::ifstream file(std::string(QV_TEST_DATA_DIR) + "/logs/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// UTF-8 text (ASCII here, but for the name) as UTF-16LE with a byte-order mark.
std::vector<uint8_t> Utf16(const std::vector<uint8_t>& utf8) {
  // The mark U+FEFF, low byte first.
  std::vector<uint8_t> out{0xFF, 0xFE};
  for (size_t i = 0; i < utf8.size(); ++i) {
    uint32_t code = utf8[i];
    // The longer form is tested first, because its lead bytes also pass the test for two-byte
    // ones. Three bytes reach U+FFFF, the most that one UTF-16 unit holds, so the texts given here
    // must stay within that. The bound on i keeps a sequence cut off at the end from being read
    // past the vector.
    if (code >= 0xE0 && i + 2 < utf8.size()) {
      code = ((code & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      i += 2;
    } else if (code >= 0xC0 && i + 1 < utf8.size()) {
      // For the a-umlaut in the German case, C3 A4 gives (3 << 6) | 0x24 = 0xE4, written below as
      // E4 00.
      code = ((code & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      i += 1;
    }
    out.push_back(static_cast<uint8_t>(code));
    out.push_back(static_cast<uint8_t>(code >> 8));
  }
  return out;
}

// Shared by the tests: Parse fills it, and the checks after it read it, so a test must parse
// before it looks. The expectations of unset flags and empty suspect lists also need each parse to
// leave nothing behind from the one before.
RipperLog Log;

// Returns void because ASSERT macros need that. A failed one leaves only this helper: the calling
// test carries on with whatever Log then holds.
void Parse(const std::vector<uint8_t>& bytes) {
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(ParseRipperLog(bytes.data(), static_cast<int64_t>(bytes.size()), &Log), LOG_PARSED);
}

// Checks the table of contents in Log, with starts listed in track order. dataTrack is an index
// from 0, not a track number; -1 matches no index, so every track must then be audio. The count is
// asserted first because the loop indexes the table by the expected size.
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
  // The table has three rows but only two tracks have sections of their own, so Log.trackCount and
  // Log.toc.trackCount are separate counts and may differ.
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

// The same file, encoded anew, has to pass the same checks, so the encoding must not change a
// single field.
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
  // This sum has its own field beside copyCrc, since a track can carry both. EAC's log is handled
  // otherwise: the log-wide crcWithoutNulls says how its one copy sum was made.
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
  // A track without these sums still keeps its copy CRC: the flags are set for each track and each
  // sum.
  EXPECT_FALSE(Log.tracks[1].hasArV1);
  EXPECT_EQ(Log.tracks[1].copyCrc, 0x0BADF00Du);
}

TEST(RipperLogs, WhatIsNoLog) {
  const std::vector<std::string> texts = {
      "",
      "just some text\nTrack  1\n  Copy CRC 1A2B3C4D\n",          // no ripper named
      "Exact Audio Copy V1.3\n\nRange status and errors\n\n  Copy finished\n",  // no section's line
      "X Lossless Decoder version 20210101\n",
  };
  // Calls the parser directly, since Parse insists on non-empty input and on success. For the
  // empty text data() may be null, so the parser has to cope with a null pointer and a length of
  // 0.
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
  // The second row starts at 50, before the first one's end at 200. The third would start late
  // enough, but its number does not follow 1. That leaves one track, and as the end column names
  // the last sector itself, the lead-out is 200 + 1 = 201.
  ExpectToc({100}, 201, -1);
}

// ---- suspicious positions ----------------------------------------------------

constexpr int64_t SECOND = LOG_FRAMES_PER_SECOND;
// EAC names positions in whole seconds, XLD in sectors, 75 to the second, so the expected
// stretches are multiples of SECOND for the one and of SECTOR for the other.
constexpr int64_t SECTOR = LOG_FRAMES_PER_SECTOR;

// One stretch as the tests expect it: it covers frameCount frames from firstFrame on, and
// positions counts the log's entries joined into it, not the seconds or sectors covered.
struct Suspect {
  int64_t firstFrame;
  int64_t frameCount;
  int32_t positions;
  bool operator==(const Suspect&) const = default;
};

// Copies just the entries in use, in the table's order, so comparing the result also checks how
// many there are and how they are sorted.
std::vector<Suspect> SuspectsOf(const LogTrack& track) {
  std::vector<Suspect> out;
  for (int32_t i = 0; i < track.suspectCount; ++i) {
    out.push_back({track.suspects[i].firstFrame, track.suspects[i].frameCount, track.suspects[i].positions});
  }
  return out;
}

// Lets GoogleTest print a stretch's numbers when a comparison fails; it is found because it shares
// the namespace of Suspect.
std::ostream& operator<<(std::ostream& out, const Suspect& s) {
  return out << "{" << s.firstFrame << ", " << s.frameCount << ", " << s.positions << "}";
}

// XLD's mm:ss:ff as a frame.
constexpr int64_t Msf(int64_t m, int64_t s, int64_t f) { return ((m * 60 + s) * 75 + f) * SECTOR; }

struct PositionCase {
  const char* what;
  const char* header;  // the log's first line: which ripper
  const char* lines;   // after it
  int32_t track;       // the track whose stretches are looked at, from 0
  std::vector<Suspect> suspects;
};

// The loop over the cases tells EAC's by this pointer, not by the text, so a case must name this
// constant; an equal string written out might not count as EAC.
const char* const EAC = "Exact Audio Copy V1.3 from 2. September 2016\n";
const char* const XLD = "X Lossless Decoder version 20210101 (153.1)\n";

TEST(SuspiciousPositions, AreTheSecondsOrSectorsTheLogNames) {
  // Ranges include both ends: 0:02:20 - 0:02:22 starts at second 140 and lasts 142 - 140 + 1 = 3
  // seconds, and XLD's 01:02:03-01:02:10 lasts 8 sectors. Where 0:00:05 - 0:00:30 swallows two
  // single seconds, the stretch is 26 seconds long and counts 3 positions. The cases with an empty
  // list must still yield their track.
  const PositionCase cases[] = {
      {"EAC: a second", EAC, "Track  1\n     Suspicious position 0:02:20\n", 0, {{140 * SECOND, SECOND, 1}}},
      {"EAC: a range, its last second included", EAC, "Track  1\n     Suspicious position 0:02:20 - 0:02:22\n", 0,
       {{140 * SECOND, 3 * SECOND, 1}}},
      {"EAC: hours", EAC, "Track  1\n     Suspicious position 1:02:03\n", 0, {{3723 * SECOND, SECOND, 1}}},
      {"EAC: indented with a tab", EAC, "Track  1\n\tSuspicious position 0:00:09\n", 0, {{9 * SECOND, SECOND, 1}}},
      {"EAC: seconds that touch are one stretch", EAC,
       "Track  1\n     Suspicious position 0:00:05\n     Suspicious position 0:00:06 - 0:00:07\n", 0,
       {{5 * SECOND, 3 * SECOND, 2}}},
      {"EAC: out of order, kept in order", EAC,
       "Track  1\n     Suspicious position 0:01:00\n     Suspicious position 0:00:10\n", 0,
       {{10 * SECOND, SECOND, 1}, {60 * SECOND, SECOND, 1}}},
      {"EAC: one that spans two others joins them", EAC,
       "Track  1\n     Suspicious position 0:00:10\n     Suspicious position 0:00:20\n"
       "     Suspicious position 0:00:05 - 0:00:30\n",
       0, {{5 * SECOND, 26 * SECOND, 3}}},
      {"EAC: the second track's are its own", EAC,
       "Track  1\n     Suspicious position 0:00:01\nTrack  2\n     Suspicious position 0:00:02\n", 1,
       {{2 * SECOND, SECOND, 1}}},
      {"EAC: a range rip's are the range's", EAC,
       "Range status and errors\n\nSelected range\n\n\tFilename C:\\x\\Range.wav\n\n"
       "\tSuspicious position 0:02:00 - 0:02:01\n\n\tCopy CRC A05DFA0A\n\tCopy finished\n",
       0, {{120 * SECOND, 2 * SECOND, 1}}},
      // Another language: the label translated, the layout the same.
      {"EAC in German", EAC, "Titel  1\n     Verd\xc3\xa4" "chtige Position 0:00:07\n", 0, {{7 * SECOND, SECOND, 1}}},
      {"XLD: a sector", XLD,
       "Track 01\n    Statistics\n        List of suspicious positions         :\n            (1) 00:19:28\n", 0,
       {{Msf(0, 19, 28), SECTOR, 1}}},
      {"XLD: a range of sectors, its last included", XLD,
       "Track 01\n        List of suspicious positions         :\n            (2) 01:02:03-01:02:10\n", 0,
       {{Msf(1, 2, 3), 8 * SECTOR, 1}}},
      {"XLD: damaged sectors, those that touch joined", XLD,
       "Track 01\n        List of damaged sector positions     :\n            (1) 00:12:11\n"
       "            (2) 00:12:12\n            (3) 02:00:00\n",
       0, {{Msf(0, 12, 11), 2 * SECTOR, 2}, {Msf(2, 0, 0), SECTOR, 1}}},
      {"XLD: past 99 minutes", XLD, "Track 01\n            (1) 100:00:74\n", 0, {{Msf(100, 0, 74), SECTOR, 1}}},
      // What has a time but is no position.
      {"EAC: a timing problem", EAC, "Track  1\n     Timing problem 0:02:10\n", 0, {}},
      {"EAC: the pre-gap", EAC, "Track  1\n     Pre-gap length  0:00:02.00\n", 0, {}},
      {"EAC: minutes past 59", EAC, "Track  1\n     Suspicious position 0:60:00\n", 0, {}},
      {"EAC: a digit short", EAC, "Track  1\n     Suspicious position 0:02:2\n", 0, {}},
      {"EAC: a range backwards", EAC, "Track  1\n     Suspicious position 0:02:20 - 0:02:10\n", 0, {}},
      {"EAC: words after the time", EAC, "Track  1\n     Suspicious position 0:02:20 (retried)\n", 0, {}},
      {"EAC: a file name", EAC, "Track  1\n     Filename C:\\Rips\\Live 0:00:01\n", 0, {}},
      {"EAC: XLD's layout", EAC, "Track  1\n            (1) 00:19:28\n", 0, {}},
      {"XLD: the pre-gap", XLD, "Track 01\n    Pre-gap length : 00:02:00\n", 0, {}},
      {"XLD: sectors past 74", XLD, "Track 01\n            (1) 00:19:75\n", 0, {}},
      {"XLD: no number", XLD, "Track 01\n            (x) 00:19:28\n", 0, {}},
      {"XLD: EAC's layout", XLD, "Track 01\n     Suspicious position 0:02:20\n", 0, {}},
  };
  for (const PositionCase& c : cases) {
    const std::string text = std::string(c.header) + c.lines;
    const std::vector<uint8_t> utf8(text.begin(), text.end());
    // Compares addresses, which works because the cases use the constants EAC and XLD themselves.
    const bool eac = c.header == EAC;
    std::vector<std::vector<uint8_t>> encodings{utf8};
    if (eac) encodings.push_back(Utf16(utf8));
    for (const std::vector<uint8_t>& bytes : encodings) {
      // The header makes the bytes non-empty, and the UTF-8 texts start with a letter, so a first
      // byte of 0xFF can only be the byte-order mark.
      SCOPED_TRACE(std::string(c.what) + (bytes[0] == 0xFF ? " (UTF-16LE)" : ""));
      Parse(bytes);
      // Guards the index below. Being in the test's own body, a failure here ends the whole test,
      // and the cases after it do not run.
      ASSERT_GT(Log.trackCount, c.track);
      EXPECT_EQ(SuspectsOf(Log.tracks[c.track]), c.suspects);
    }
  }
}

// The positions of a track before the first track's section, or of XLD's
// whole disc before its tracks, are no track's.
TEST(SuspiciousPositions, BeforeTheTracksAreNoTracks) {
  for (const std::string& text :
       {std::string(EAC) + "     Suspicious position 0:00:01\nTrack  1\n     Copy CRC 1A2B3C4D\n",
        std::string(XLD) + "All Tracks\n        List of damaged sector positions     :\n            (1) 00:42:11\n"
                           "Track 01\n    CRC32 hash               : 1A2B3C4D\n"}) {
    Parse(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(Log.trackCount, 1) << text;
    EXPECT_EQ(Log.tracks[0].suspectCount, 0) << text;
  }
}

// Positions past the table's room join its last stretch, which then covers
// them and everything between.
TEST(SuspiciousPositions, PastTheRoomTheLastStretchGrows) {
  std::string text = std::string(EAC) + "Track  1\n";
  // Two more than fit, so the last stretch must end up with its own position and both extra ones.
  const int32_t count = LOG_SUSPECT_CAPACITY + 2;
  for (int32_t i = 0; i < count; ++i) {
    char line[64];
    // Starts are two seconds apart, which leaves a second free between neighbours; seconds that
    // touch would be joined and never fill the table. The hour is fixed at 0, so count may not
    // exceed 1800.
    std::snprintf(line, sizeof line, "     Suspicious position 0:%02d:%02d\n", 2 * i / 60, 2 * i % 60);
    text += line;
  }
  Parse(std::vector<uint8_t>(text.begin(), text.end()));
  const std::vector<Suspect> got = SuspectsOf(Log.tracks[0]);
  ASSERT_EQ(got.size(), static_cast<size_t>(LOG_SUSPECT_CAPACITY));
  for (int32_t i = 0; i + 1 < LOG_SUSPECT_CAPACITY; ++i) EXPECT_EQ(got[i], (Suspect{2 * i * SECOND, SECOND, 1})) << i;
  // The second at which the last stretch starts. With room for 4, say, 6 positions would start at
  // seconds 0 to 10; the last stretch would start at 6 and run through 10, which is 10 - 6 + 1 = 5
  // seconds.
  const int64_t last = 2 * (LOG_SUSPECT_CAPACITY - 1);
  EXPECT_EQ(got.back(), (Suspect{last * SECOND, (2 * (count - 1) - last + 1) * SECOND, 3}));
}

// The logs laid out as the rippers lay them out: EAC's track log (as UTF-8
// and UTF-16LE) and its range rip, XLD's lists of damaged sectors.
TEST(SuspiciousPositions, InWholeLogs) {
  for (const std::vector<uint8_t>& bytes : {LogBytes("eac-suspicious.log"), Utf16(LogBytes("eac-suspicious.log"))}) {
    Parse(bytes);
    ASSERT_EQ(Log.trackCount, 2);
    // The second track's positions must not show up on the first.
    EXPECT_EQ(SuspectsOf(Log.tracks[0]), std::vector<Suspect>{});
    EXPECT_STREQ(Log.tracks[1].baseName, "02 - Theme");
    EXPECT_EQ(Log.tracks[1].copyCrc, 0x9C0FFEE1u);
    EXPECT_EQ(SuspectsOf(Log.tracks[1]), (std::vector<Suspect>{{SECOND, SECOND, 1}, {100 * SECOND, 3 * SECOND, 1}}));
  }
  Parse(LogBytes("eac-range.log"));
  EXPECT_EQ(Log.kind, LOG_EAC);
  ASSERT_EQ(Log.trackCount, 1);
  // A range rip has no numbered track, yet it is reported as a single track with number 1, named
  // after its file.
  EXPECT_EQ(Log.tracks[0].number, 1);
  EXPECT_STREQ(Log.tracks[0].baseName, "Range");
  EXPECT_EQ(Log.tracks[0].copyCrc, 0xA05DFA0Au);
  EXPECT_EQ(SuspectsOf(Log.tracks[0]), (std::vector<Suspect>{{240 * SECOND, 2 * SECOND, 1}}));
  Parse(LogBytes("xld-damaged.log"));
  ASSERT_EQ(Log.trackCount, 2);
  EXPECT_EQ(SuspectsOf(Log.tracks[0]), std::vector<Suspect>{});
  EXPECT_EQ(Log.tracks[1].copyCrc, 0x9C0FFEE1u);
  EXPECT_EQ(SuspectsOf(Log.tracks[1]),
            (std::vector<Suspect>{{Msf(0, 12, 11), 2 * SECTOR, 2}, {Msf(1, 2, 3), 8 * SECTOR, 1}}));
}

// Both kinds of slash end a directory, whatever the platform. Only the last extension goes, so
// 04.v1.flac keeps .v1; a dot in a directory's name does not count, and a name that starts with
// its only dot stays whole.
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
