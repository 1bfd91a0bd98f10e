// The copy checksums (CRC-32, CRC-32 without zero words, AccurateRip v1 and
// v2) streamed in pieces, against checksums written out plainly from their
// definitions here (a bitwise CRC, the sums frame by frame), on generated CD
// audio of a few frames up to ten minutes, and natively also against Python's
// zlib.crc32 with the same formulas in Python (verify_checksums_reference.py),
// ffmpeg's CRC-32 of a WAV file's samples and whipper's accuraterip-checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "capture_signal.h"
#include "verify/verify_checksums.h"
#include "workspace_fixture.h"

namespace {

using capture_signal::Bytes;
using capture_signal::Fill;
using capture_signal::Signal;

// ---- the plain reference -----------------------------------------------------

// CRC-32 bit by bit: reflected polynomial 0xEDB88320, register starting at
// and finished with all ones.
uint32_t PlainCrc32(const Bytes& bytes) {
  uint32_t reg = 0xFFFFFFFFu;
  for (const uint8_t byte : bytes) {
    reg ^= byte;
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
  }
  return ~reg;
}

// The AccurateRip sums frame by frame: frames 1 .. totalFrames, less the
// first 2,939 of a first track and the last 2,940 of a last one.
void PlainSums(const Bytes& samples, int64_t totalFrames, TrackPosition position, CopyChecksums* sums) {
  const bool first = position == TRACK_FIRST || position == TRACK_ONLY;
  const bool last = position == TRACK_LAST || position == TRACK_ONLY;
  uint64_t v1 = 0;
  uint64_t v2 = 0;
  for (int64_t i = 1; 4 * i <= static_cast<int64_t>(samples.size()) && i <= totalFrames; ++i) {
    if (first && i < 2940) continue;
    if (last && i > totalFrames - 2940) continue;
    const uint8_t* f = &samples[static_cast<size_t>(4 * (i - 1))];
    const uint64_t w = f[0] + (uint64_t{f[1]} << 8) + (uint64_t{f[2]} << 16) + (uint64_t{f[3]} << 24);
    const uint64_t product = static_cast<uint64_t>(i) * w;
    v1 += product & 0xFFFFFFFFu;
    v2 += (product & 0xFFFFFFFFu) + (product >> 32);
  }
  sums->accurateRipV1 = static_cast<uint32_t>(v1);
  sums->accurateRipV2 = static_cast<uint32_t>(v2);
}

CopyChecksums Plain(const Bytes& samples, int64_t totalFrames, TrackPosition position) {
  CopyChecksums expected{};
  expected.crc32 = PlainCrc32(samples);
  Bytes kept;
  for (size_t at = 0; at < samples.size(); at += 2) {
    const bool lone = at + 1 == samples.size();
    if (samples[at] == 0 && (lone || samples[at + 1] == 0)) continue;
    kept.push_back(samples[at]);
    if (!lone) kept.push_back(samples[at + 1]);
  }
  expected.crc32NoZero = PlainCrc32(kept);
  expected.bytes = static_cast<int64_t>(samples.size());
  expected.frames = expected.bytes / 4;
  expected.hasAccurateRip = position != TRACK_NOT_CD;
  if (expected.hasAccurateRip) PlainSums(samples, totalFrames, position, &expected);
  return expected;
}

// ---- the streams under test ----------------------------------------------------

// Feeds samples in pieces of random sizes (seeded): mostly small and odd, so
// that pieces end inside words and frames, now and then empty or large.
CopyChecksums Streamed(const Bytes& samples, int64_t totalFrames, TrackPosition position, uint32_t seed) {
  std::mt19937 random(seed);
  ChecksumStream stream;
  StartChecksums(&stream, totalFrames, position);
  size_t at = 0;
  while (at < samples.size()) {
    const uint32_t kind = random() % 8;
    size_t piece = kind == 0 ? 0 : kind < 4 ? 1 + random() % 7 : kind < 7 ? 1 + random() % 3000 : 1 + random() % 70000;
    if (piece > samples.size() - at) piece = samples.size() - at;
    FeedChecksums(&stream, samples.data() + at, static_cast<int64_t>(piece));
    at += piece;
  }
  return FinishChecksums(stream);
}

CopyChecksums Whole(const Bytes& samples, int64_t totalFrames, TrackPosition position) {
  ChecksumStream stream;
  StartChecksums(&stream, totalFrames, position);
  FeedChecksums(&stream, samples.data(), static_cast<int64_t>(samples.size()));
  return FinishChecksums(stream);
}

void ExpectSame(const CopyChecksums& actual, const CopyChecksums& expected, const std::string& what) {
  EXPECT_EQ(actual.crc32, expected.crc32) << what;
  EXPECT_EQ(actual.crc32NoZero, expected.crc32NoZero) << what;
  EXPECT_EQ(actual.accurateRipV1, expected.accurateRipV1) << what;
  EXPECT_EQ(actual.accurateRipV2, expected.accurateRipV2) << what;
  EXPECT_EQ(actual.hasAccurateRip, expected.hasAccurateRip) << what;
  EXPECT_EQ(actual.bytes, expected.bytes) << what;
  EXPECT_EQ(actual.frames, expected.frames) << what;
}

const TrackPosition POSITIONS[] = {TRACK_MIDDLE, TRACK_FIRST, TRACK_LAST, TRACK_ONLY, TRACK_NOT_CD};

std::string PositionName(TrackPosition position) {
  const char* names[] = {"middle", "first", "last", "only", "none"};
  return names[position];
}

// ---- generated CD audio ----------------------------------------------------------

// The kinds of samples whose zero words take different paths: none or few
// (music), many scattered (a quiet passage), long silent stretches at both
// ends and inside (as real tracks start and end), a silent channel, words
// at the extremes of the sums (0xFFFF), and silence throughout.
enum SampleKind { MUSIC, QUIET, SILENT_STRETCHES, ONE_SILENT_CHANNEL, EXTREMES, SILENCE };
const SampleKind KINDS[] = {MUSIC, QUIET, SILENT_STRETCHES, ONE_SILENT_CHANNEL, EXTREMES, SILENCE};
const char* const KIND_NAMES[] = {"music", "quiet", "silent stretches", "one silent channel", "extremes",
                                  "silence"};

Bytes CdAudio(SampleKind kind, int64_t frames, uint64_t seed) {
  Bytes samples = Signal(seed, frames, 2);
  std::mt19937_64 random(seed);
  switch (kind) {
    case MUSIC:
      break;
    case QUIET:  // about one word in twelve is 0, some of them in pairs
      for (size_t at = 0; at + 1 < samples.size(); at += 2) {
        if (random() % 12 == 0) samples[at] = samples[at + 1] = 0;
      }
      break;
    case SILENT_STRETCHES:
      Fill(samples, 0, 4 * 3000 + 2, 0);
      Fill(samples, static_cast<int64_t>(samples.size()) / 2, 777, 0);
      Fill(samples, std::max<int64_t>(0, static_cast<int64_t>(samples.size()) - 4 * 1000 - 1), 4 * 1000 + 1, 0);
      break;
    case ONE_SILENT_CHANNEL:
      for (size_t at = 2; at + 1 < samples.size(); at += 4) samples[at] = samples[at + 1] = 0;
      break;
    case EXTREMES:
      for (size_t at = 0; at < samples.size(); ++at) {
        if (random() % 3 != 0) samples[at] = 0xFF;
      }
      break;
    case SILENCE:
      Fill(samples, 0, static_cast<int64_t>(samples.size()), 0);
      break;
  }
  return samples;
}

// Frame counts around the AccurateRip bounds (2,940 at the start of a first
// track, N - 2,940 at the end of a last one, 5,880 where they meet) and the
// stream's own chunk sizes, with 0 to 3 bytes of a partial frame after them.
struct LengthCase {
  int64_t frames;
  int32_t partialBytes;
};
const LengthCase LENGTHS[] = {
    {0, 0},    {0, 1},    {0, 3},    {1, 0},    {1, 2},    {2, 1},    {63, 0},   {64, 0},    {65, 3},
    {2939, 0}, {2940, 0}, {2941, 1}, {5879, 0}, {5880, 0}, {5881, 2}, {5882, 0}, {8192, 0},  {8193, 1},
    {12345, 3}, {44100, 0}, {44100, 1}, {88200, 2}};

TEST(CopyChecksums, StreamedInRandomPiecesEqualThePlainDefinitions) {
  uint32_t seed = 1;
  for (const SampleKind kind : KINDS) {
    for (const LengthCase& length : LENGTHS) {
      Bytes samples = CdAudio(kind, length.frames + 1, seed);
      samples.resize(static_cast<size_t>(4 * length.frames + length.partialBytes));
      for (const TrackPosition position : POSITIONS) {
        const std::string what = std::string(KIND_NAMES[kind]) + ", " + std::to_string(length.frames) +
                                 " frames + " + std::to_string(length.partialBytes) + " bytes, " +
                                 PositionName(position);
        const CopyChecksums expected = Plain(samples, length.frames, position);
        ExpectSame(Streamed(samples, length.frames, position, ++seed), expected, what + ", random pieces");
        ExpectSame(Whole(samples, length.frames, position), expected, what + ", one piece");
        // N not given at the start: the frames fed are N.
        ExpectSame(Streamed(samples, FRAMES_AT_FINISH, position, ++seed), expected, what + ", N at the finish");
      }
    }
  }
}

TEST(CopyChecksums, TenMinutesOfCdAudioInMergeSizedAndRandomPieces) {
  // 10 min = 26,460,000 frames, 105.84 MB, with digital silence at both ends
  // and a quiet stretch inside, as a real track has.
  const int64_t frames = 10 * 60 * 44100;
  Bytes samples = CdAudio(SILENT_STRETCHES, frames, 99);
  for (size_t at = samples.size() / 3; at < samples.size() / 3 + 4000000; at += 2) {
    if (samples[at] % 16 == 0) samples[at] = samples[at + 1] = 0;
  }
  const CopyChecksums only = Plain(samples, frames, TRACK_ONLY);
  for (const TrackPosition position : {TRACK_ONLY, TRACK_MIDDLE}) {
    CopyChecksums expected = only;
    PlainSums(samples, frames, position, &expected);
    ExpectSame(Streamed(samples, frames, position, 7), expected, "10 min, random pieces, " + PositionName(position));
    ChecksumStream stream;
    StartChecksums(&stream, frames, position);
    for (size_t at = 0; at < samples.size(); at += 262144) {
      FeedChecksums(&stream, samples.data() + at, std::min<int64_t>(262144, static_cast<int64_t>(samples.size() - at)));
    }
    ExpectSame(FinishChecksums(stream), expected, "10 min, 256 KiB pieces, " + PositionName(position));
  }
}

TEST(CopyChecksums, KnownValues) {
  // The CRC-32 check value, and the same bytes without zero words.
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Whole(digits, 2, TRACK_NOT_CD).crc32, 0xCBF43926u);
  EXPECT_EQ(Whole(digits, 2, TRACK_NOT_CD).crc32NoZero, 0xCBF43926u);
  // Zero words go, each on its own; a zero byte inside a word stays.
  const Bytes withZeros = {'1', '2', 0, 0, '3', '4', 0, 0};
  EXPECT_EQ(Whole(withZeros, 2, TRACK_NOT_CD).crc32NoZero, 0x9BE3E0A3u);  // "1234"
  const Bytes silentLeft = {0, 0, 5, 0};  // left channel 0, right 5
  EXPECT_EQ(Whole(silentLeft, 1, TRACK_NOT_CD).crc32NoZero, 0x3CAEE6BAu);  // bytes 05 00
  EXPECT_EQ(Whole(Bytes{0, 0, 0, 0, 0}, 1, TRACK_NOT_CD).crc32NoZero, 0u);  // nothing left: empty CRC
  EXPECT_EQ(Whole(Bytes{}, 0, TRACK_MIDDLE).crc32, 0u);

