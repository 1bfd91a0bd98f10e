// Alignment checked word by word on sets made from one clean signal: rips
// at other read offsets of a track that starts with digital silence (the
// end of the previous track before it, or the start of the next after it),
// capture a itself shifted, and transfers that drop or repeat frames right
// beside damage in the other captures. Each capture is made of stretches of
// the clean frames and of other audio, so the test knows which captures
// hold each clean frame undamaged; after --align the merged file is as long
// as the clean signal and every frame that two captures hold is the clean
// frame. The shifts warned about are the ones made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "capture_signal.h"
#include "engine/batch.h"
#include "engine/flac_capture.h"
#include "engine/shift_map.h"
#include "flac_fixture.h"
#include "platform/platform.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using capture_signal::Bytes;
using capture_signal::TimingChange;
using workspace_fixture::ReadFileBytes;
using workspace_fixture::TempFolder;
using workspace_fixture::WaveFile;
using workspace_fixture::WriteFileBytes;

constexpr int32_t RATE = 44100;
constexpr int32_t FRAME_BYTES = 4;  // 16-bit stereo

// A stretch of a capture: clean frames [from, from + count), or, with from
// < 0, count frames of other audio (the previous or the next track), or of
// digital silence.
struct Stretch {
  int64_t from;
  int64_t count;
  bool silent = false;
};
constexpr int64_t OTHER = -1;

struct Span {
  int64_t first;
  int64_t count;
};

struct CaptureSpec {
  std::vector<Stretch> stretches;
  std::vector<Span> damage;  // in the capture's own frames
};

// The clean signal: silence for its first silentFrames, then audio.
Bytes CleanSignal(int64_t frames, int64_t silentFrames, uint64_t seed) {
  Bytes clean = capture_signal::Signal(seed, frames, 2);
  capture_signal::Fill(clean, 0, silentFrames * FRAME_BYTES, 0);
  return clean;
}

Bytes MakeSamples(const Bytes& clean, const CaptureSpec& spec, int32_t number, uint64_t seed) {
  Bytes out;
  for (const Stretch& s : spec.stretches) {
    if (s.from >= 0) {
      out.insert(out.end(), clean.begin() + s.from * FRAME_BYTES, clean.begin() + (s.from + s.count) * FRAME_BYTES);
    } else {
      const Bytes other = s.silent ? Bytes(static_cast<size_t>(s.count * FRAME_BYTES), 0)
                                   : capture_signal::Signal(seed++ * 7919, s.count, 2);
      out.insert(out.end(), other.begin(), other.end());
    }
  }
  // Noise of the capture's own: every damaged 16-bit word changed, its low
  // byte by a value no other capture's damage has (the capture's number),
  // so that damaged words of two captures never agree.
  const Bytes noise = workspace_fixture::RandomBytes(out.size(), static_cast<uint32_t>(seed * 104729 + 1));
  for (const Span& d : spec.damage) {
    for (int64_t at = d.first * FRAME_BYTES; at < (d.first + d.count) * FRAME_BYTES && at < static_cast<int64_t>(out.size());
         at += 2) {
      out[static_cast<size_t>(at)] ^= static_cast<uint8_t>(number + 1);
      out[static_cast<size_t>(at + 1)] ^= noise[static_cast<size_t>(at)];
    }
  }
  return out;
}

// Per clean frame, how many captures hold it undamaged.
std::vector<int32_t> Holders(int64_t frames, const std::vector<CaptureSpec>& specs) {
  std::vector<int32_t> holders(static_cast<size_t>(frames), 0);
  for (const CaptureSpec& spec : specs) {
    std::vector<uint8_t> held(static_cast<size_t>(frames), 0);
    int64_t at = 0;  // the capture's frame
    for (const Stretch& s : spec.stretches) {
      for (int64_t i = 0; i < s.count; ++i, ++at) {
        bool damaged = false;
        for (const Span& d : spec.damage) damaged = damaged || (at >= d.first && at < d.first + d.count);
        if (s.from >= 0 && !damaged) held[static_cast<size_t>(s.from + i)] = 1;
      }
    }
    for (size_t f = 0; f < held.size(); ++f) holders[f] += held[f];
  }
  return holders;
}

