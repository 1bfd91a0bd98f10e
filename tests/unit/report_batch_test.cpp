// Whole runs with the command line's options, wired as the command line
// wires them: the offset check's warnings, --align, and the report files
// (UseReportFolder).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "capture_signal.h"
#include "engine/batch.h"
#include "platform/platform.h"
#include "reference_merge.h"
#include "report/disagreement_report.h"
#include "report/report_files.h"
#include "shared/message_table.h"
#include "shared/slots.h"
#include "workspace_fixture.h"

namespace {

using capture_signal::Bytes;
using capture_signal::CaptureMake;
using capture_signal::Shifted;
using capture_signal::Signal;
using workspace_fixture::WaveFile;
using workspace_fixture::Exists;
using workspace_fixture::IsFolder;
using workspace_fixture::ListFolder;
using workspace_fixture::MakeFolder;
using workspace_fixture::ReadFileBytes;
using workspace_fixture::ReadFileText;
using workspace_fixture::SetReadOnly;
using workspace_fixture::TempFolder;
using workspace_fixture::WriteFileBytes;
using workspace_fixture::WriteFileText;

constexpr int32_t RATE = 44100;

struct Warning {
  std::string path;
  int32_t shift;
  int32_t message = MSG_CAPTURE_SHIFTED;
  bool operator==(const Warning&) const = default;
};

struct Outcome {
  BatchStatus status;
  std::string result;
  std::vector<Warning> warnings;
  std::vector<std::string> failedReports;
  std::string summary;
};

void Ignore(const char*, void*) {}

void OnShifted(const char* path, int32_t shift, int32_t message, void* context) {
  static_cast<Outcome*>(context)->warnings.push_back({path, shift, message});
}

void OnFailed(const char* path, void* context) { static_cast<Outcome*>(context)->failedReports.emplace_back(path); }

// The reports' state, as the command line keeps it: in static storage.
ReportRun Reports;

struct RunWith {
  bool align = false;
  std::string reportFolder;  // empty: no report
  int32_t noSourceCounts = 0;
  bool withOptions = true;   // false: the window's run
};

class ReportBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ws_.Path().empty());
    reports_ = ws_.Join("reports");
    ASSERT_TRUE(MakeFolder(reports_));
  }
  void TearDown() override {
    EXPECT_EQ(workspace_fixture::TemporaryFilesIn(ws_.Path()), std::vector<std::string>{});
  }

  std::string Capture(int32_t k, const std::string& name = "take.wav") const {
    return ws_.Join(std::string(1, static_cast<char>('a' + k)), name);
  }
  void Write(int32_t k, const Bytes& file, const std::string& name = "take.wav") {
    ASSERT_TRUE(WriteFileBytes(Capture(k, name), file));
  }
  std::string Csv(const std::string& name = "take.wav") const {
    return ReadFileText(workspace_fixture::JoinPath(reports_, name + ".disagreements.csv")).value_or("(none)");
  }
  std::string SvgPath(const std::string& name = "take.wav") const {
    return workspace_fixture::JoinPath(reports_, name + ".timeline.svg");
  }

  Outcome Merge(const RunWith& run) {
    Outcome outcome;
    BatchOptions options{.checkShifts = true, .applyShifts = run.align, .captureShifted = OnShifted, .shiftedContext = &outcome};
    if (!run.reportFolder.empty()) {
      EXPECT_TRUE(UseReportFolder(options, Reports, run.reportFolder.c_str(), OnFailed, &outcome));
    }
    int32_t keepGoing = 1;
    std::vector<char> result(TEXT_CAPACITY, 0);
    const BatchCallbacks callbacks{Ignore, nullptr, nullptr, nullptr};
    outcome.status = RunBatch(ws_.PathWithSeparator().c_str(), LANG_ENGLISH, run.noSourceCounts, &keepGoing,
                              result.data(), callbacks, run.withOptions ? &options : nullptr);
    outcome.result = result.data();
    outcome.summary = ReadFileText(ws_.Join("summary.txt")).value_or("(none)");
    return outcome;
  }

  TempFolder ws_;
  std::string reports_;
};

