// Whole runs in which a capture's suspect stretches (BatchOptions'
// suspectStretches, as the command line gives them from a capture's own
// log) take its vote: b and c hold the same wrong values at one place, so
// the plain vote takes theirs; with b's stretch there, a's true values are
// the merged file's. WAV sets with static segments, with --align (b late
// from its start, b dropping frames part way) and FLAC sets; a run whose
// callback gives no stretch is the run without it, byte for byte and count
// for count. And the report's Suspect rows, among the others in the order of
// their words, also where b's shift changes inside its stretch after the
// vote has begun it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "capture_signal.h"
#include "case_name.h"
#include "engine/batch.h"
#include "engine/flac_capture.h"
#include "flac_fixture.h"
#include "report/disagreement_report.h"
#include "report/report_files.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using capture_signal::Bytes;
using capture_signal::TimingChange;
using workspace_fixture::ReadFileBytes;
using workspace_fixture::ReadFileText;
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
  std::vector<FrameStretch> stretches[MAX_SOURCES];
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

// ---- the report's Suspect rows ------------------------------------------------

ReportRun Reports;

void IgnoreFailed(const char*, void*) {}

// Merges the set of ws with b's stretches (its own frames) and a report;
// returns the CSV.
std::string ReportOf(const TempFolder& ws, const std::vector<FrameStretch>& bStretches, bool align,
                     int32_t memoryMegabytes = 0) {
  Suspects suspects;
  suspects.stretches[1] = bStretches;
  BatchOptions options{.checkShifts = true,
                       .applyShifts = align,
                       .memoryMegabytes = memoryMegabytes,
                       .suspectStretches = GiveSuspects,
                       .suspectContext = &suspects};
  const std::string folder = ws.Join("reports");
  EXPECT_TRUE(UseReportFolder(options, Reports, folder.c_str(), IgnoreFailed, nullptr));
  int32_t keepGoing = 1;
  std::vector<char> result(TEXT_CAPACITY, 0);
  const BatchCallbacks callbacks{Ignore, nullptr, nullptr, nullptr};
  EXPECT_EQ(RunBatch(ws.PathWithSeparator().c_str(), LANG_ENGLISH, 0, &keepGoing, result.data(), callbacks, &options),
            BATCH_DONE);
  return ReadFileText(ws.Join("reports", "take.wav.disagreements.csv")).value_or("(none)");
}

std::string Row(const char* kind, const char* start, int64_t firstWord, int64_t lastWord, int64_t words,
                int64_t positions, const char* captures) {
  return std::string(kind) + "," + start + "," + std::to_string(firstWord) + "," + std::to_string(lastWord) + "," +
         std::to_string(firstWord / 2) + "," + std::to_string(lastWord / 2) + "," + std::to_string(words) + "," +
         std::to_string(positions) + "," + captures + "\n";
}

void WriteSet(const TempFolder& ws, const std::vector<Bytes>& captures) {
  for (size_t k = 0; k < captures.size(); ++k) {
    const std::string folder(1, static_cast<char>('a' + k));
    ASSERT_TRUE(WriteFileBytes(ws.Join(folder, "take.wav"), WaveFile(captures[k], 2, RATE)));
  }
}

// b's two stretches: the first over the damage b and c share, the second
// over clean samples; c has a click of its own before them. Each Suspect
// row comes before the rows that start at its first word or later.
TEST(SuspectRows, ComeAmongTheOthersInTheOrderOfTheirWords) {
  TempFolder ws;
  const Bytes clean = capture_signal::Signal(29, FRAMES, 2);
  Bytes wrong = clean;
  capture_signal::Damage(wrong, DAMAGE_FRAME, DAMAGE_FRAMES, FRAME_BYTES);
  Bytes clicked = wrong;
  capture_signal::Damage(clicked, RATE / 2, 1, FRAME_BYTES);
  WriteSet(ws, {clean, wrong, clicked});
  const std::string csv = ReportOf(ws, {{RATE, 2 * RATE}, {4 * RATE - 1000, 1000}}, false);
  const int64_t damage = 2 * DAMAGE_FRAME;
  const int64_t burst = 2 * DAMAGE_FRAMES;
  EXPECT_EQ(csv, std::string(STRETCH_CSV_HEADER) + Row("Poor", "00:00.500", RATE, RATE + 1, 2, 2, "c") +
                     Row("Suspect", "00:01.000", 2 * RATE, 6 * RATE - 1, 4 * RATE, 1, "b") +
                     Row("Poor", "00:01.000", 2 * RATE, damage - 1, damage - 2 * RATE, damage - 2 * RATE, "b") +
                     Row("NG", "00:02.022", damage, damage + burst - 1, burst, burst, "abc") +
                     Row("Poor", "00:02.029", damage + burst, 6 * RATE - 1, 6 * RATE - damage - burst,
                         6 * RATE - damage - burst, "b") +
                     Row("Suspect", "00:03.977", 8 * RATE - 2000, 8 * RATE - 1, 2000, 2, "b") +
                     Row("Poor", "00:03.977", 8 * RATE - 2000, 8 * RATE - 1, 2000, 2000, "b"));
}