// The stretches of a transfer of frames clean frames with timing changes.
std::vector<Stretch> WithChanges(int64_t frames, const std::vector<TimingChange>& changes) {
  std::vector<Stretch> out;
  int64_t from = 0;
  for (const TimingChange& c : changes) {
    out.push_back({from, c.frame - from});
    if (c.frames > 0) {
      out.push_back({c.frame - c.frames, c.frames});
      from = c.frame;
    } else {
      from = c.frame - c.frames;
    }
  }
  out.push_back({from, frames - from});
  return out;
}

struct Seen {
  std::vector<std::pair<char, int32_t>> shifted;  // capture, shift from the start
  std::vector<std::pair<char, int32_t>> changes;  // capture, change part way
  std::string placed;                             // where each change was placed
};

// The capture letter of a path ".../x/take.wav".
char LetterOf(const char* path) {
  const std::string p(path);
  return p[p.find_last_of(PLATFORM_SEPARATOR) - 1];
}

void OnShifted(const char* path, int32_t shift, int32_t, void* context) {
  static_cast<Seen*>(context)->shifted.emplace_back(LetterOf(path), shift);
}

void OnChanges(const char* path, const ShiftMap& map, int32_t, bool, void* context) {
  Seen& seen = *static_cast<Seen*>(context);
  for (int32_t i = 0; i < map.changeCount; ++i) {
    seen.changes.emplace_back(LetterOf(path), map.changes[i].deltaFrames);
    seen.placed += std::string(1, LetterOf(path)) + "@" + std::to_string(map.changes[i].frame) + " ";
  }
}

