// The checksum lines after a result line: what a capture's partial line says
// about the part its checksums cover, and why the rest is not in them.
#include <gtest/gtest.h>

#include <string>

#include "report/verify_report.h"
#include "case_name.h"

namespace {

struct CoverageCase {
  const char* name;
  int64_t bytes;      // covered
  int64_t firstByte;
  bool inOrder;
  const char* tail;   // what follows the capture's sums on its line
};

// A capture of 1,000 sample bytes.
const CoverageCase COVERAGE_CASES[] = {
    {"Whole", 1000, 0, true, ""},
    {"FromItsShift", 600, 400, true, "  partial: 600 of 1000 sample bytes, from byte 400 (read from its shift on)"},
    {"EndedBeforeIt", 600, 0, true, "  partial: 600 of 1000 sample bytes, the vote ended before its end"},
    {"FromItsShiftAndEndedBeforeIt", 500, 100, true,
     "  partial: 500 of 1000 sample bytes, from byte 100 (read from its shift on); the vote ended before its end"},
    {"InPieces", 900, 0, false,
     "  partial: 900 of 1000 sample bytes, read in pieces: parts were left out of the vote (a gap, a change of its "
     "shift part way, a suspect stretch of its own log)"},
    {"NothingRead", 0, 0, true, "  partial: 0 of 1000 sample bytes, the vote ended before its end"},
};

class VerifyLinesCoverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(VerifyLinesCoverage, SaysWhichPartAndWhy) {
  const CoverageCase& c = GetParam();
  VerifyResult result{};
  result.sourceCount = 1;
  result.sameAs[0] = 0;
  result.merged = StreamChecksums{CopyChecksums{0x1A2B3C4D, 0x5E6F7A8B, 0, 0, false, 1000, 250}, 1000, 0, true};
  result.sources[0] = StreamChecksums{CopyChecksums{0x01234567, 0x89ABCDEF, 0, 0, false, c.bytes, c.bytes / 4},
                                      1000, c.firstByte, c.inOrder};
  char text[1024];
  ASSERT_GT(FormatVerifyLines(result, TRACK_NOT_CD, nullptr, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), std::string("  track none, not CD audio: CRCs only\n"
                                           "  merged  CRC32 1A2B3C4D  W/O NULL 5E6F7A8B\n"
                                           "  a       CRC32 01234567  W/O NULL 89ABCDEF") +
                                   c.tail + "\n");
}

INSTANTIATE_TEST_SUITE_P(, VerifyLinesCoverage, ::testing::ValuesIn(COVERAGE_CASES), CaseName());

}  // namespace
