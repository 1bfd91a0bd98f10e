// The search of other read offsets: a stream whose track a record holds at
// another offset is found there, nearest to 0 first, but only where the
// track's own sums confirm what the offset-finding checksum points at.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "case_name.h"
#include "verify/ar_offset.h"

namespace {

constexpr int64_t TRACK_FRAMES = 300000;

// A disc of three tracks of noise; the stream is track 2 read shift frames
// late (its frame j is the disc's frame start + j + shift).
struct Disc {
  std::vector<uint32_t> frames;
  int64_t start = TRACK_FRAMES;
  int64_t shift = 0;
  bool failReads = false;
  int32_t reads = 0;
};

bool ReadStream(int64_t from, int32_t count, uint32_t* out, void* context) {
  Disc& disc = *static_cast<Disc*>(context);
  ++disc.reads;
  if (disc.failReads) return false;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t at = disc.start + disc.shift + from + i;
    out[i] = at >= 0 && at < static_cast<int64_t>(disc.frames.size()) ? disc.frames[static_cast<size_t>(at)] : 0;
  }
  return true;
}

Disc MakeDisc(int64_t shift) {
  Disc disc;
  std::mt19937 rng(588);
  disc.frames.resize(3 * TRACK_FRAMES);
  for (uint32_t& f : disc.frames) f = static_cast<uint32_t>(rng());
  disc.shift = shift;
  return disc;
}

// The sums a stream read from offset o (its frames from o on) gives.
CopyChecksums SumsFrom(Disc disc, int64_t o) {
  static ChecksumStream stream;
  StartChecksums(&stream, TRACK_FRAMES, TRACK_MIDDLE);
  std::vector<uint32_t> frames(TRACK_FRAMES);
  ReadStream(o, static_cast<int32_t>(TRACK_FRAMES), frames.data(), &disc);
  FeedChecksums(&stream, reinterpret_cast<const uint8_t*>(frames.data()), 4 * TRACK_FRAMES);
  return FinishChecksums(stream);
}

uint32_t WindowSum(const Disc& disc, int64_t o) {
  std::vector<uint32_t> window(AR_OFFSET_WINDOW_FRAMES);
  ReadStream(AR_OFFSET_WINDOW_START + o, AR_OFFSET_WINDOW_FRAMES, window.data(), const_cast<Disc*>(&disc));
  uint32_t sum = 0;
  for (int32_t i = 0; i < AR_OFFSET_WINDOW_FRAMES; ++i) sum += static_cast<uint32_t>(i + 1) * window[i];
  return sum;
}

// A one-track response (the track of interest as track 0) of these entries.
ArResponse ResponseOf(const std::vector<ArTrackEntry>& entries) {
  static ArResponse response;
  response.trackCount = 1;
  response.recordCount = static_cast<int32_t>(entries.size());
  for (size_t r = 0; r < entries.size(); ++r) response.records[r].tracks[0] = entries[r];
  return response;
}

struct OffsetCase {
  const char* name;
  int64_t shift;
  bool found;
};

const OffsetCase OFFSET_CASES[] = {
    {"OneLate", 1, true},       {"OneEarly", -1, true},          {"ASectorLate", 588, true},
    {"FarthestLate", 2939, true}, {"FarthestEarly", -2939, true}, {"BeyondTheSearch", 2940, false},
};

class ArOffsetSearch : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ArOffsetSearch, FindsTheOffsetTheRecordsPointAt) {
  const OffsetCase& c = GetParam();
  const Disc pressing = MakeDisc(0);
  Disc stream = MakeDisc(c.shift);
  const CopyChecksums truth = SumsFrom(pressing, 0);
  const ArResponse response = ResponseOf({{4, truth.accurateRipV2, WindowSum(pressing, 0)}});
  const ArOffsetMatch got = FindArOffset(response, 0, TRACK_MIDDLE, TRACK_FRAMES, ReadStream, &stream);
  EXPECT_EQ(got.found, c.found);
  if (!c.found) return;
  EXPECT_EQ(got.offset, c.shift);  // the stream holds the track as read shift frames after its start
  EXPECT_TRUE(got.match.v2);
  EXPECT_EQ(got.match.confidence, 4);
}

INSTANTIATE_TEST_SUITE_P(, ArOffsetSearch, ::testing::ValuesIn(OFFSET_CASES), CaseName());

// A record whose offset sum points at an offset nearer to 0, but whose track
// sum is not the stream's there, is passed over for the one that confirms.
TEST(ArOffsetSearchOthers, APointerTheTrackSumsDoNotConfirmIsPassedOver) {
  const Disc pressing = MakeDisc(0);
  Disc stream = MakeDisc(300);
  const CopyChecksums truth = SumsFrom(pressing, 0);
  // The stream's own window at stream offset -10 (reported +10 if it confirmed).
  const ArTrackEntry decoy{9, 0x12345678, WindowSum(stream, -10)};
  const ArResponse response = ResponseOf({decoy, {2, truth.accurateRipV1, WindowSum(pressing, 0)}});
  const ArOffsetMatch got = FindArOffset(response, 0, TRACK_MIDDLE, TRACK_FRAMES, ReadStream, &stream);
  ASSERT_TRUE(got.found);
  EXPECT_EQ(got.offset, 300);
  EXPECT_TRUE(got.match.v1);
  EXPECT_EQ(got.match.confidence, 2);
}

TEST(ArOffsetSearchOthers, NothingWithoutCdAudioAReadOrAnOffsetSum) {
  const Disc pressing = MakeDisc(0);
  Disc stream = MakeDisc(30);
  const CopyChecksums truth = SumsFrom(pressing, 0);
  const ArResponse response = ResponseOf({{4, truth.accurateRipV2, WindowSum(pressing, 0)}});
  EXPECT_FALSE(FindArOffset(response, 0, TRACK_NOT_CD, TRACK_FRAMES, ReadStream, &stream).found);
  EXPECT_FALSE(FindArOffset(response, 1, TRACK_MIDDLE, TRACK_FRAMES, ReadStream, &stream).found);
  stream.failReads = true;
  EXPECT_FALSE(FindArOffset(response, 0, TRACK_MIDDLE, TRACK_FRAMES, ReadStream, &stream).found);
  stream.failReads = false;
  const ArResponse noOffsetSum = ResponseOf({{4, truth.accurateRipV2, 0}});
  EXPECT_FALSE(FindArOffset(noOffsetSum, 0, TRACK_MIDDLE, TRACK_FRAMES, ReadStream, &stream).found);
}

// A silent window (a track shorter than the window's place, a silent
// intro) sums to 0 at every offset: a record whose offset sum is 0 points
// at none of them, and the track is not read again 5,879 times.
TEST(ArOffsetSearchOthers, ASilentWindowPointsNowhere) {
  Disc stream = MakeDisc(0);
  for (int64_t i = 0; i < AR_OFFSET_WINDOW_START + AR_OFFSET_WINDOW_FRAMES + 2 * AR_MAX_OFFSET; ++i) {
    stream.frames[static_cast<size_t>(stream.start - AR_MAX_OFFSET + i)] = 0;
  }
  const ArResponse response = ResponseOf({{4, 0x12345678, 0}});
  EXPECT_FALSE(FindArOffset(response, 0, TRACK_MIDDLE, TRACK_FRAMES, ReadStream, &stream).found);
  EXPECT_EQ(stream.reads, 1);  // the window alone
}

}  // namespace