  // A frame is a little-endian 32-bit word, left sample low.
  const CopyChecksums one = Whole(Bytes{0x01, 0x02, 0x03, 0x04}, 1, TRACK_MIDDLE);
  EXPECT_EQ(one.accurateRipV1, 0x04030201u);
  EXPECT_EQ(one.accurateRipV2, 0x04030201u);

  // 5,880 frames on a one-track disc: only frame 2,940 counts. With
  // w = 0xFFFFFFFF the product 2940 * (2^32 - 1) has lo32 = 2^32 - 2940 and
  // hi32 = 2939, so v2 wraps to 0xFFFFFFFF.
  Bytes samples(4 * 5880, 0x11);
  for (int k = 0; k < 4; ++k) samples[4 * 2939 + k] = 0xFF;
  const CopyChecksums only = Whole(samples, 5880, TRACK_ONLY);
  EXPECT_EQ(only.accurateRipV1, 0xFFFFF484u);
  EXPECT_EQ(only.accurateRipV2, 0xFFFFFFFFu);
  // One frame fewer and nothing is left: both sums are 0.
  samples.resize(4 * 5879);
  EXPECT_EQ(Whole(samples, 5879, TRACK_ONLY).accurateRipV1, 0u);
  EXPECT_EQ(Whole(samples, 5879, TRACK_ONLY).accurateRipV2, 0u);
  EXPECT_NE(Whole(samples, 5879, TRACK_FIRST).accurateRipV1, 0u);
}

