// Shift maps: transfers that drop or repeat samples part way, found and
// placed on capture files, and the merge that follows them (the batch run
// with and without --align).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "case_name.h"
#include "capture_signal.h"
#include "engine/batch.h"
#include "engine/shift_map.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using capture_signal::Bytes;
using capture_signal::RandomTimingChanges;
using capture_signal::Signal;
using capture_signal::TimingChange;
using capture_signal::WithTimingChanges;
using workspace_fixture::ReadFileBytes;
using workspace_fixture::TempFolder;
using workspace_fixture::WaveFile;
using workspace_fixture::WriteFileBytes;

constexpr int32_t RATE = 44100;

struct MapCase {
  const char* name;
  int32_t sources;
  const char* changed;  // the letters of the captures that drop or repeat samples
  int32_t changes;      // per such capture
  int32_t channels;
  int32_t sampleBytes;
  int64_t frames;       // of the clean samples
  uint64_t seed;
  // Changes of different captures at least this many frames apart: where
  // two of a few captures change closer together, no majority tells which
  // of them changed.
  int64_t apart;
  int64_t lateStart = 0;         // the changed captures are this many frames late from the start
  bool rightSilent = false;  // channel 1 digital silence in every capture
};

// A file set made from one clean signal: every capture the clean samples,
// those named with their own random changes.
struct FileSet {
  int32_t frameBytes;
  Bytes clean;
  std::vector<std::vector<TimingChange>> changes;  // per capture
};

FileSet MakeSet(const MapCase& c, const TempFolder& folder) {
  FileSet set;
  set.frameBytes = c.channels * c.sampleBytes;
  set.clean = Signal(c.seed, c.frames, c.channels, c.sampleBytes);
  set.changes.resize(static_cast<size_t>(c.sources));
  std::vector<TimingChange> all;
  for (int32_t k = 0; k < c.sources; ++k) {
    const bool changed = std::string(c.changed).find(static_cast<char>('a' + k)) != std::string::npos;
    // Changes of one capture at least 12,000 frames apart: two changes
    // closer than the search room and a window are one change to the search.
    if (changed) {
      set.changes[static_cast<size_t>(k)] =
          RandomTimingChanges(c.seed * 977 + static_cast<uint64_t>(k), c.changes, c.frames, 20000, 12000, 4096,
                              all, c.apart);
      all.insert(all.end(), set.changes[static_cast<size_t>(k)].begin(), set.changes[static_cast<size_t>(k)].end());
    }
  }
  if (c.rightSilent) capture_signal::Silence(set.clean, 1, set.frameBytes, c.sampleBytes);
  for (int32_t k = 0; k < c.sources; ++k) {
    const auto& changes = set.changes[static_cast<size_t>(k)];
    Bytes samples = WithTimingChanges(set.clean, changes, set.frameBytes);
    if (!changes.empty() && c.lateStart > 0) samples = capture_signal::Shifted(samples, c.lateStart, set.frameBytes, 77);
    const std::string path = folder.Join(std::string(1, static_cast<char>('a' + k)), "take.wav");
    EXPECT_TRUE(WriteFileBytes(path, WaveFile(samples, c.channels, RATE, true, c.sampleBytes)));
  }
  return set;
}

// True when placing a change at frame `placed` instead of its true frame
// gives the same samples: the capture holds the same bytes at the old and
// the new place for every frame between (silence, a chance equality).
bool SamePlace(const FileSet& set, const TimingChange& truth, int64_t placed) {
  const int32_t fb = set.frameBytes;
  const int64_t frames = static_cast<int64_t>(set.clean.size()) / fb;
  if (placed == truth.frame) return true;
  // Earlier: from placed on the new shift is read, which agrees only over
  // the frames a repeat holds twice.
  if (placed < truth.frame) return truth.frames > 0 && placed >= truth.frame - truth.frames;
  // Later: frames [truth.frame, placed) are read at the old shift, which
  // holds clean frame f - truth.frames there.
  for (int64_t f = truth.frame; f < placed; ++f) {
    const int64_t held = f - truth.frames;
    if (held < 0 || held >= frames ||
        !std::equal(set.clean.begin() + f * fb, set.clean.begin() + (f + 1) * fb, set.clean.begin() + held * fb)) {
      return false;
    }
  }
  return true;
}