// Stereo 16-bit samples in which frames [first, first + count) are changed
// by delta in both channels.
Bytes Damaged(Bytes samples, int64_t first, int64_t count, int32_t delta) {
  for (int64_t f = first; f < first + count; ++f) {
    for (int64_t at = 4 * f; at < 4 * f + 4; at += 2) samples[static_cast<size_t>(at)] += static_cast<uint8_t>(delta);
  }
  return samples;
}

TEST_F(ReportBatch, KnownStretchesComeOutWithTheirTimesAndTheMergeIsUnchanged) {
  const Bytes clean = Signal(1, 2 * RATE, 2);
  // b: a three-frame click at 0.5 s; b and c each their own damage at 1.0 s
  // for ten frames (no two agree); c: fifty damaged frames at 1.5 s.
  Bytes b = Damaged(Damaged(clean, 22050, 3, 40), 44100, 10, 1);
  Bytes c = Damaged(Damaged(clean, 44100, 10, 2), 66150, 50, 9);
  Write(0, WaveFile(clean, 2, RATE));
  Write(1, WaveFile(b, 2, RATE));
  Write(2, WaveFile(c, 2, RATE));
  const Outcome plain = Merge(RunWith{false, "", 0, false});
  const Bytes plainMerged = ReadFileBytes(ws_.Join("take.wav")).value_or(Bytes{});
  const Outcome reported = Merge(RunWith{false, reports_});
  EXPECT_EQ(reported.status, BATCH_DONE);
  EXPECT_EQ(plain.result, "take.wav: NG=20, Poor=106, a=20, b=26, c=120\r\n");
  EXPECT_EQ(reported.result, plain.result);
  EXPECT_EQ(reported.summary, plain.summary);
  EXPECT_EQ(ReadFileBytes(ws_.Join("take.wav")).value_or(Bytes{}), plainMerged);
  EXPECT_EQ(reported.warnings, std::vector<Warning>{});
  EXPECT_EQ(reported.failedReports, std::vector<std::string>{});
  const std::string expected = std::string(STRETCH_CSV_HEADER) +
                               "Poor,00:00.500,44100,44105,22050,22052,6,6,b\n"
                               "NG,00:01.000,88200,88219,44100,44109,20,20,abc\n"
                               "Poor,00:01.500,132300,132399,66150,66199,100,100,c\n";
  EXPECT_EQ(Csv(), expected);
  const std::string svg = ReadFileText(SvgPath()).value_or("");
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_NE(svg.find("fill-opacity=\"0.25\""), std::string::npos);  // the NG band

  // Without per-capture counts: the same report, the counts at 0.
  const Outcome quiet = Merge(RunWith{false, reports_, 1});
  EXPECT_EQ(quiet.result, "take.wav: NG=20, Poor=106, a=0, b=0, c=0\r\n");
  EXPECT_EQ(Csv(), expected);
}

TEST_F(ReportBatch, NoStretchesGiveTheHeaderOnlyAndReplaceAnEarlierReport) {
  const Bytes clean = Signal(2, RATE, 2);
  for (int32_t k = 0; k < 3; ++k) Write(k, WaveFile(clean, 2, RATE));
  ASSERT_TRUE(WriteFileText(workspace_fixture::JoinPath(reports_, "take.wav.disagreements.csv"), "old"));
  const Outcome outcome = Merge(RunWith{false, reports_});
  EXPECT_EQ(outcome.result, "take.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n");
  EXPECT_EQ(Csv(), STRETCH_CSV_HEADER);
  EXPECT_TRUE(Exists(SvgPath()));
}