TEST(CopyChecksums, FramesPastTheGivenCountAreInTheCrcsOnly) {
  const Bytes samples = CdAudio(MUSIC, 20, 5);
  const Bytes firstTen(samples.begin(), samples.begin() + 40);
  for (const TrackPosition position : {TRACK_MIDDLE, TRACK_LAST}) {
    const CopyChecksums fed = Whole(samples, 10, position);
    const CopyChecksums ten = Whole(firstTen, 10, position);
    EXPECT_EQ(fed.accurateRipV1, ten.accurateRipV1);
    EXPECT_EQ(fed.accurateRipV2, ten.accurateRipV2);
    EXPECT_EQ(fed.crc32, PlainCrc32(samples));
    EXPECT_EQ(fed.frames, 20);
  }
  EXPECT_NE(Whole(samples, 10, TRACK_MIDDLE).accurateRipV1, Whole(samples, 20, TRACK_MIDDLE).accurateRipV1);
}

// ---- streams that take a shared base ------------------------------------------

// A stream fed a base's bytes but at a few words, from the base, ends as one
// fed those bytes: with a history before and more after, a counting bound
// inside the piece, zero words in the base, both words of a frame changed,
// the first and the last word, and changes before and past the piece; a
// last track whose N comes at the finish too, whose last frames (taken off
// at the finish) lie in the piece and in what follows it.
TEST(CopyChecksumsFromBase, EqualsFeedingTheChangedBytes) {
  struct Case {
    SampleKind kind;
    TrackPosition position;
    int64_t historyFrames;
    int32_t count;       // bytes of the piece
    int32_t firstWord;   // where the piece starts among the changes' words
    int32_t changes;
    bool atFinish;       // N is the frames fed at the finish
  };
  const Case cases[] = {
      {MUSIC, TRACK_MIDDLE, 1000, 262144, 0, 131, false},
      {MUSIC, TRACK_MIDDLE, 0, 262144, 0, 0, false},
      {QUIET, TRACK_MIDDLE, 5000, 262144, 0, 2000, false},
      {SILENT_STRETCHES, TRACK_FIRST, 0, 4 * 6000, 0, 300, false},  // frame 2,940 inside the piece
      {SILENT_STRETCHES, TRACK_FIRST, 2000, 4 * 3000, 8, 40, false},
      {EXTREMES, TRACK_LAST, 700, 4096, 100, 500, false},  // the last track's bound inside, with N known
      {ONE_SILENT_CHANNEL, TRACK_NOT_CD, 33, 1024, 2, 17, false},
      {MUSIC, TRACK_MIDDLE, 1, 4, 0, 2, false},
      {MUSIC, TRACK_MIDDLE, 3, 0, 0, 0, false},
      {MUSIC, TRACK_LAST, 1000, 262144, 0, 3000, true},
      {QUIET, TRACK_ONLY, 0, 262144, 4, 2000, true},  // frame 2,940 from the start inside the piece too
      {EXTREMES, TRACK_LAST, 3000, 4 * 1000, 0, 400, true},  // shorter than the frames kept
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    const std::string what = std::string(KIND_NAMES[c.kind]) + ", " + PositionName(c.position) + ", " +
                             std::to_string(c.count) + " bytes, " + std::to_string(c.changes) + " changes";
    const int64_t pieceFrames = c.count / 4;
    const int64_t totalFrames = c.historyFrames + pieceFrames + 500;
    const Bytes history = CdAudio(c.kind, c.historyFrames, ++seed);
    const Bytes otherHistory = CdAudio(c.kind, c.historyFrames, ++seed);
    const Bytes base = CdAudio(c.kind, pieceFrames, ++seed);
    const Bytes after = CdAudio(c.kind, 500, ++seed);
    // The changes, at distinct words, each keeping whether its word is 0;
    // and some outside the piece, which do not count.
    std::mt19937 random(seed);
    std::vector<int32_t> words;
    if (c.count > 0) {
      words = {0, c.count / 2 - 1};
      for (int32_t k = 2; k < c.changes; ++k) words.push_back(static_cast<int32_t>(random() % (c.count / 2)));
      for (int32_t k = 0; k + 1 < c.changes && k < 20; k += 2) words.push_back((words[k] & ~1) + 1);  // a frame's both words
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    Bytes changed = base;
    std::vector<uint64_t> changes;
    for (int32_t k = 0; k < c.firstWord; ++k) changes.push_back(uint64_t(k) << 24 | 0x1234);
    for (const int32_t w : words) {
      const uint16_t old = static_cast<uint16_t>(base[2 * w] | base[2 * w + 1] << 8);
      if (old == 0) continue;
      uint16_t value = static_cast<uint16_t>(random());
      if (value == 0 || value == old) value = static_cast<uint16_t>(old ^ 0x8001);
      changed[2 * w] = static_cast<uint8_t>(value);
      changed[2 * w + 1] = static_cast<uint8_t>(value >> 8);
      // Bits 48 and up hold something else, as the merge's changes do.
      changes.push_back(uint64_t{0xBEEF} << 48 | uint64_t(w + c.firstWord) << 24 | value);
    }
    changes.push_back(uint64_t(c.count / 2 + c.firstWord) << 24 | 0x0101);  // past the piece

    ChecksumStream like;
    ChecksumStream taken;
    ChecksumStream fed;
    const int64_t stated = c.atFinish ? FRAMES_AT_FINISH : totalFrames;
    for (ChecksumStream* s : {&like, &taken, &fed}) StartChecksums(s, stated, c.position);
    FeedChecksums(&like, otherHistory.data(), static_cast<int64_t>(otherHistory.size()));
    for (ChecksumStream* s : {&taken, &fed}) FeedChecksums(s, history.data(), static_cast<int64_t>(history.size()));
    ASSERT_TRUE(CanTakeFromBase(like, c.count)) << what;
    ChecksumBase shared;
    MakeChecksumBase(&shared, StandingOf(like), base.data(), c.count);
    // A base made ahead of its stream, before it has taken its history, for
    // where it will stand then.
    ChecksumStream started;
    StartChecksums(&started, stated, c.position);
    ChecksumStanding later = StandingOf(started);
    later.frames = c.historyFrames;
    ChecksumBase ahead;
    MakeChecksumBase(&ahead, later, base.data(), c.count);

    ASSERT_TRUE(FeedFromBase(&taken, ahead, base.data(), changes.data(), static_cast<int32_t>(changes.size()),
                             c.firstWord))
        << what;
    FeedChecksums(&fed, changed.data(), c.count);
    // The stream the base was made for takes it unchanged.
    ASSERT_TRUE(FeedFromBase(&like, shared, base.data(), nullptr, 0, 0)) << what;
    for (ChecksumStream* s : {&like, &taken, &fed}) FeedChecksums(s, after.data(), static_cast<int64_t>(after.size()));

    Bytes whole = history;
    whole.insert(whole.end(), changed.begin(), changed.end());
    whole.insert(whole.end(), after.begin(), after.end());
    Bytes likeWhole = otherHistory;
    likeWhole.insert(likeWhole.end(), base.begin(), base.end());
    likeWhole.insert(likeWhole.end(), after.begin(), after.end());
    ExpectSame(FinishChecksums(taken), FinishChecksums(fed), what + " (against feeding)");
    ExpectSame(FinishChecksums(taken), Plain(whole, totalFrames, c.position), what + " (against the definitions)");
    ExpectSame(FinishChecksums(like), Plain(likeWhole, totalFrames, c.position), what + " (the base's own stream)");
  }
}

// Where the base cannot stand in, the stream is left as it was: a change
// that makes a word 0 or a 0 word something else (the CRC without zero
// words would have another length), a stream at another frame or with an
// unfinished group, a last track whose N comes at the finish at such a
// change (its kept frames too).
TEST(CopyChecksumsFromBase, RefusesWhatItCannotTake) {
  Bytes base = CdAudio(MUSIC, 256, 60);
  base[40] = base[41] = 0;
  ChecksumStream like;
  StartChecksums(&like, FRAMES_AT_FINISH, TRACK_MIDDLE);
  ChecksumBase shared;
  MakeChecksumBase(&shared, StandingOf(like), base.data(), static_cast<int32_t>(base.size()));
  const uint16_t word0 = static_cast<uint16_t>(base[0] | base[1] << 8);
  const uint64_t toZero[] = {uint64_t{0} << 24 | 0};
  const uint64_t fromZero[] = {uint64_t{20} << 24 | 0x0001};
  const uint64_t fine[] = {uint64_t{0} << 24 | static_cast<uint16_t>(word0 ^ 1)};

  struct Case {
    const char* what;
    const uint64_t* changes;
    int64_t fedBefore;  // bytes fed to the stream first
    TrackPosition position;
  };
  const Case cases[] = {
      {"a word made 0", toZero, 0, TRACK_MIDDLE},
      {"a 0 word made 1", fromZero, 0, TRACK_MIDDLE},
      {"a stream a frame on", fine, 4, TRACK_MIDDLE},
      {"a stream with two bytes of a frame", fine, 2, TRACK_MIDDLE},
      {"a last track of unknown length, a word made 0", toZero, 0, TRACK_LAST},
  };
  const Bytes before = CdAudio(MUSIC, 1, 61);
  for (const Case& c : cases) {
    ChecksumStream stream;
    StartChecksums(&stream, FRAMES_AT_FINISH, c.position);
    FeedChecksums(&stream, before.data(), c.fedBefore);
    const CopyChecksums was = FinishChecksums(stream);
    EXPECT_FALSE(FeedFromBase(&stream, shared, base.data(), c.changes, 1, 0)) << c.what;
    ExpectSame(FinishChecksums(stream), was, c.what);
  }
  EXPECT_FALSE(CanTakeFromBase(like, CHECKSUM_BASE_MOST_BYTES + 4));
  EXPECT_FALSE(CanTakeFromBase(like, 6));
}

TEST(CopyChecksums, FinishingLeavesTheStreamGoing) {
  const Bytes samples = CdAudio(QUIET, 3000, 11);
  ChecksumStream stream;
  StartChecksums(&stream, 3000, TRACK_LAST);
  for (const size_t cut : {size_t{4001}, size_t{7002}, samples.size()}) {
    const size_t before = static_cast<size_t>(stream.bytes);
    FeedChecksums(&stream, samples.data() + before, static_cast<int64_t>(cut - before));
    const Bytes prefix(samples.begin(), samples.begin() + static_cast<long>(cut));
    ExpectSame(FinishChecksums(stream), Plain(prefix, 3000, TRACK_LAST), "after " + std::to_string(cut) + " bytes");
  }
}

TEST(CopyChecksums, CdAudioIsSixteenBitStereoAt44100) {
  EXPECT_TRUE(IsCdAudio(2, 44100, 4));
  EXPECT_FALSE(IsCdAudio(1, 44100, 2));
  EXPECT_FALSE(IsCdAudio(2, 48000, 4));
  EXPECT_FALSE(IsCdAudio(2, 44100, 6));  // 24-bit
  EXPECT_FALSE(IsCdAudio(6, 44100, 12));
  EXPECT_FALSE(IsCdAudio(0, 0, 0));  // no format chunk
}

// ---- native: against Python's zlib and ffmpeg --------------------------------------
#ifndef _WIN32

using workspace_fixture::Output;
using workspace_fixture::Quote;
using workspace_fixture::RunTool;
using workspace_fixture::TempFolder;
using workspace_fixture::WriteFileBytes;

const std::string REFERENCE_SCRIPT = std::string(QV_TEST_UNIT_DIR) + "/verify_checksums_reference.py";

std::string Hex(const CopyChecksums& c) {
  char line[64];
  std::snprintf(line, sizeof line, "%08x %08x %08x %08x\n", c.crc32, c.crc32NoZero, c.accurateRipV1,
                c.accurateRipV2);
  return line;
}

TEST(CopyChecksumsTools, PythonZlibAndThePlainFormulasInPython) {
  ASSERT_EQ(RunTool("command -v python3"), 0) << "python3 is missing: scripts/setup.sh installs it";
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  struct Case {
    SampleKind kind;
    int64_t frames;
    int32_t partialBytes;
    TrackPosition position;
  };
  const Case cases[] = {{MUSIC, 44100, 0, TRACK_MIDDLE},         {SILENT_STRETCHES, 30000, 0, TRACK_FIRST},
                        {SILENT_STRETCHES, 30000, 2, TRACK_LAST}, {QUIET, 20000, 3, TRACK_ONLY},
                        {ONE_SILENT_CHANNEL, 9000, 1, TRACK_ONLY}, {EXTREMES, 7000, 0, TRACK_FIRST},
                        {MUSIC, 5879, 0, TRACK_ONLY},            {MUSIC, 3000, 0, TRACK_LAST},
                        {MUSIC, 0, 3, TRACK_FIRST},               {QUIET, 1000, 1, TRACK_NOT_CD}};
  std::string arguments;
  std::string expected;
  int n = 0;
  for (const Case& c : cases) {
    Bytes samples = CdAudio(c.kind, c.frames + 1, 40 + n);
    samples.resize(static_cast<size_t>(4 * c.frames + c.partialBytes));
    const std::string path = temp.Join("case" + std::to_string(n++) + ".raw");
    ASSERT_TRUE(WriteFileBytes(path, samples));
    arguments += " " + Quote(path) + " " + PositionName(c.position);
    expected += Hex(Streamed(samples, c.frames, c.position, 3));
  }
  EXPECT_EQ(Output("python3 " + Quote(REFERENCE_SCRIPT) + arguments), expected);
}

TEST(CopyChecksumsTools, FfmpegCrc32OfASoxFile) {
  for (const char* tool : {"sox", "ffmpeg", "python3"}) {
    ASSERT_EQ(RunTool(std::string("command -v ") + tool), 0) << tool << " is missing: scripts/setup.sh installs it";
  }
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  // Tones over pink noise with digital silence before and after, as a track
  // is ripped; a canonical header, so the samples start at byte 44.
  const std::string wav = temp.Join("track.wav");
  ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + Quote(wav) +
                    " synth 3 sine 300-900 sine 440 pinknoise gain -12 pad 0.5 0.5"),
            0);
  const auto file = workspace_fixture::ReadFileBytes(wav);
  ASSERT_TRUE(file && file->size() > 44);
  const Bytes samples(file->begin() + 44, file->end());
  ASSERT_EQ(samples.size(), size_t{4 * 4 * 44100});
  const CopyChecksums streamed = Streamed(samples, 4 * 44100, TRACK_ONLY, 17);

  char expectedCrc[32];
  std::snprintf(expectedCrc, sizeof expectedCrc, "CRC32=%08x\n", streamed.crc32);
  EXPECT_EQ(Output("ffmpeg -hide_banner -loglevel error -i " + Quote(wav) + " -map 0:a -c copy -f hash -hash crc32 -"),
            expectedCrc);
  const std::string raw = temp.Join("track.raw");
  ASSERT_TRUE(WriteFileBytes(raw, samples));
  EXPECT_EQ(Output("python3 " + Quote(REFERENCE_SCRIPT) + " " + Quote(raw) + " only"), Hex(streamed));
}

