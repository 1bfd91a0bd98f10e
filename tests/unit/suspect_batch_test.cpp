// Whole runs in which a capture's suspect stretches (BatchOptions'
// suspectStretches, as the command line gives them from a capture's own
// log) take its vote: b and c hold the same wrong values at one place, so
// the plain vote takes theirs; with b's stretch there, a's true values are
// the merged file's. WAV sets with static segments, with --align (b late
// from its start, b dropping frames part way) and FLAC sets; a run whose
// callback gives no stretch is the run without it, byte for byte and count
// for count.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "capture_signal.h"
#include "case_name.h"
#include "engine/batch.h"
#include "engine/flac_capture.h"
#include "flac_fixture.h"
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
constexpr int64_t FRAMES = 5 * RATE;
// The place b and c share their wrong values, in clean frames.
constexpr int64_t DAMAGE_FRAME = 2 * RATE + 1000;
constexpr int64_t DAMAGE_FRAMES = 300;

// The stretches the callback gives, per capture.
struct Suspects {
  std::vector<FrameStretch> stretches[3];
  std::vector<std::string> names;  // the names asked for, in order
  MergedFileFormat format{};
  std::vector<std::vector<FrameStretch>> told;  // what the report was told, per capture
};

int32_t GiveSuspects(const char* name, int32_t, int32_t capture, FrameStretch* stretches, int32_t* positions,
                     int32_t capacity, void* context) {
  Suspects& suspects = *static_cast<Suspects*>(context);
  suspects.names.emplace_back(name);
  const std::vector<FrameStretch>& mine = suspects.stretches[capture];
  int32_t count = 0;
  for (; count < capacity && count < static_cast<int32_t>(mine.size()); ++count) {
    stretches[count] = mine[static_cast<size_t>(count)];
    positions[count] = count + 1;
  }
  return count;
}

const VoteObserver* OnMergeStarting(const char*, const MergedFileFormat& format, void* context) {
  Suspects& suspects = *static_cast<Suspects*>(context);
  suspects.format = format;
  suspects.told.clear();
  for (int32_t k = 0; format.suspects != nullptr && k < format.sourceCount; ++k) {
    const FrameStretches& table = format.suspects[k].stretches;
    suspects.told.emplace_back(table.stretches, table.stretches + table.count);
  }
  return nullptr;
}

void Ignore(const char*, void*) {}

struct Merged {
  std::string result;
  Bytes merged;  // the merged samples (a FLAC set's decoded)
};

// 16-bit samples as FLAC's encoder takes them.
std::vector<int32_t> Samples16(const Bytes& bytes) {
  std::vector<int32_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return out;
}