// 16-bit samples as libFLAC's encoder takes them.
std::vector<int32_t> Samples16(const Bytes& bytes) {
  std::vector<int32_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

// The audio of a FLAC file as a WAV's data chunk holds it.
Bytes DecodedFlac(const std::string& path) {
  FlacOpenStatus status;
  FlacReader* reader = FlacOpenRead(path.c_str(), false, &status);
  Bytes out;
  if (reader == nullptr) return out;
  uint8_t piece[65536];
  for (int32_t got; (got = FlacRead(reader, piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + got);
  FlacCloseRead(reader);
  return out;
}

struct Aligned {
  std::string result;
  Seen seen;
  int64_t mergedFrames;
  int64_t wrongFrames;  // frames two captures hold whose merged bytes are not the clean ones
  std::string firstWrong;
};

// Merges the captures, as WAVs or as FLAC files (libFLAC's), with --align.
Aligned MergeAligned(const Bytes& clean, const std::vector<CaptureSpec>& specs, bool flac = false) {
  TempFolder ws;
  const std::string name = flac ? "take.flac" : "take.wav";
  for (size_t k = 0; k < specs.size(); ++k) {
    const std::string path = ws.Join(std::string(1, static_cast<char>('a' + k)), name);
    const Bytes samples = MakeSamples(clean, specs[k], static_cast<int32_t>(k), 100 + k);
    EXPECT_TRUE(flac ? flac_fixture::WriteFlac(path, Samples16(samples), flac_fixture::FlacSpec{})
                     : WriteFileBytes(path, WaveFile(samples, 2, RATE)));
  }
  Aligned out{};
  BatchOptions options{.checkShifts = true,
                       .applyShifts = true,
                       .captureShifted = OnShifted,
                       .shiftedContext = &out.seen,
                       .shiftChanges = OnChanges,
                       .flacCaptures = flac};
  int32_t keepGoing = 1;
  std::vector<char> result(TEXT_CAPACITY, 0);
  const BatchStatus status = RunBatch(ws.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &keepGoing, result.data(),
                                      BatchCallbacks{[](const char*, void*) {}, nullptr, nullptr, nullptr}, &options);
  EXPECT_EQ(status, BATCH_DONE) << result.data();
  out.result = result.data();
  // The merged samples behind a WAV header's 44 bytes.
  Bytes merged = ReadFileBytes(ws.Join(name)).value_or(Bytes{});
  if (flac) {
    merged = DecodedFlac(ws.Join(name));
    merged.insert(merged.begin(), 44, 0);
  }
  out.mergedFrames = merged.size() < 44 ? -1 : static_cast<int64_t>(merged.size() - 44) / FRAME_BYTES;
  const int64_t frames = static_cast<int64_t>(clean.size()) / FRAME_BYTES;
  const std::vector<int32_t> holders = Holders(frames, specs);
  for (int64_t f = 0; f < frames && f < out.mergedFrames; ++f) {
    if (holders[static_cast<size_t>(f)] < 2) continue;
    if (std::equal(clean.begin() + f * FRAME_BYTES, clean.begin() + (f + 1) * FRAME_BYTES,
                   merged.begin() + 44 + f * FRAME_BYTES)) {
      continue;
    }
    if (out.wrongFrames++ == 0) out.firstWrong = "frame " + std::to_string(f);
  }
  return out;
}

using Shifts = std::vector<std::pair<char, int32_t>>;

// --- read offsets and silence --------------------------------------------------

// Rips of one track at other read offsets: capture k is `offsets[k]` frames
// late (it begins with the end of the previous track, or, with a silent
// pre-roll, with that many frames of silence) or early (it ends with the
// start of the next track). Every capture as long as the track.
struct OffsetCase {
  const char* name;
  std::vector<int64_t> offsets;  // per capture, a first
  int64_t silentStart;           // frames of digital silence the track begins with
  bool silentPreRoll = false;    // what a late capture begins with is silence
};

std::vector<CaptureSpec> RipsAt(const OffsetCase& c, int64_t frames) {
  std::vector<CaptureSpec> specs;
  for (const int64_t offset : c.offsets) {
    CaptureSpec spec;
    if (offset > 0) {
      spec.stretches = {{OTHER, offset, c.silentPreRoll}, {0, frames - offset}};
    } else if (offset < 0) {
      spec.stretches = {{-offset, frames + offset}, {OTHER, -offset}};
    } else {
      spec.stretches = {{0, frames}};
    }
    specs.push_back(spec);
  }
  return specs;
}

class ReadOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ReadOffsets, AreConstantShiftsAndTheMergeIsTheTrack) {
  const OffsetCase& c = GetParam();
  constexpr int64_t FRAMES = 5 * RATE;
  const Bytes clean = CleanSignal(FRAMES, c.silentStart, 41);
  // The shift warned about: against the others for b, c ...; for a, when
  // it alone is off.
  Shifts expected;
  for (size_t k = 0; k < c.offsets.size(); ++k) {
    if (c.offsets[k] != 0) expected.emplace_back(static_cast<char>('a' + k), static_cast<int32_t>(c.offsets[k]));
  }
  for (const bool flac : {false, true}) {
    SCOPED_TRACE(flac ? "FLAC" : "WAV");
    const Aligned got = MergeAligned(clean, RipsAt(c, FRAMES), flac);
    EXPECT_EQ(got.seen.shifted, expected);
    EXPECT_EQ(got.seen.changes, Shifts{}) << "a read offset taken for a change part way";
    EXPECT_EQ(got.mergedFrames, FRAMES);
    EXPECT_EQ(got.wrongFrames, 0) << "from " << got.firstWrong;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOffsets,
    ::testing::Values(
        OffsetCase{"b_late_1176_c_early_1764", {0, 1176, -1764}, RATE},
        OffsetCase{"b_late_1176_c_early_1764_no_silence", {0, 1176, -1764}, 0},
        OffsetCase{"b_early_1176_c_late_1764", {0, -1176, 1764}, RATE},
        OffsetCase{"one_frame_each_way", {0, 1, -1}, RATE},
        OffsetCase{"588_each_way", {0, 588, -588}, RATE},
        OffsetCase{"4096_each_way", {0, 4096, -4096}, RATE},
        OffsetCase{"silent_pre_roll_30", {0, 30, 0}, RATE, true},
        OffsetCase{"silent_pre_roll_1176", {0, 1176, -1764}, RATE, true},
        OffsetCase{"four_captures", {0, 1176, -1764, 588}, RATE},
        OffsetCase{"four_captures_two_in_step", {0, 1176, 0, -588}, RATE}),
    CaseName());

// --- capture a shifted -----------------------------------------------------------

// a late (the end of the previous track first) or early (the start of the
// next at its end), b and c in step: merged on their timing, as long as a.
TEST(CaptureAShifted, IsMergedOnTheOthersTimingAndAsLongAsA) {
  constexpr int64_t FRAMES = 4 * RATE;
  for (const int64_t silent : {int64_t{0}, int64_t{RATE}}) {
    for (const int64_t offset : {int64_t{667}, int64_t{-667}, int64_t{4000}, int64_t{-1}}) {
      SCOPED_TRACE("a " + std::to_string(offset) + ", silence " + std::to_string(silent));
      const Bytes clean = CleanSignal(FRAMES, silent, 43);
      const OffsetCase c{"", {offset, 0, 0}, silent};
      for (const bool flac : {false, true}) {
        SCOPED_TRACE(flac ? "FLAC" : "WAV");
        const Aligned got = MergeAligned(clean, RipsAt(c, FRAMES), flac);
        EXPECT_EQ(got.seen.shifted, (Shifts{{'a', static_cast<int32_t>(offset)}}));
        EXPECT_EQ(got.seen.changes, Shifts{});
        EXPECT_EQ(got.mergedFrames, FRAMES);
        EXPECT_EQ(got.wrongFrames, 0) << "from " << got.firstWrong;
      }
    }
  }
}

// --- changes part way beside damage ---------------------------------------------

// Where a transfer lost its lock the others carry noise: every capture but
// the changed one and one other is damaged right up to both sides of each
// change (`before` frames before it, `after` after the frames it drops).
struct DamageCase {
  const char* name;
  int32_t sources;
  const char* changed;  // letters
  int32_t changes;      // per changed capture
  int64_t maxFrames;    // each change drops or repeats 1 to this many frames
  int32_t repeats;      // 0: drops only, 1: repeats only, 2: either
  int64_t before;
  int64_t after;
  uint64_t seed;
  int64_t silence = 0;  // frames of digital silence on either side of each change, in the clean signal
};

class ChangesBesideDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ChangesBesideDamage, ArePlacedWhereTheCleanCapturesSay) {
  const DamageCase& c = GetParam();
  constexpr int64_t FRAMES = 12 * RATE;
  Bytes clean = CleanSignal(FRAMES, 0, c.seed);
  std::vector<std::vector<TimingChange>> changes(static_cast<size_t>(c.sources));
  std::vector<TimingChange> all;
  for (int32_t k = 0; k < c.sources; ++k) {
    if (std::string(c.changed).find(static_cast<char>('a' + k)) == std::string::npos) continue;
    // Changes inside silence a checkpoint apart: the old shift agrees again
    // in the silence of a later change, which bisection cannot tell from
    // agreeing all the way.
    const int64_t spacing = c.silence > 0 ? CHECKPOINT_SPACING_FRAMES + 2 * c.silence : 12000;
    std::vector<TimingChange> mine = capture_signal::RandomTimingChanges(c.seed * 31 + static_cast<uint64_t>(k),
                                                                        c.changes, FRAMES, 20000, spacing,
                                                                        c.maxFrames, all, 10000);
    for (TimingChange& t : mine) {
      const int64_t size = t.frames < 0 ? -t.frames : t.frames;
      t.frames = c.repeats == 1 || (c.repeats == 2 && t.frames > 0) ? size : -size;
    }
    all.insert(all.end(), mine.begin(), mine.end());
    changes[static_cast<size_t>(k)] = mine;
  }
  for (const TimingChange& t : all) {
    const int64_t lacking = t.frames < 0 ? -t.frames : 0;
    capture_signal::Fill(clean, (t.frame - c.silence) * FRAME_BYTES, (2 * c.silence + lacking) * FRAME_BYTES, 0);
  }
  // The one clean capture beside each change: the last one not changed
  // (the lowest ones, damaged, are those a change was first judged by).
  int32_t spared = c.sources - 1;
  while (!changes[static_cast<size_t>(spared)].empty()) --spared;
  std::vector<CaptureSpec> specs(static_cast<size_t>(c.sources));
  for (int32_t k = 0; k < c.sources; ++k) {
    specs[static_cast<size_t>(k)].stretches = WithChanges(FRAMES, changes[static_cast<size_t>(k)]);
  }
  // Damage in the capture's own frames: those of a changed capture lie
  // off the clean ones by its changes before (all far from this one).
  for (int32_t j = 0; j < c.sources; ++j) {
    for (const TimingChange& t : changes[static_cast<size_t>(j)]) {
      const int64_t lacking = t.frames < 0 ? -t.frames : 0;
      for (int32_t k = 0; k < c.sources; ++k) {
        if (k == spared || k == j) continue;
        int64_t own = t.frame - c.before;
        for (const TimingChange& mine : changes[static_cast<size_t>(k)]) own += mine.frame < t.frame ? mine.frames : 0;
        specs[static_cast<size_t>(k)].damage.push_back({own, c.before + lacking + c.after});
      }
    }
  }
  Shifts expected;
  std::string truth;
  for (int32_t k = 0; k < c.sources; ++k) {
    for (const TimingChange& t : changes[static_cast<size_t>(k)]) {
      expected.emplace_back(static_cast<char>('a' + k), static_cast<int32_t>(t.frames));
      truth += std::string(1, static_cast<char>('a' + k)) + "@" + std::to_string(t.frame) + " ";
    }
  }
  // As WAVs, and as FLAC files (but 26 of them, which take their time).
  for (const bool flac : {false, true}) {
    if (flac && c.sources > 5) continue;
    SCOPED_TRACE(flac ? "FLAC" : "WAV");
    const Aligned got = MergeAligned(clean, specs, flac);
    EXPECT_EQ(got.seen.changes, expected);
    EXPECT_EQ(got.mergedFrames, FRAMES);
    EXPECT_EQ(got.wrongFrames, 0) << "from " << got.firstWrong << "; placed " << got.seen.placed << "; made "
                                  << truth;
    // Inside silence a drop is equally good anywhere: where the silence has
    // room for the frames it lacks beside the damage on one side, those
    // frames without its vote lie there, and two captures agree everywhere.
    if (c.silence >= c.before + c.maxFrames || c.silence >= c.after + c.maxFrames) {
      EXPECT_EQ(got.result.find("NG=0,"), got.result.find(':') + 2) << got.result;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangesBesideDamage,
    ::testing::Values(DamageCase{"one_drop", 3, "b", 1, 4096, 0, 400, 400, 51},
                      DamageCase{"one_drop_damage_before", 3, "b", 1, 4096, 0, 400, 0, 61},
                      DamageCase{"one_drop_damage_after", 3, "b", 1, 4096, 0, 0, 400, 62},
                      DamageCase{"five_drops_damage_before", 3, "b", 5, 4096, 0, 1000, 0, 63},
                      DamageCase{"five_drops_damage_after", 3, "b", 5, 4096, 0, 0, 1000, 64},
                      DamageCase{"five_repeats_damage_before", 3, "b", 5, 4096, 1, 1000, 0, 65},
                      DamageCase{"five_repeats_damage_after", 3, "b", 5, 4096, 1, 0, 1000, 66},
                      DamageCase{"five_drops", 3, "b", 5, 4096, 0, 400, 400, 52},
                      DamageCase{"twenty_drops", 3, "b", 20, 4096, 0, 300, 300, 53},
                      DamageCase{"five_repeats", 3, "b", 5, 4096, 1, 400, 400, 54},
                      DamageCase{"small_drops_long_damage", 3, "c", 8, 16, 0, 2000, 2000, 55},
                      DamageCase{"in_a", 3, "a", 5, 4096, 2, 400, 400, 56},
                      DamageCase{"drops_inside_silence", 3, "b", 5, 1000, 0, 300, 300, 67, 3000},
                      DamageCase{"repeats_inside_silence", 3, "b", 5, 1000, 1, 300, 300, 68, 3000},
                      DamageCase{"drops_inside_silence_damage_long_after", 3, "b", 3, 1000, 0, 300, 4000, 69, 3000},
                      DamageCase{"drops_inside_silence_damage_long_before", 3, "b", 3, 1000, 0, 4000, 300, 70, 3000},
                      DamageCase{"five_in_two_of_five", 5, "bd", 5, 4096, 0, 400, 400, 57},
                      DamageCase{"of_26", 26, "dk", 3, 4096, 2, 400, 400, 58}),
    CaseName());

}  // namespace