class ShiftMapCases : public ::testing::TestWithParam<MapCase> {};

TEST_P(ShiftMapCases, EveryChangeIsFoundAndPlaced) {
  const MapCase& c = GetParam();
  TempFolder folder;
  const FileSet set = MakeSet(c, folder);
  std::vector<PlatformFile*> sources;
  std::vector<WavLayout> layouts;
  for (int32_t k = 0; k < c.sources; ++k) {
    const std::string path = folder.Join(std::string(1, static_cast<char>('a' + k)), "take.wav");
    sources.push_back(PlatformOpenRead(path.c_str()));
    ASSERT_NE(sources.back(), nullptr);
    layouts.push_back(FindSamples(sources.back()));
  }
  std::vector<int32_t> starts(static_cast<size_t>(c.sources), 0);
  static ShiftMap maps[MAX_SOURCES];
  FindShiftMaps(sources.data(), c.sources, layouts.data(), starts.data(), maps);
  for (PlatformFile* source : sources) PlatformClose(source);
  for (int32_t k = 0; k < c.sources; ++k) {
    SCOPED_TRACE(std::string("capture ") + static_cast<char>('a' + k));
    const std::vector<TimingChange>& truth = set.changes[static_cast<size_t>(k)];
    const ShiftMap& map = maps[k];
    EXPECT_TRUE(map.checked);
    const int64_t start = truth.empty() ? 0 : c.lateStart;
    EXPECT_EQ(map.startShift, start);
    EXPECT_FALSE(map.full);
    ASSERT_EQ(map.changeCount, static_cast<int32_t>(truth.size()));
    int64_t shift = start;
    for (int32_t i = 0; i < map.changeCount; ++i) {
      SCOPED_TRACE(i);
      const TimingChange& t = truth[static_cast<size_t>(i)];
      shift += t.frames;
      EXPECT_EQ(map.changes[i].deltaFrames, t.frames);
      EXPECT_EQ(map.changes[i].shiftFrames, shift);
      EXPECT_TRUE(SamePlace(set, t, map.changes[i].frame)) << "placed at " << map.changes[i].frame << ", true "
                                                           << t.frame;
    }
  }
}

TEST(ShiftMapTable, ChangesBeyondItsCapacityEndTheCapturesVote) {
  // b, 16-bit mono, repeats and drops 1 to 4,096 frames by turns every
  // 13,000 frames, 270 times (no checkpoint's changes add up to none): the
  // table keeps the first 256.
  constexpr int32_t COUNT = SHIFT_CHANGE_CAPACITY + 14;
  FileSet set;
  set.frameBytes = 2;
  set.clean = Signal(31, 20000 + 13000 * (COUNT + 1), 1);
  set.changes.resize(3);
  for (int32_t i = 0; i < COUNT; ++i) {
    const int64_t size = 1 + (i * 1237) % 4096;
    set.changes[1].push_back(TimingChange{20000 + 13000 * i, i % 2 == 0 ? size : -size});
  }
  TempFolder folder;
  PlatformFile* sources[3];
  WavLayout layouts[3];
  for (int32_t k = 0; k < 3; ++k) {
    const std::string path = folder.Join(std::string(1, static_cast<char>('a' + k)) + ".wav");
    ASSERT_TRUE(WriteFileBytes(path, WaveFile(WithTimingChanges(set.clean, set.changes[static_cast<size_t>(k)], 2), 1,
                                              RATE)));
    sources[k] = PlatformOpenRead(path.c_str());
    ASSERT_NE(sources[k], nullptr);
    layouts[k] = FindSamples(sources[k]);
  }
  const int32_t starts[3] = {0, 0, 0};
  static ShiftMap maps[3];
  FindShiftMaps(sources, 3, layouts, starts, maps);
  for (PlatformFile* source : sources) PlatformClose(source);
  const ShiftMap& map = maps[1];
  ASSERT_TRUE(map.full) << map.changeCount;
  ASSERT_EQ(map.changeCount, SHIFT_CHANGE_CAPACITY);
  for (int32_t i = 0; i < SHIFT_CHANGE_CAPACITY; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(map.changes[i].deltaFrames, set.changes[1][static_cast<size_t>(i)].frames);
    EXPECT_TRUE(SamePlace(set, set.changes[1][static_cast<size_t>(i)], map.changes[i].frame));
  }
  EXPECT_TRUE(SamePlace(set, set.changes[1][SHIFT_CHANGE_CAPACITY], map.fullFrame)) << map.fullFrame;
  EXPECT_FALSE(maps[0].full || maps[2].full);
  // The merge's segments end without a vote from the first change left out.
  static SourceSegment segments[SHIFT_SEGMENT_CAPACITY];
  const int32_t count = ShiftMapSegments(map, 2, segments);
  ASSERT_GT(count, SHIFT_CHANGE_CAPACITY);
  EXPECT_EQ(segments[count - 1].votes, 0);
  EXPECT_EQ(segments[count - 1].firstWord, map.fullFrame);
  EXPECT_EQ(segments[count - 2].votes, 1);
  EXPECT_LT(segments[count - 2].firstWord, segments[count - 1].firstWord);
}

