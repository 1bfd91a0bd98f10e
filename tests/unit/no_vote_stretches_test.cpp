// Stretches of a capture's own frames without a vote, placed on the vote's
// words under its timing: checked word by word against the rule itself
// (word w is bytes 2w + shift and 2w + shift + 1 of the capture's samples,
// under the shift in force at w, and casts no vote where a byte of it lies
// in a stretch or the timing has none there), for FLAC gaps and suspect
// stretches together, at start shifts and across changes of shift.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/merge.h"
#include "engine/no_vote_stretches.h"
#include "engine/wav_layout.h"

namespace {

struct CompositionCase {
  const char* what;
  int32_t frameBytes;
  int64_t startShift;
  std::vector<SourceSegment> shiftMap;
  std::vector<FrameStretch> gaps;
  std::vector<FrameStretch> suspects;
};

// The timing's segment in force at word w: the start shift before the
// shift map's first segment.
SourceSegment TimingAt(const CompositionCase& c, int64_t w) {
  SourceSegment at{0, c.startShift, 1};
  for (const SourceSegment& s : c.shiftMap) {
    if (s.firstWord <= w) at = s;
  }
  return at;
}

// Whether word w, read at shift, holds a byte of a frame of stretch s.
bool Holds(const FrameStretch& s, int32_t frameBytes, int64_t shift, int64_t w) {
  for (int64_t byte = 2 * w + shift; byte <= 2 * w + shift + 1; ++byte) {
    if (byte < 0) continue;
    const int64_t frame = byte / frameBytes;
    if (frame >= s.firstFrame && frame < s.firstFrame + s.frameCount) return true;
  }
  return false;
}

// The segment the merge follows at word w: the last that starts at w or
// before, else the start shift.
SourceSegment SegmentAt(const std::vector<SourceSegment>& segments, int64_t startShift, int64_t w) {
  SourceSegment at{0, startShift, 1};
  for (const SourceSegment& s : segments) {
    if (s.firstWord <= w) at = s;
  }
  return at;
}

// The case's timing; map holds its shift map.
CaptureTiming TimingOf(const CompositionCase& c, SourceMap* map) {
  *map = SourceMap{c.shiftMap.data(), static_cast<int32_t>(c.shiftMap.size())};
  return CaptureTiming{c.startShift, c.shiftMap.empty() ? nullptr : map};
}

std::vector<SourceSegment> Compose(const CompositionCase& c) {
  SourceMap map{};
  const FrameStretches tables[] = {{c.gaps.data(), static_cast<int32_t>(c.gaps.size())},
                                   {c.suspects.data(), static_cast<int32_t>(c.suspects.size())}};
  std::vector<SourceSegment> segments(NoVoteSegmentCapacity(64));
  const int32_t count = NoVoteSegments(tables, 2, c.frameBytes, TimingOf(c, &map), segments.data(),
                                       static_cast<int32_t>(segments.size()));
  segments.resize(static_cast<size_t>(count));
  return segments;
}

constexpr int64_t WORDS = 800;  // every case lies within these words

const CompositionCase CASES[] = {
    {"a suspect stretch", 4, 0, {}, {}, {{10, 10}}},
    {"a suspect stretch at a start shift", 4, 8, {}, {}, {{10, 10}}},
    {"at an odd start shift", 4, 1, {}, {}, {{10, 10}}},
    {"at a start shift back", 4, -6, {}, {}, {{0, 3}, {10, 10}}},
    {"before the vote's start", 4, 100, {}, {}, {{0, 5}, {40, 2}}},
    {"from the first word", 4, 0, {}, {}, {{0, 5}}},
    {"8-bit mono, stretches in touching words", 1, 0, {}, {{3, 1}}, {{5, 1}}},
    {"24-bit mono, frames across words", 3, 0, {}, {}, {{1, 1}, {7, 2}}},
    {"across a change of shift", 4, 0, {{100, 8, 1}}, {}, {{40, 20}}},
    {"across a change of shift back", 4, 0, {{100, -12, 1}}, {}, {{40, 20}}},
    {"over frames the capture lacks", 4, 0, {{300, 8, 0}, {310, 16, 1}}, {}, {{145, 20}}},
    {"ending where the shift changes", 4, 0, {{100, 8, 1}}, {}, {{40, 10}}},
    {"starting where the shift changes", 4, 0, {{100, 8, 1}}, {}, {{52, 8}}},
    {"a start shift found part way, from word 0", 4, 0, {{0, 12, 1}, {200, 4, 1}}, {}, {{20, 5}, {99, 3}}},
    {"over three changes of shift", 4, 4, {{50, 8, 1}, {60, 8, 0}, {64, 16, 1}, {90, 0, 1}}, {}, {{20, 40}}},
    {"gaps and suspects apart", 4, 0, {}, {{10, 5}, {100, 1}}, {{50, 10}, {150, 3}}},
    {"a gap inside a suspect stretch", 4, 0, {}, {{20, 2}}, {{10, 30}}},
    {"a suspect stretch inside a gap", 4, 0, {}, {{10, 30}}, {{20, 2}}},
    {"overlapping on either side", 4, 0, {}, {{10, 10}, {40, 10}}, {{15, 10}, {35, 10}}},
    {"touching frames", 4, 0, {}, {{10, 10}}, {{20, 10}}},
    {"the same frames", 4, 0, {}, {{10, 10}}, {{10, 10}}},
    {"overlapping across a change of shift", 4, 2, {{120, 10, 1}}, {{50, 20}, {200, 4}}, {{45, 30}, {190, 20}}},
    {"no stretches: the shift map as it is", 4, 0, {{100, 8, 1}, {300, 8, 0}, {310, 16, 1}}, {}, {}},
};

TEST(NoVoteSegments, EveryWordHoldingAByteOfAStretchCastsNoVote) {
  for (const CompositionCase& c : CASES) {
    SCOPED_TRACE(c.what);
    const std::vector<SourceSegment> segments = Compose(c);
    for (size_t i = 1; i < segments.size(); ++i) ASSERT_GT(segments[i].firstWord, segments[i - 1].firstWord) << i;
    for (int64_t w = 0; w < WORDS; ++w) {
      const SourceSegment timing = TimingAt(c, w);
      bool held = false;
      for (const std::vector<FrameStretch>* table : {&c.gaps, &c.suspects}) {
        for (const FrameStretch& s : *table) held = held || Holds(s, c.frameBytes, timing.shiftBytes, w);
      }
      const SourceSegment got = SegmentAt(segments, c.startShift, w);
      ASSERT_EQ(got.votes != 0, timing.votes != 0 && !held) << "word " << w;
      if (got.votes != 0) {
        ASSERT_EQ(got.shiftBytes, timing.shiftBytes) << "word " << w;
      }
    }
  }
}

// After its last stretch a capture votes again, past its end too: a stretch
// without a vote never cuts off where the vote ends.
TEST(NoVoteSegments, TheLastSegmentVotesWhereTheTimingDoes) {
  for (const CompositionCase& c : CASES) {
    SCOPED_TRACE(c.what);
    const std::vector<SourceSegment> segments = Compose(c);
    if (segments.empty()) continue;
    EXPECT_EQ(segments.back().votes, c.shiftMap.empty() ? 1 : c.shiftMap.back().votes);
  }
  // Capture b without a vote over its last second and past its end: the
  // vote is as long as without.
  WavLayout layouts[3] = {};
  for (int32_t k = 0; k < 3; ++k) {
    layouts[k].dataStart = 44;
    layouts[k].dataSize = 4 * (k == 1 ? 90000 : 80000);
    layouts[k].heldBytes = layouts[k].dataSize;
    layouts[k].fileSize = 44 + layouts[k].dataSize;
  }
  const FrameStretch last[] = {{90000 - 44100, 3 * 44100}};
  const FrameStretches table{last, 1};
  SourceSegment segments[8];
  const int32_t count = NoVoteSegments(&table, 1, 4, CaptureTiming{0, nullptr}, segments, 8);
  const SourceMap maps[3] = {{}, {segments, count}, {}};
  ASSERT_GT(maps[1].count, 0);
  EXPECT_EQ(VoteWords(layouts, 3, nullptr, SourceMapsInUse(maps, 3)), VoteWords(layouts, 3, nullptr));
}

TEST(NoVoteSegments, WithoutStretchesTheShiftMapIsTheSegments) {
  const std::vector<SourceSegment> shifts = {{0, 12, 1}, {100, 8, 1}, {300, 8, 0}, {310, 16, 1}};
  const SourceMap map{shifts.data(), 4};
  SourceSegment segments[8];
  ASSERT_EQ(NoVoteSegments(nullptr, 0, 4, CaptureTiming{0, &map}, segments, 8), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(segments[i].firstWord, shifts[i].firstWord);
    EXPECT_EQ(segments[i].shiftBytes, shifts[i].shiftBytes);
    EXPECT_EQ(segments[i].votes, shifts[i].votes);
  }
}

// Past the room given, the later stretches vote, and the capture votes
// after the last one kept.
TEST(NoVoteSegments, PastTheirRoomStretchesVote) {
  const FrameStretch stretches[] = {{10, 1}, {20, 1}, {30, 1}};
  const FrameStretches table{stretches, 3};
  SourceSegment segments[4];
  ASSERT_EQ(NoVoteSegments(&table, 1, 4, CaptureTiming{0, nullptr}, segments, 4), 4);
  EXPECT_EQ(segments[2].firstWord, 40);
  EXPECT_EQ(segments[3].firstWord, 42);
  EXPECT_EQ(segments[3].votes, 1);
}

// Each suspect stretch on its own, as a report gives it: the words of the
// vote it takes the vote from, first, last and how many; also where the
// vote ends inside it or before it.
TEST(StretchVoteWords, AreTheWordsItTakesTheVoteFrom) {
  for (const CompositionCase& c : CASES) {
    for (const FrameStretch& s : c.suspects) {
      for (const int64_t voteWords : {WORDS, int64_t{100}, int64_t{21}}) {
        SCOPED_TRACE(std::string(c.what) + ", frames from " + std::to_string(s.firstFrame) + ", a vote of " +
                     std::to_string(voteWords) + " words");
        StretchWords expected{0, -1, 0};
        for (int64_t w = 0; w < voteWords; ++w) {
          const SourceSegment timing = TimingAt(c, w);
          if (timing.votes == 0 || !Holds(s, c.frameBytes, timing.shiftBytes, w)) continue;
          if (expected.words++ == 0) expected.firstWord = w;
          expected.lastWord = w;
        }
        SourceMap map{};
        StretchWords got{};
        EXPECT_EQ(StretchVoteWords(s, c.frameBytes, TimingOf(c, &map), voteWords, &got), expected.words > 0);
        if (expected.words == 0) continue;
        EXPECT_EQ(got.firstWord, expected.firstWord);
        EXPECT_EQ(got.lastWord, expected.lastWord);
        EXPECT_EQ(got.words, expected.words);
      }
    }
  }
}

}  // namespace