TEST_F(ReportBatch, ACaptureEndingEarlyIsOneStretchToTheEndAndNoShift) {
  const Bytes clean = Signal(3, 2 * RATE, 2);
  Write(0, WaveFile(clean, 2, RATE));
  Write(1, WaveFile(clean, 2, RATE));
  Write(2, WaveFile(Bytes(clean.begin(), clean.begin() + 4 * 66150), 2, RATE));  // ends at 1.5 s
  const Outcome outcome = Merge(RunWith{false, reports_});
  EXPECT_EQ(outcome.result, "take.wav: NG=0, Poor=44100, a=0, b=0, c=44100\r\n");
  EXPECT_EQ(outcome.warnings, std::vector<Warning>{});
  EXPECT_EQ(Csv(), std::string(STRETCH_CSV_HEADER) + "Poor,00:01.500,132300,176399,66150,88199,44100,44100,c\n");
}

TEST_F(ReportBatch, WithoutAFormatChunkFramesAreWordsAndThereIsNoTime) {
  Bytes clean = Signal(4, RATE, 2);
  Bytes b = Damaged(clean, 1000, 1, 5);
  Write(0, WaveFile(clean, 2, RATE, false));
  Write(1, WaveFile(b, 2, RATE, false));
  Write(2, WaveFile(clean, 2, RATE, false));
  Merge(RunWith{false, reports_});
  EXPECT_EQ(Csv(), std::string(STRETCH_CSV_HEADER) + "Poor,,2000,2001,2000,2001,2,2,b\n");
}

// --- shifted captures ----------------------------------------------------------

// The result line of the plain word-by-word merge of three captures, each
// read from its shift in bytes.
std::string ReferenceLine(const std::vector<Bytes>& files, const std::vector<int64_t>& shiftBytes = {0, 0, 0}) {
  const MergeCounts counts = ReferenceMerge(files, false, &shiftBytes).counts;
  return "take.wav: NG=" + std::to_string(counts.ngCount) + ", Poor=" + std::to_string(counts.poorCount) +
         ", a=" + std::to_string(counts.disagreeCounts[0]) + ", b=" + std::to_string(counts.disagreeCounts[1]) +
         ", c=" + std::to_string(counts.disagreeCounts[2]) + "\r\n";
}

struct ShiftCase {
  const char* name;
  int32_t channels;
  int32_t sampleBytes;
  uint32_t silentChannels;  // bit c: channel c is digital silence in every capture
  CaptureMake make[3];      // a, b, c from the clean samples
  int32_t warned;           // the capture warned about
  int64_t shiftFrames;      // its shift, against the others
  std::string aligned;      // the result line with --align; empty: the reference merge's
};

class ShiftedCaptures : public ReportBatch, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftedCaptures, AreWarnedAboutAndAlignedOnlyWithAlign) {
  const ShiftCase& c = GetParam();
  const int32_t frameBytes = c.channels * c.sampleBytes;
  Bytes clean = Signal(5, 3 * RATE, c.channels, c.sampleBytes);
  for (int32_t ch = 0; ch < c.channels; ++ch) {
    if ((c.silentChannels >> ch) & 1u) capture_signal::Silence(clean, ch, frameBytes, c.sampleBytes);
  }
  std::vector<Bytes> files;
  for (int32_t k = 0; k < 3; ++k) {
    const Bytes samples = capture_signal::MakeCapture(clean, c.make[k], frameBytes, 6 + static_cast<uint64_t>(k));
    files.push_back(WaveFile(samples, c.channels, RATE, true, c.sampleBytes));
    Write(k, files.back());
  }
  const Warning warning{Capture(c.warned), static_cast<int32_t>(c.shiftFrames),
                        c.warned == 0 ? MSG_CAPTURE_A_SHIFTED : MSG_CAPTURE_SHIFTED};
  const Outcome window = Merge(RunWith{false, "", 0, false});
  const Bytes windowMerged = ReadFileBytes(ws_.Join("take.wav")).value_or(Bytes{});
  const Outcome unaligned = Merge(RunWith{false, reports_});
  EXPECT_EQ(unaligned.warnings, std::vector<Warning>{warning});
  // The check alone changes nothing: the shifted capture disagrees nearly
  // everywhere its channels are not silent.
  EXPECT_EQ(window.result, ReferenceLine(files));
  EXPECT_EQ(unaligned.result, window.result);
  const int32_t soundingChannels = c.channels - std::popcount(c.silentChannels);
  EXPECT_GT(ReferenceMerge(files, false).counts.disagreeCounts[c.warned],
            3 * RATE * frameBytes / 2 * soundingChannels / c.channels * 9 / 10);
  EXPECT_EQ(ReadFileBytes(ws_.Join("take.wav")).value_or(Bytes{}), windowMerged);

