// The repair search against tracks whose truth the test knows: captures
// that share a wrong stretch, words at which no two agree, more stretches
// than can be tried one by one (the CRC solved, AccurateRip's sums met in
// the middle), and the searches that must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "case_name.h"
#include "verify/repair.h"
#include "verify/verify_checksums.h"

namespace {

using Words = std::vector<uint16_t>;

constexpr int64_t FRAMES = 588 * 60;
constexpr int64_t WORDS = 2 * FRAMES;

Words Music(uint32_t seed) {
  Words words(WORDS);
  std::mt19937 rng(seed);
  int32_t value = 0;
  for (auto& w : words) {
    value = (value + static_cast<int32_t>(rng() % 401) - 200) % 12000;
    w = static_cast<uint16_t>(value);
  }
  return words;
}

// Puts count words from word on of capture, each a value of seed's.
void Damage(Words& capture, int64_t word, int32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < count; ++i) capture[static_cast<size_t>(word + i)] = static_cast<uint16_t>(rng());
}

CopyChecksums SumsOf(const Words& words, TrackPosition position) {
  static ChecksumStream stream;
  StartChecksums(&stream, static_cast<int64_t>(words.size()) / 2, position);
  FeedChecksums(&stream, reinterpret_cast<const uint8_t*>(words.data()), static_cast<int64_t>(2 * words.size()));
  return FinishChecksums(stream);
}

uint32_t ZlibCrc(const Words& words) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(words.data()), static_cast<uInt>(2 * words.size())));
}

// The vote of the captures as the merge gives it to the repair: the value
// most captures hold (capture a's where none agree), each word where they
// differ kept.
Words Vote(const std::vector<Words>& captures) {
  Words merged(WORDS);
  StartRepairKeep(static_cast<int32_t>(captures.size()));
  const uint32_t voting = (1u << captures.size()) - 1u;
  for (int64_t w = 0; w < WORDS; ++w) {
    int32_t values[MAX_SOURCES];
    int32_t best = 0;
    int32_t bestCount = 0;
    bool split = false;
    for (size_t k = 0; k < captures.size(); ++k) {
      values[k] = captures[k][static_cast<size_t>(w)];
      split = split || values[k] != values[0];
      int32_t count = 0;
      for (size_t j = 0; j < captures.size(); ++j) count += captures[j][static_cast<size_t>(w)] == values[k] ? 1 : 0;
      if (count > bestCount) {
        bestCount = count;
        best = values[k];
      }
    }
    merged[static_cast<size_t>(w)] = static_cast<uint16_t>(best);
    if (split) KeepDisagreement(w, values, voting, best, nullptr);
  }
  return merged;
}

Words* TheMerged;

bool ReadWord(int64_t word, uint16_t* value, void*) {
  *value = (*TheMerged)[static_cast<size_t>(word)];
  return true;
}

RepairTrack TrackOf(const Words& merged, std::vector<RepairSet> sets, uint32_t confirmed = 0) {
  RepairTrack track{};
  track.sampleBytes = static_cast<int64_t>(2 * merged.size());
  track.position = TRACK_MIDDLE;
  track.sums = SumsOf(merged, TRACK_MIDDLE);
  track.sourceCount = 3;
  track.setCount = static_cast<int32_t>(sets.size());
  for (size_t s = 0; s < sets.size(); ++s) track.sets[s] = sets[s];
  track.confirmedCaptures = confirmed;
  track.readWord = ReadWord;
  return track;
}

RepairSet Set(std::vector<RepairCheck> checks) {
  RepairSet set{};
  for (const RepairCheck& check : checks) set.checks[set.checkCount++] = check;
  return set;
}

// The merged words with the repair's changes made.
Words Repaired(Words merged) {
  for (int64_t c = 0; c < RepairChangeCount(); ++c) {
    merged[static_cast<size_t>(RepairChanges()[c] >> 16)] = static_cast<uint16_t>(RepairChanges()[c]);
  }
  return merged;
}

// The checks a case's reference has of the true track.
enum Reference { BY_AR_V2, BY_CRC, BY_CRC_AND_V2, BY_V1_AND_V2 };

