// A saved AccurateRip response: the chains of records it is read from and
// those it is refused for, the same chains written back, and which records a
// track's sums match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "verify/accuraterip_response.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record of these (confidence, checksum) entries, ids 1, 2, 3.
Bytes Record(const std::vector<std::pair<uint8_t, uint32_t>>& entries) {
  Bytes bytes{static_cast<uint8_t>(entries.size())};
  Put32(bytes, 1);
  Put32(bytes, 2);
  Put32(bytes, 3);
  for (const auto& [confidence, checksum] : entries) {
    bytes.push_back(confidence);
    Put32(bytes, checksum);
    Put32(bytes, 0x0FF5E7);
  }
  return bytes;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ParseCase {
  const char* name;
  Bytes bytes;
  ArParseStatus status;
  int32_t records;
};

std::vector<ParseCase> ParseCases() {
  const Bytes two = Record({{5, 0xAAAA0001}, {3, 0xAAAA0002}});
  const Bytes cut(two.begin(), two.end() - 1);
  Bytes longer = two;
  longer.insert(longer.end(), 2);
  std::vector<Bytes> tooMany(AR_MAX_RECORDS + 1, Record({{1, 7}}));
  return {
      {"OneRecord", two, AR_PARSED, 1},
      {"ThreeRecords", Join({two, two, Record({{0, 0}, {9, 9}})}), AR_PARSED, 3},
      {"Empty", {}, AR_NOT_A_CHAIN, 0},
      {"CutInAnEntry", cut, AR_NOT_A_CHAIN, 0},
      {"CutInTheNextRecordsHeader", longer, AR_NOT_A_CHAIN, 0},
      {"NoTracks", Bytes(13, 0), AR_NOT_A_CHAIN, 0},
      {"OtherTrackCounts", Join({two, Record({{1, 1}})}), AR_TRACKS_DIFFER, 0},
      {"TooManyRecords", Join(tooMany), AR_TOO_MANY_RECORDS, 0},
  };
}

class ArResponseParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ArResponseParse, ReadsWholeChainsOnly) {
  const ParseCase& c = GetParam();
  static ArResponse response;
  EXPECT_EQ(ParseArResponse(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), &response), c.status);
  if (c.status != AR_PARSED) return;
  EXPECT_EQ(response.recordCount, c.records);
  EXPECT_EQ(response.trackCount, 2);
  EXPECT_EQ(response.records[0].id1, 1u);
  EXPECT_EQ(response.records[0].cddb, 3u);
  EXPECT_EQ(response.records[0].tracks[1].checksum, 0xAAAA0002u);
  EXPECT_EQ(response.records[0].tracks[1].confidence, 3);
  EXPECT_EQ(response.records[0].tracks[1].offsetChecksum, 0x0FF5E7u);
}

INSTANTIATE_TEST_SUITE_P(, ArResponseParse, ::testing::ValuesIn(ParseCases()), CaseName());

// Every chain the parser reads comes back as the same bytes; written into a
// buffer one byte short of it, nothing is written.
TEST(ArResponseFormat, WritesBackEveryChainItReads) {
  for (const ParseCase& c : ParseCases()) {
    if (c.status != AR_PARSED) continue;
    SCOPED_TRACE(c.name);
    static ArResponse response;
    ASSERT_EQ(ParseArResponse(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), &response), AR_PARSED);
    const int64_t size = static_cast<int64_t>(c.bytes.size());
    Bytes written(c.bytes.size() + 9, 0xEE);
    EXPECT_EQ(FormatArResponse(response, written.data(), size + 9), size);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + size), c.bytes);
    EXPECT_EQ(written[c.bytes.size()], 0xEE);
    EXPECT_EQ(FormatArResponse(response, written.data(), size - 1), 0);
  }
}

TEST(ArResponseFormat, NothingForAResponseOfNoRecordOrNoTrack) {
  static ArResponse response;
  const Bytes one = Record({{5, 0xAAAA0001}});
  ASSERT_EQ(ParseArResponse(one.data(), static_cast<int64_t>(one.size()), &response), AR_PARSED);
  Bytes written(one.size());
  response.recordCount = 0;
  EXPECT_EQ(FormatArResponse(response, written.data(), static_cast<int64_t>(written.size())), 0);
  response.recordCount = 1;
  response.trackCount = 0;
  EXPECT_EQ(FormatArResponse(response, written.data(), static_cast<int64_t>(written.size())), 0);
}

struct MatchCase {
  const char* name;
  int32_t track;
  uint32_t v1;
  uint32_t v2;
  ArMatch want;
};

// Track 1: a v2 record (5), a v1 record (2), another pressing (9); track 2:
// confidence 0 in two records (no checksum there).
const MatchCase MATCH_CASES[] = {
    {"BothVersionsSummed", 0, 0x11111111, 0x22222222, {true, true, 7, 2}},
    {"V2Only", 0, 0x99999999, 0x22222222, {false, true, 5, 1}},
    {"OtherPressing", 0, 0x33333333, 0x44444444, {true, false, 9, 1}},
    {"None", 0, 0x55555555, 0x66666666, {false, false, 0, 0}},
    {"ConfidenceZeroMatchesNothing", 1, 0x00000000, 0x00000000, {false, false, 0, 0}},
    {"TrackBeyondTheResponse", 2, 0x11111111, 0x22222222, {false, false, 0, 0}},
};

class ArResponseMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ArResponseMatch, SumsTheMatchingRecords) {
  const MatchCase& c = GetParam();
  const Bytes bytes = Join({Record({{5, 0x22222222}, {0, 0}}), Record({{2, 0x11111111}, {0, 0}}),
                            Record({{9, 0x33333333}, {4, 0x77777777}})});
  static ArResponse response;
  ASSERT_EQ(ParseArResponse(bytes.data(), static_cast<int64_t>(bytes.size()), &response), AR_PARSED);
  const ArMatch got = MatchArTrack(response, c.track, c.v1, c.v2);
  EXPECT_EQ(got.v1, c.want.v1);
  EXPECT_EQ(got.v2, c.want.v2);
  EXPECT_EQ(got.confidence, c.want.confidence);
  EXPECT_EQ(got.records, c.want.records);
}

INSTANTIATE_TEST_SUITE_P(, ArResponseMatch, ::testing::ValuesIn(MATCH_CASES), CaseName());

TEST(ArResponseIds, DifferWhenAnyRecordIsForAnotherDisc) {
  const Bytes bytes = Record({{1, 1}});
  static ArResponse response;
  ASSERT_EQ(ParseArResponse(bytes.data(), static_cast<int64_t>(bytes.size()), &response), AR_PARSED);
  EXPECT_FALSE(ArIdsDiffer(response, DiscIds{1, 1, 2, 3}));
  EXPECT_TRUE(ArIdsDiffer(response, DiscIds{1, 1, 2, 4}));
  EXPECT_TRUE(ArIdsDiffer(response, DiscIds{1, 9, 2, 3}));
}

}  // namespace