  const Outcome aligned = Merge(RunWith{true, reports_});
  EXPECT_EQ(aligned.warnings, unaligned.warnings);
  std::vector<int64_t> shiftBytes = {0, 0, 0};
  shiftBytes[static_cast<size_t>(c.warned)] = c.shiftFrames * frameBytes;
  const std::string line = c.aligned.empty() ? ReferenceLine(files, shiftBytes) : c.aligned;
  EXPECT_EQ(aligned.result, line);
  EXPECT_EQ(aligned.summary, line);
  // Two captures hold the clean samples wherever the merge goes: it is those
  // samples, as many as a declares (its shift moves it against b and c, its
  // length stays) and no more than b and c hold, behind capture a's header,
  // whose sizes say what the file holds.
  Bytes expected(files[0].begin(), files[0].begin() + 44);
  const size_t merged = std::min(files[0].size() - 44, clean.size());
  for (int i = 0; i < 4; ++i) {
    expected[static_cast<size_t>(4 + i)] = static_cast<uint8_t>((36 + merged) >> (8 * i));
    expected[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(merged >> (8 * i));
  }
  expected.insert(expected.end(), clean.begin(), clean.begin() + static_cast<long>(merged));
  EXPECT_EQ(ReadFileBytes(ws_.Join("take.wav")).value_or(Bytes{}), expected);
}

// Window 3 of a 3-second file: frames 55,833 to 59,928; bursts there, in c's frames.
constexpr int64_t WINDOW_3 = 3 * RATE * 7 / 16 - 2048;
constexpr CaptureMake CLEAN{};

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftedCaptures,
    ::testing::Values(
        // c holds 588 frames of something else before the recording:
        // aligned, it agrees everywhere.
        ShiftCase{"late_588", 2, 2, 0, {CLEAN, CLEAN, {588}}, 2, 588, "take.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n"},
        // c lacks the first 588 frames: aligned, it has no vote there.
        ShiftCase{"early_588", 2, 2, 0, {CLEAN, CLEAN, {-588}}, 2, -588,
                  "take.wav: NG=0, Poor=1176, a=0, b=0, c=1176\r\n"},
        ShiftCase{"at_the_limit", 2, 2, 0, {CLEAN, CLEAN, {4096}}, 2, 4096,
                  "take.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n"},
        ShiftCase{"at_the_negative_limit", 2, 2, 0, {CLEAN, CLEAN, {-4096}}, 2, -4096,
                  "take.wav: NG=0, Poor=8192, a=0, b=0, c=8192\r\n"},
        // A mono source in a stereo file; a stereo source in a 5.1 file.
        ShiftCase{"one_channel_silent", 2, 2, 0b10, {CLEAN, CLEAN, {6}}, 2, 6,
                  "take.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n"},
        ShiftCase{"six_channels_four_silent", 6, 2, 0b111100, {CLEAN, CLEAN, {-6}}, 2, -6,
                  "take.wav: NG=0, Poor=36, a=0, b=0, c=36\r\n"},
        // Bursts of damage in c inside a window: aligned, a pair agrees there.
        ShiftCase{"burst_800", 2, 2, 0, {CLEAN, CLEAN, {6, WINDOW_3 + 1000, 800}}, 2, 6,
                  "take.wav: NG=0, Poor=1600, a=0, b=0, c=1600\r\n"},
        ShiftCase{"burst_5000", 2, 2, 0, {CLEAN, CLEAN, {6, WINDOW_3 - 400, 5000}}, 2, 6,
                  "take.wav: NG=0, Poor=10000, a=0, b=0, c=10000\r\n"},
        // c cut to 30 % of a's length: found on what it holds.
        ShiftCase{"cut_to_30_percent", 2, 2, 0, {CLEAN, CLEAN, {6, 0, 0, 30}}, 2, 6, ""},
        // a is the shifted one: read from its shift, it follows b and c.
        // Late, its header declares 667 frames more than b and c hold; the
        // merge ends with them, and its header says so.
        ShiftCase{"a_late_667", 2, 2, 0, {{667}, CLEAN, CLEAN}, 0, 667,
                  "take.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n"},
        // Early, a lacks the first 667 frames and declares 667 fewer: the
        // merge is as long as a, a missing at the start.
        ShiftCase{"a_early_667", 2, 2, 0, {{-667}, CLEAN, CLEAN}, 0, -667,
                  "take.wav: NG=0, Poor=1334, a=1334, b=0, c=0\r\n"},
        // Other formats, odd byte shifts among them.
        ShiftCase{"mono_8_bit", 1, 1, 0, {CLEAN, CLEAN, {1}}, 2, 1, ""},
        ShiftCase{"stereo_8_bit_a_late", 2, 1, 0, {{3}, CLEAN, CLEAN}, 0, 3, ""},
        ShiftCase{"mono_24_bit", 1, 3, 0, {CLEAN, CLEAN, {-7}}, 2, -7, ""},
        ShiftCase{"six_channels_24_bit", 6, 3, 0, {CLEAN, CLEAN, {5}}, 2, 5, ""}),
    CaseName());