TEST(CopyChecksumsTools, WhippersAccurateRipChecksum) {
  for (const char* tool : {"sox", "accuraterip-checksum"}) {
    ASSERT_EQ(RunTool(std::string("command -v ") + tool), 0) << tool << " is missing: scripts/setup.sh installs it";
  }
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string wav = temp.Join("track.wav");
  // Track number and count as the tool takes them, for each position.
  struct Place {
    TrackPosition position;
    const char* trackAndCount;
  };
  const Place places[] = {{TRACK_ONLY, "1 1"}, {TRACK_FIRST, "1 3"}, {TRACK_MIDDLE, "2 3"}, {TRACK_LAST, "3 3"}};
  // Lengths: a track with silence at both ends, one where the first and last
  // tracks' bounds leave 2,940 frames, one between 2,940 and 5,880 frames.
  for (const char* effects : {"synth 3 sine 300-900 pinknoise gain -12 pad 0.3 0.3",
                              "synth 0.2 sine 300-900 pinknoise gain -12", "synth 0.1 sine 440 pinknoise gain -20"}) {
    ASSERT_EQ(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + Quote(wav) + " " + effects), 0) << effects;
    const auto file = workspace_fixture::ReadFileBytes(wav);
    ASSERT_TRUE(file && file->size() > 44);
    const Bytes samples(file->begin() + 44, file->end());
    const int64_t frames = static_cast<int64_t>(samples.size() / 4);
    for (const Place& place : places) {
      const CopyChecksums ours = Streamed(samples, frames, place.position, 23);
      char expected[32];
      std::snprintf(expected, sizeof expected, "%08X\n%08X\n", ours.accurateRipV1, ours.accurateRipV2);
      const std::string tool = "accuraterip-checksum --accuraterip-v";
      const std::string args = " " + Quote(wav) + " " + place.trackAndCount;
      EXPECT_EQ(Output(tool + "1" + args) + Output(tool + "2" + args), expected)
          << effects << ", " << PositionName(place.position);
    }
  }
}

#endif  // _WIN32

}  // namespace