// --- the batch run: the merge with and without --align ------------------------

struct Warned {
  std::vector<std::string> paths;
  std::vector<int32_t> changes;
  std::vector<bool> applied;
};

void OnShiftChanges(const char* path, const ShiftMap& map, int32_t, bool applied, void* context) {
  Warned& warned = *static_cast<Warned*>(context);
  warned.paths.emplace_back(path);
  warned.changes.push_back(map.changeCount);
  warned.applied.push_back(applied);
}

struct BatchOutcome {
  BatchStatus status;
  std::string result;
  Bytes merged;
};

BatchOutcome RunSet(const TempFolder& ws, const BatchOptions* options) {
  int32_t keepGoing = 1;
  std::vector<char> result(TEXT_CAPACITY, 0);
  const BatchCallbacks callbacks{[](const char*, void*) {}, nullptr, nullptr, nullptr};
  BatchOutcome run;
  run.status = RunBatch(ws.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &keepGoing, result.data(), callbacks,
                        options);
  run.result = result.data();
  run.merged = ReadFileBytes(ws.Join("take.wav")).value_or(Bytes{});
  return run;
}

// Which captures hold clean frame f, and the count of its changes up to f.
struct Holding {
  bool held;
  int32_t segment;
};

Holding HoldingAt(const std::vector<TimingChange>& changes, int64_t f) {
  Holding h{true, 0};
  for (const TimingChange& c : changes) {
    if (c.frame > f) break;
    ++h.segment;
    if (c.frames < 0 && f < c.frame - c.frames) h.held = false;
  }
  return h;
}

class AlignedMergeCases : public ::testing::TestWithParam<MapCase> {};