// Every row of csv whole (nine fields) and in the order of its first word.
void ExpectInOrder(const std::string& csv) {
  int64_t before = -1;
  for (size_t at = csv.find('\n') + 1; at < csv.size(); at = csv.find('\n', at) + 1) {
    const std::string row = csv.substr(at, csv.find('\n', at) - at);
    ASSERT_EQ(std::count(row.begin(), row.end(), ','), 8) << row;
    const size_t comma = row.find(',', row.find(',') + 1);
    const int64_t word = std::stoll(row.substr(comma + 1));
    ASSERT_GE(word, before) << row;
    before = word;
  }
}

// Five captures of 45 s; b drops 50 frames at 40 s, inside its stretch
// from 30 s to 42 s. The least read-ahead has the shift maps find the
// changes of the first 31 s before the vote and the others as it goes,
// some seconds ahead of it. The report is handed a row after the stretch's
// start (Poor where c and d differ at 31 s, closed by another at 31.5 s)
// while the vote is still far from the change: e's clicks, 40 frames apart
// from 31.6 s on, make the events that hand it over (outvoted, they make no
// rows). With manyRows, c, d and e also make Poor and NG positions in turn,
// 8 words apart, from 31.2 s to 31.4 s: two thousand rows.
std::string DroppingReport(const TempFolder& ws, bool manyRows) {
  const Bytes clean = capture_signal::Signal(37, 45 * RATE, 2);
  Bytes c = clean;
  Bytes d = clean;
  Bytes e = clean;
  for (const int64_t f : {31 * RATE, 63 * RATE / 2}) {
    capture_signal::Damage(c, f, 1, FRAME_BYTES);
    capture_signal::Fill(d, f * FRAME_BYTES, FRAME_BYTES, 0x11);  // its own wrong values, not c's
  }
  for (int64_t f = 316 * RATE / 10; f < 34 * RATE; f += 40) capture_signal::Damage(e, f, 1, FRAME_BYTES);
  for (int64_t f = 312 * RATE / 10; manyRows && f < 314 * RATE / 10; f += 8) {
    capture_signal::Damage(c, f, 1, FRAME_BYTES);
    capture_signal::Fill(d, f * FRAME_BYTES, FRAME_BYTES, 0x11);
    capture_signal::Damage(c, f + 4, 1, FRAME_BYTES);
    capture_signal::Fill(d, (f + 4) * FRAME_BYTES, FRAME_BYTES, 0x22);
    capture_signal::Fill(e, (f + 4) * FRAME_BYTES, FRAME_BYTES, 0x33);
  }
  const Bytes b = capture_signal::WithTimingChanges(clean, {{40 * RATE, -50}}, FRAME_BYTES);
  WriteSet(ws, {clean, b, c, d, e});
  return ReportOf(ws, {{30 * RATE, 12 * RATE}}, true, MERGE_MIN_MEMORY_MB);
}

// With --align, b late by 100 frames: its stretch lies 100 frames earlier
// in the vote. b dropping 50 frames inside its stretch, found only once the
// report has been handed rows after the stretch's start: the row is the
// stretch as the merge took it, the frames b lacks left out of its words.
TEST(SuspectRows, FollowTheCapturesShifts) {
  TempFolder late;
  const Bytes clean = capture_signal::Signal(31, 8 * RATE, 2);
  WriteSet(late, {clean, capture_signal::Shifted(clean, 100, FRAME_BYTES, 5), clean});
  EXPECT_EQ(ReportOf(late, {{RATE, RATE}}, true),
            std::string(STRETCH_CSV_HEADER) + Row("Suspect", "00:00.997", 2 * (RATE - 100), 2 * (2 * RATE - 100) - 1,
                                                  2 * RATE, 1, "b") +
                Row("Poor", "00:00.997", 2 * (RATE - 100), 2 * (2 * RATE - 100) - 1, 2 * RATE, 2 * RATE, "b"));

  // b drops 50 frames at 40 s, inside its stretch from 30 s to 42 s.
  TempFolder dropping;
  const std::string csv = DroppingReport(dropping, false);
  // b's frames from 30 s to 40 s lie where they did, those from 40 s to
  // 42 s 50 frames later; the 50 between b lacks.
  const std::string expected =
      Row("Suspect", "00:30.000", 60 * RATE, 2 * (42 * RATE + 50) - 1, 2 * 12 * RATE, 1, "b");
  EXPECT_NE(csv.find("\n" + expected), std::string::npos) << csv.substr(0, 2000);
  ExpectInOrder(csv);
}

// More rows than a block holds come after a held row before its words are
// known: it is written as they stand then (the change after them not yet
// found), every row whole and in order.
TEST(SuspectRows, HeldPastABlockOfRowsAreWrittenAsTheyStand) {
  TempFolder dropping;
  const std::string csv = DroppingReport(dropping, true);
  const std::string asTheyStood = Row("Suspect", "00:30.000", 60 * RATE, 2 * 42 * RATE - 1, 2 * 12 * RATE, 1, "b");
  EXPECT_NE(csv.find("\n" + asTheyStood), std::string::npos) << csv.substr(0, 2000);
  EXPECT_GT(csv.size(), static_cast<size_t>(CSV_BLOCK_CAPACITY));
  ExpectInOrder(csv);
}

}  // namespace