TEST_F(ReportBatch, TwentySixCapturesWithTwoShifted) {
  const Bytes clean = Signal(7, RATE, 2);
  for (int32_t k = 0; k < 26; ++k) {
    const int64_t shift = k == 24 ? -100 : k == 25 ? 588 : 0;
    Write(k, WaveFile(Shifted(clean, shift, 4, 8), 2, RATE));
  }
  const Outcome outcome = Merge(RunWith{true, reports_});
  EXPECT_EQ(outcome.warnings, (std::vector<Warning>{{Capture(24), -100}, {Capture(25), 588}}));
  std::string line = "take.wav: NG=0, Poor=0";
  for (int32_t k = 0; k < 26; ++k) line += ", " + std::string(1, static_cast<char>('a' + k)) + (k == 24 ? "=200" : "=0");
  EXPECT_EQ(outcome.result, line + "\r\n");
  // y's missing start is a disagreement of y alone: not a stretch.
  EXPECT_EQ(Csv(), STRETCH_CSV_HEADER);
}

TEST(ShiftWarning, TheMessageInBothLanguages) {
  // キャプチャがaとずれています（フレーム）： in Shift_JIS
  EXPECT_STREQ(MessageText(MSG_CAPTURE_SHIFTED, LANG_JAPANESE),
               "\x83\x4c\x83\x83\x83\x76\x83\x60\x83\x83\x82\xaa" "a" "\x82\xc6\x82\xb8\x82\xea\x82\xc4\x82\xa2"
               "\x82\xdc\x82\xb7\x81\x69\x83\x74\x83\x8c\x81\x5b\x83\x80\x81\x6a\x81\x46");
  EXPECT_STREQ(MessageText(MSG_CAPTURE_SHIFTED, LANG_ENGLISH), "Capture shifted against a, in frames: ");
  // キャプチャaが他のキャプチャとずれています（フレーム）： in Shift_JIS
  EXPECT_STREQ(MessageText(MSG_CAPTURE_A_SHIFTED, LANG_JAPANESE),
               "\x83\x4c\x83\x83\x83\x76\x83\x60\x83\x83" "a" "\x82\xaa\x91\xbc\x82\xcc\x83\x4c\x83\x83\x83\x76"
               "\x83\x60\x83\x83\x82\xc6\x82\xb8\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81\x69\x83\x74\x83\x8c"
               "\x81\x5b\x83\x80\x81\x6a\x81\x46");
  EXPECT_STREQ(MessageText(MSG_CAPTURE_A_SHIFTED, LANG_ENGLISH), "Capture a is shifted against the others, in frames: ");
}