std::vector<RepairSet> SetsOf(const Words& truth, Reference reference) {
  const CopyChecksums sums = SumsOf(truth, TRACK_MIDDLE);
  const RepairCheck v1{CHECK_AR_V1, sums.accurateRipV1};
  const RepairCheck v2{CHECK_AR_V2, sums.accurateRipV2};
  const RepairCheck crc{CHECK_CRC32, ZlibCrc(truth)};
  switch (reference) {
    case BY_AR_V2: return {Set({v2})};
    case BY_CRC: return {Set({crc})};
    case BY_CRC_AND_V2: return {Set({crc, v2})};
    default: return {Set({v1, v2})};
  }
}

struct FoundCase {
  const char* name;
  int32_t bursts;          // stretches where b and c hold the same wrong values
  int32_t burstWords;
  bool noTwoAgree;         // and a stretch where every capture is wrong at some words, right at others
  Reference reference;
  uint32_t confirmed;      // captures a reference confirms
  int32_t stretches;       // the repair's
};

class RepairFinds : public ::testing::TestWithParam<FoundCase> {};

TEST_P(RepairFinds, TheTrueTrackFromTheCapturesValues) {
  const FoundCase& c = GetParam();
  const Words truth = Music(7);
  std::vector<Words> captures(3, truth);
  int64_t changed = 0;
  for (int32_t i = 0; i < c.bursts; ++i) {
    const int64_t at = 1000 + static_cast<int64_t>(i) * 997;
    Damage(captures[1], at, c.burstWords, 100 + static_cast<uint32_t>(i));
    Damage(captures[2], at, c.burstWords, 100 + static_cast<uint32_t>(i));
    changed += c.burstWords;
  }
  if (c.noTwoAgree) {
    // Words 60000 to 60005: each capture right at two of them, the three
    // values different everywhere.
    for (int32_t w = 0; w < 6; ++w) {
      for (int32_t k = 0; k < 3; ++k) {
        if (w % 3 != k) captures[static_cast<size_t>(k)][static_cast<size_t>(60000 + w)] ^= static_cast<uint16_t>(0x111 * (k + 1));
      }
    }
  }
  Words merged = Vote(captures);
  ASSERT_NE(merged, truth);
  TheMerged = &merged;
  RepairResult result{};
  SearchRepair(TrackOf(merged, SetsOf(truth, c.reference), c.confirmed), &result);
  ASSERT_EQ(result.status, REPAIR_FOUND);
  EXPECT_EQ(Repaired(merged), truth);
  EXPECT_EQ(result.changedWords, RepairChangeCount());
  EXPECT_EQ(result.stretchCount, c.stretches);
  if (!c.noTwoAgree) {
    EXPECT_EQ(result.changedWords, changed);
    EXPECT_EQ(result.stretches[0].captures, 1u);  // capture a's values
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairFinds,
    ::testing::Values(FoundCase{"TwoShareAWrongStretchByAccurateRip", 2, 20, false, BY_AR_V2, 0, 2},
                      FoundCase{"TwoShareAWrongStretchByALogsCrc", 2, 20, false, BY_CRC, 0, 2},
                      FoundCase{"NoTwoAgreeAtAFewWords", 0, 0, true, BY_AR_V2, 0, 1},
                      FoundCase{"ThirtyStretchesAsCrcEquations", 30, 4, false, BY_CRC_AND_V2, 0, 30},
                      FoundCase{"ThirtyStretchesMetInTheMiddle", 30, 4, false, BY_V1_AND_V2, 0, 30},
                      FoundCase{"ACaptureAReferenceConfirmsFirst", 60, 2, false, BY_AR_V2, 1, 60}),
    CaseName());

struct RefusedCase {
  const char* name;
  int32_t bursts;
  bool truthInNoCapture;
  Reference reference;
  bool noSets;
  int32_t status;
};

class RepairRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RepairRefuses, AndChangesNothing) {
  const RefusedCase& c = GetParam();
  const Words truth = Music(11);
  std::vector<Words> captures(3, truth);
  for (int32_t i = 0; i < c.bursts; ++i) {
    const int64_t at = 500 + static_cast<int64_t>(i) * 1201;
    Damage(captures[1], at, 4, 300 + static_cast<uint32_t>(i));
    Damage(captures[2], at, 4, 300 + static_cast<uint32_t>(i));
    if (c.truthInNoCapture) Damage(captures[0], at, 4, 900 + static_cast<uint32_t>(i));
  }
  Words merged = Vote(captures);
  TheMerged = &merged;
  RepairResult result{};
  SearchRepair(TrackOf(merged, c.noSets ? std::vector<RepairSet>{} : SetsOf(truth, c.reference)), &result);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(RepairChangeCount(), 0);
  if (c.status == REPAIR_TOO_MANY_OPEN) {
    EXPECT_EQ(result.openPositions, 4 * c.bursts);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairRefuses,
    ::testing::Values(RefusedCase{"TheTruthInNoCapture", 3, true, BY_CRC_AND_V2, false, REPAIR_NO_MATCH},
                      RefusedCase{"TooManyStretchesForOneChecksum", 40, false, BY_AR_V2, false, REPAIR_TOO_MANY_OPEN},
                      RefusedCase{"NoReferenceForTheTrack", 2, false, BY_AR_V2, true, REPAIR_NO_REFERENCE}),
    CaseName());

TEST(RepairKeep, MoreDifferencesThanTheBudgetRefuseTheSearch) {
  StartRepairKeep(3);
  const int32_t values[3] = {1, 2, 2};
  for (int64_t w = 0; w < REPAIR_KEEP_BYTES / 18 + 10; ++w) KeepDisagreement(w, values, 7u, 2, nullptr);
  EXPECT_TRUE(RepairKeepFull());
  Words merged(WORDS);
  TheMerged = &merged;
  RepairResult result{};
  SearchRepair(TrackOf(merged, SetsOf(merged, BY_CRC)), &result);
  EXPECT_EQ(result.status, REPAIR_TOO_MANY_DIFFERENCES);
}

// What a checksum sees of changes at words: AccurateRip v1 weighs frame i
// by i, times 2^16 on the right channel, so common factors of 2 hide bits;
// v2's folding loses what the indices share with 2^32 - 1; frames a first
// track leaves out are seen by neither.
struct BitsCase {
  const char* name;
  int32_t kind;
  std::vector<int64_t> words;
  TrackPosition position;
  int32_t bits;
};

class RepairBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(RepairBits, AreThoseTheChangesCanReach) {
  const BitsCase& c = GetParam();
  EXPECT_EQ(RepairCheckBits(c.kind, c.words.data(), static_cast<int64_t>(c.words.size()), 200000, c.position), c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairBits,
    ::testing::Values(BitsCase{"CrcSeesEveryBit", CHECK_CRC32, {5}, TRACK_MIDDLE, 32},
                      BitsCase{"CrcWithoutZerosFindsNothing", CHECK_CRC32_NO_ZERO, {5}, TRACK_MIDDLE, 0},
                      BitsCase{"V1LeftAtAnOddIndex", CHECK_AR_V1, {0}, TRACK_MIDDLE, 32},
                      BitsCase{"V1LeftAtIndexFour", CHECK_AR_V1, {6}, TRACK_MIDDLE, 30},
                      BitsCase{"V1RightChannel", CHECK_AR_V1, {1}, TRACK_MIDDLE, 16},
                      BitsCase{"V1RightAtIndex65536SeesNothing", CHECK_AR_V1, {2 * 65535 + 1}, TRACK_MIDDLE, 0},
                      BitsCase{"V1TheBestWordCounts", CHECK_AR_V1, {2 * 65535 + 1, 6}, TRACK_MIDDLE, 30},
                      BitsCase{"V2RightChannelSeesAll", CHECK_AR_V2, {1}, TRACK_MIDDLE, 31},
                      BitsCase{"V2AtAMultipleOf65537", CHECK_AR_V2, {2 * 65536}, TRACK_MIDDLE, 15},
                      BitsCase{"LeftOutOfAFirstTrack", CHECK_AR_V2, {100}, TRACK_FIRST, 0},
                      BitsCase{"NoWordsNoBits", CHECK_CRC32, {}, TRACK_MIDDLE, 0}),
    CaseName());

}  // namespace