Bytes DecodedSamples(const std::string& path) {
  FlacOpenStatus status;
  FlacReader* reader = FlacOpenRead(path.c_str(), false, &status);
  if (reader == nullptr) return {};
  Bytes out;
  uint8_t piece[65536];
  for (int32_t got; (got = FlacRead(reader, piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + got);
  FlacCloseRead(reader);
  return out;
}

struct SuspectCase {
  const char* name;
  bool flac;
  bool align;
  int64_t bLateFrames;        // b holds this many frames of something else first
  std::vector<TimingChange> bChanges;  // b's transfer drops or repeats frames
  // b's stretch in its own frames, from DAMAGE_FRAME in clean frames: its
  // frames lie later by bLateFrames and earlier by the frames b dropped.
  int64_t bOwnOffset;
  // The result with b's stretch over its damaged frames; the plain vote's
  // without it.
  std::string muted;
  std::string plain;
};

void PrintTo(const SuspectCase& c, std::ostream* out) { *out << c.name; }

class SuspectRuns : public ::testing::TestWithParam<SuspectCase> {
 protected:
  void WriteCaptures(const SuspectCase& c) {
    const Bytes clean = capture_signal::Signal(17, FRAMES, 2);
    Bytes wrong = clean;
    capture_signal::Damage(wrong, DAMAGE_FRAME, DAMAGE_FRAMES, FRAME_BYTES);
    const Bytes b = capture_signal::Shifted(capture_signal::WithTimingChanges(wrong, c.bChanges, FRAME_BYTES),
                                            c.bLateFrames, FRAME_BYTES, 99);
    const Bytes* captures[3] = {&clean, &b, &wrong};
    const std::string name = c.flac ? "take.flac" : "take.wav";
    for (int32_t k = 0; k < 3; ++k) {
      const std::string path = ws_.Join(std::string(1, static_cast<char>('a' + k)), name);
      if (c.flac) {
        ASSERT_TRUE(flac_fixture::WriteFlac(path, Samples16(*captures[k]), flac_fixture::FlacSpec{}));
      } else {
        ASSERT_TRUE(WriteFileBytes(path, WaveFile(*captures[k], 2, RATE)));
      }
    }
    clean_ = clean;
    name_ = name;
  }

  Merged Merge(const SuspectCase& c, bool withCallback) {
    BatchOptions options{.checkShifts = true, .applyShifts = c.align, .flacCaptures = true};
    options.mergeStarting = OnMergeStarting;
    options.context = &suspects_;
    if (withCallback) {
      options.suspectStretches = GiveSuspects;
      options.suspectContext = &suspects_;
    }
    int32_t keepGoing = 1;
    std::vector<char> result(TEXT_CAPACITY, 0);
    const BatchCallbacks callbacks{Ignore, nullptr, nullptr, nullptr};
    const BatchStatus status =
        RunBatch(ws_.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &keepGoing, result.data(), callbacks, &options);
    EXPECT_EQ(status, BATCH_DONE);
    Merged run{result.data(), {}};
    const std::string merged = ws_.Join(name_);
    if (c.flac) {
      run.merged = DecodedSamples(merged);
    } else {
      const Bytes file = ReadFileBytes(merged).value_or(Bytes{});
      if (file.size() >= 44) run.merged.assign(file.begin() + 44, file.end());
    }
    return run;
  }

  TempFolder ws_;
  Bytes clean_;
  std::string name_;
  Suspects suspects_;
};

TEST_P(SuspectRuns, TakeTheCapturesVoteThereAndTheTrueValuesWin) {
  const SuspectCase& c = GetParam();
  WriteCaptures(c);
  // No stretch: the plain vote, b and c's wrong values merged, exactly as
  // without the callback.
  const Merged without = Merge(c, false);
  EXPECT_EQ(without.result, c.plain + "\r\n");
  EXPECT_NE(without.merged, clean_);
  EXPECT_EQ(suspects_.format.suspects, nullptr);
  const Merged none = Merge(c, true);
  EXPECT_EQ(none.result, without.result);
  EXPECT_EQ(none.merged, without.merged);
  EXPECT_EQ(suspects_.names, (std::vector<std::string>{name_, name_, name_}));
  EXPECT_EQ(suspects_.format.suspects, nullptr);

  // b's damaged frames, as b holds them, are its suspect stretch.
  const FrameStretch stretch{DAMAGE_FRAME + c.bOwnOffset, DAMAGE_FRAMES};
  suspects_.stretches[1] = {stretch};
  const Merged muted = Merge(c, true);
  EXPECT_EQ(muted.result, c.muted + "\r\n");
  EXPECT_EQ(muted.merged, clean_);
  ASSERT_NE(suspects_.format.suspects, nullptr);
  ASSERT_EQ(suspects_.told.size(), 3u);
  EXPECT_TRUE(suspects_.told[0].empty());
  ASSERT_EQ(suspects_.told[1].size(), 1u);
  EXPECT_EQ(suspects_.told[1][0].firstFrame, stretch.firstFrame);
  EXPECT_EQ(suspects_.format.suspects[1].positions[0], 1);
  EXPECT_TRUE(suspects_.told[2].empty());
}

// NG only where a and c are left (b without a vote), each of the three
// counted there; the plain vote is a pair of b and c, a alone disagreeing.
const std::string DAMAGE = std::to_string(2 * DAMAGE_FRAMES);
const std::string MUTED = "take.wav: NG=" + DAMAGE + ", Poor=0, a=" + DAMAGE + ", b=" + DAMAGE + ", c=" + DAMAGE;
const std::string PLAIN = "take.wav: NG=0, Poor=" + DAMAGE + ", a=" + DAMAGE + ", b=0, c=0";

std::string AsFlac(std::string line) { return line.replace(line.find(".wav"), 4, ".flac"); }

// b drops 50 frames at 1.0 s: from there on its own frames lie 50 earlier,
// and it has no vote for the 50 it lacks (100 words).
const std::string DROPPED_MUTED = "take.wav: NG=" + DAMAGE + ", Poor=100, a=" + DAMAGE + ", b=" +
                                  std::to_string(2 * DAMAGE_FRAMES + 100) + ", c=" + DAMAGE;
const std::string DROPPED_PLAIN = "take.wav: NG=0, Poor=" + std::to_string(2 * DAMAGE_FRAMES + 100) + ", a=" + DAMAGE +
                                  ", b=100, c=0";

INSTANTIATE_TEST_SUITE_P(
    Cases, SuspectRuns,
    ::testing::Values(SuspectCase{"wav", false, false, 0, {}, 0, MUTED, PLAIN},
                      SuspectCase{"wav_aligned_in_place", false, true, 0, {}, 0, MUTED, PLAIN},
                      SuspectCase{"wav_b_late_aligned", false, true, 100, {}, 100, MUTED, PLAIN},
                      SuspectCase{"wav_b_drops_frames_part_way", false, true, 0, {{RATE, -50}}, -50, DROPPED_MUTED,
                                  DROPPED_PLAIN},
                      SuspectCase{"flac", true, false, 0, {}, 0, AsFlac(MUTED), AsFlac(PLAIN)},
                      SuspectCase{"flac_b_late_aligned", true, true, 100, {}, 100, AsFlac(MUTED), AsFlac(PLAIN)},
                      SuspectCase{"flac_b_drops_frames_part_way", true, true, 0, {{RATE, -50}}, -50,
                                  AsFlac(DROPPED_MUTED), AsFlac(DROPPED_PLAIN)}),
    CaseName());

// A stretch over b's last second and past its end: b casts no vote there,
// a and c are a pair, and the vote ends where it ends without it.
TEST(SuspectStretches, PastACapturesEndLeaveTheVotesLength) {
  TempFolder ws;
  const Bytes clean = capture_signal::Signal(23, FRAMES, 2);
  for (int32_t k = 0; k < 3; ++k) {
    const std::string folder(1, static_cast<char>('a' + k));
    ASSERT_TRUE(WriteFileBytes(ws.Join(folder, "take.wav"), WaveFile(clean, 2, RATE)));
  }
  Suspects suspects;
  suspects.stretches[1] = {{FRAMES - RATE, 3 * RATE}};
  BatchOptions options{.suspectStretches = GiveSuspects, .suspectContext = &suspects};
  int32_t keepGoing = 1;
  std::vector<char> result(TEXT_CAPACITY, 0);
  const BatchCallbacks callbacks{Ignore, nullptr, nullptr, nullptr};
  ASSERT_EQ(RunBatch(ws.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &keepGoing, result.data(), callbacks, &options),
            BATCH_DONE);
  const std::string words = std::to_string(2 * RATE);
  EXPECT_EQ(std::string(result.data()), "take.wav: NG=0, Poor=" + words + ", a=0, b=" + words + ", c=0\r\n");
  EXPECT_EQ(ReadFileBytes(ws.Join("take.wav")).value_or(Bytes{}), WaveFile(clean, 2, RATE));
}

}  // namespace