TEST_F(ReportBatch, SilentCapturesGiveNoWarning) {
  const Bytes silence(4 * RATE, 0);
  for (int32_t k = 0; k < 3; ++k) Write(k, WaveFile(k == 2 ? Shifted(silence, 588, 4, 0) : silence, 2, RATE));
  const Outcome outcome = Merge(RunWith{true, reports_});
  EXPECT_EQ(outcome.warnings, std::vector<Warning>{});
  EXPECT_EQ(outcome.status, BATCH_DONE);
}

// --- report files that cannot be written ---------------------------------------

TEST_F(ReportBatch, AReportThatCannotBeWrittenIsReportedAndTheMergeStands) {
  const Bytes clean = Signal(9, RATE, 2);
  for (const char* name : {"one.wav", "two.wav"}) {
    for (int32_t k = 0; k < 3; ++k) Write(k, WaveFile(clean, 2, RATE), name);
  }
  // one.wav's CSV name is taken by a folder, two.wav's timeline is read-only.
  const std::string blocked = workspace_fixture::JoinPath(reports_, "one.wav.disagreements.csv");
  ASSERT_TRUE(MakeFolder(blocked));
  const std::string readOnly = SvgPath("two.wav");
  ASSERT_TRUE(WriteFileText(readOnly, "kept"));
  ASSERT_TRUE(SetReadOnly(readOnly, true));
  const Outcome plain = Merge(RunWith{false, "", 0, false});
  const Outcome outcome = Merge(RunWith{false, reports_});
  std::vector<std::string> failed = outcome.failedReports;
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{blocked, readOnly}));
  EXPECT_EQ(outcome.status, BATCH_DONE);
  EXPECT_EQ(outcome.result, plain.result);
  EXPECT_EQ(outcome.summary, plain.summary);
  EXPECT_TRUE(IsFolder(blocked));
  EXPECT_EQ(ListFolder(blocked), std::vector<std::string>{});
  EXPECT_EQ(ReadFileText(readOnly).value_or(""), "kept");
  EXPECT_TRUE(Exists(SvgPath("one.wav")));  // the other file of the pair is written
  EXPECT_EQ(Csv("two.wav"), STRETCH_CSV_HEADER);
  SetReadOnly(readOnly, false);
}

#ifndef _WIN32
TEST_F(ReportBatch, AFolderNothingCanBeWrittenInLosesOnlyTheReports) {
  // /proc takes no new file, whoever asks.
  const Bytes clean = Signal(10, RATE, 2);
  for (int32_t k = 0; k < 3; ++k) Write(k, WaveFile(clean, 2, RATE));
  const Outcome outcome = Merge(RunWith{false, "/proc"});
  EXPECT_EQ(outcome.failedReports,
            (std::vector<std::string>{"/proc/take.wav.disagreements.csv", "/proc/take.wav.timeline.svg"}));
  EXPECT_EQ(outcome.result, "take.wav: NG=0, Poor=0, a=0, b=0, c=0\r\n");
  EXPECT_EQ(outcome.summary, outcome.result);
  EXPECT_EQ(ReadFileBytes(ws_.Join("take.wav")).value_or(Bytes{}), ReadFileBytes(Capture(0)).value_or(Bytes{}));
}

TEST_F(ReportBatch, AMergeThatFailsLeavesNoReport) {
  const Bytes clean = Signal(11, RATE, 2);
  for (int32_t k = 0; k < 3; ++k) Write(k, WaveFile(clean, 2, RATE));
  Outcome outcome;
  {
    // The merged file cannot be written whole; the small CSV could.
    workspace_fixture::FileSizeLimit limit(100000);
    outcome = Merge(RunWith{false, reports_});
  }
  EXPECT_EQ(outcome.status, BATCH_FAILED);
  EXPECT_EQ(ListFolder(reports_), std::vector<std::string>{});
  EXPECT_EQ(outcome.failedReports, std::vector<std::string>{});
}
#endif

}  // namespace