TEST_P(AlignedMergeCases, FollowsTheMapsWithAlignAndIsUnchangedWithout) {
  const MapCase& c = GetParam();
  TempFolder ws;
  const FileSet set = MakeSet(c, ws);
  const int32_t fb = set.frameBytes;

  // Without options (the window's run) and with the check but no --align:
  // the same bytes and counts, and each changed capture warned about.
  const BatchOutcome window = RunSet(ws, nullptr);
  Warned warned;
  BatchOptions check{.checkShifts = true, .shiftedContext = &warned, .shiftChanges = OnShiftChanges};
  const BatchOutcome checked = RunSet(ws, &check);
  EXPECT_EQ(checked.status, BATCH_DONE);
  EXPECT_EQ(checked.result, window.result);
  EXPECT_TRUE(checked.merged == window.merged);
  std::vector<std::string> changedPaths;
  std::vector<int32_t> changeCounts;
  for (int32_t k = 0; k < c.sources; ++k) {
    if (set.changes[static_cast<size_t>(k)].empty()) continue;
    changedPaths.push_back(ws.Join(std::string(1, static_cast<char>('a' + k)), "take.wav"));
    changeCounts.push_back(static_cast<int32_t>(set.changes[static_cast<size_t>(k)].size()));
  }
  EXPECT_EQ(warned.paths, changedPaths);
  EXPECT_EQ(warned.changes, changeCounts);
  for (const bool applied : warned.applied) EXPECT_FALSE(applied);

  Warned alignedWarned;
  BatchOptions align{.checkShifts = true, .applyShifts = true, .shiftedContext = &alignedWarned, .shiftChanges = OnShiftChanges};
  const BatchOutcome aligned = RunSet(ws, &align);
  EXPECT_EQ(aligned.status, BATCH_DONE);
  ASSERT_EQ(alignedWarned.applied.size(), warned.applied.size());
  for (const bool applied : alignedWarned.applied) EXPECT_TRUE(applied);

  // The expected vote, word by word: a capture votes where it holds both
  // frames of the word's bytes, in one stretch of its timing.
  const int64_t words = static_cast<int64_t>(set.clean.size() + 1) / 2;
  ASSERT_EQ(aligned.merged.size(), 44 + set.clean.size());
  int64_t ng = 0;
  int64_t poor = 0;
  std::vector<int64_t> disagree(static_cast<size_t>(c.sources), 0);
  int64_t wrong = 0;
  for (int64_t w = 0; w < words; ++w) {
    const int64_t f0 = 2 * w / fb;
    const int64_t f1 = std::min<int64_t>((2 * w + 1) / fb, c.frames - 1);
    uint32_t voting = 0;
    for (int32_t k = 0; k < c.sources; ++k) {
      const auto& changes = set.changes[static_cast<size_t>(k)];
      const Holding h0 = HoldingAt(changes, f0);
      const Holding h1 = HoldingAt(changes, f1);
      if (h0.held && h1.held && h0.segment == h1.segment) voting |= 1u << k;
    }
    const int32_t n = std::popcount(voting);
    const uint32_t all = (1u << c.sources) - 1u;
    uint32_t counted = all & ~voting;
    if (n <= 1) {
      ++ng;
      counted = all;
    } else if (n == 2) {
      ++poor;
    }
    for (int32_t k = 0; k < c.sources; ++k) disagree[static_cast<size_t>(k)] += (counted >> k) & 1u;
    if (n >= 1) {
      const size_t at = 44 + 2 * static_cast<size_t>(w);
      wrong += aligned.merged[at] != set.clean[2 * static_cast<size_t>(w)] ||
               aligned.merged[at + 1] != set.clean[2 * static_cast<size_t>(w) + 1];
    }
  }
  EXPECT_EQ(wrong, 0) << "words off the clean samples where a capture holds them";
  std::string expected = "take.wav: NG=" + std::to_string(ng) + ", Poor=" + std::to_string(poor);
  for (int32_t k = 0; k < c.sources; ++k) {
    expected += std::string(", ") + static_cast<char>('a' + k) + "=" + std::to_string(disagree[static_cast<size_t>(k)]);
  }
  EXPECT_EQ(aligned.result, expected + "\r\n");
}

// Captures that drop or repeat 1 to 4,096 frames at random places: one, two
// or all but one capture of 3, 5 and 26, in 8-, 16- and 24-bit files of 1,
// 2 and 6 channels, odd frame sizes among them (a word then holds bytes of
// two frames).
const MapCase MAP_CASES[] = {
    {"b_once_stereo_16", 3, "b", 1, 2, 2, 300000, 1, 0},
    {"b_50_times_stereo_16", 3, "b", 50, 2, 2, 1100000, 2, 0},
    {"a_and_b_20_times_stereo_16", 3, "ab", 20, 2, 2, 600000, 3, 10000},
    {"a_only_mono_24", 3, "a", 6, 1, 3, 300000, 4, 0},
    {"c_mono_8", 3, "c", 10, 1, 1, 400000, 5, 0},
    {"b_and_c_of_5_six_channels_24", 5, "bc", 12, 6, 3, 300000, 6, 10000},
    {"all_but_one_of_5_stereo_24", 5, "abcd", 8, 2, 3, 300000, 7, 10000},
    {"b_of_5_six_channels_8", 5, "b", 30, 6, 1, 500000, 8, 0},
    {"two_of_26_stereo_8", 26, "ck", 5, 2, 1, 200000, 9, 0},
    {"all_but_one_of_26_mono_16", 26, "abcdefghijklmnopqrstuvwxy", 3, 1, 2, 300000, 10, 0},
    // Changes on top of a constant shift, with a silent channel.
    {"late_588_from_the_start_then_changes", 3, "b", 10, 2, 2, 400000, 11, 0, 588},
    {"right_channel_silent", 3, "c", 10, 2, 2, 400000, 12, 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShiftMapCases, ::testing::ValuesIn(MAP_CASES),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Cases, AlignedMergeCases, ::testing::ValuesIn(MAP_CASES),
                         CaseName());

}  // namespace
