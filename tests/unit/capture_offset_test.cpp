// The capture-offset check: the shift search on bytes, and the whole check
// on capture files as the batch opens them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "capture_signal.h"
#include "engine/capture_offset.h"
#include "engine/wav_layout.h"
#include "platform/platform.h"
#include "workspace_fixture.h"

namespace {

using capture_signal::Bytes;
using capture_signal::CaptureMake;
using capture_signal::Shifted;
using capture_signal::Signal;
using workspace_fixture::WaveFile;
using workspace_fixture::TempFolder;
using workspace_fixture::WriteFileBytes;

// A probe over whole sample buffers: a's window at frame windowFrame, its
// words with signal, the capture's stretch with the full search room on
// both sides where it has it.
struct Probe {
  Bytes window;
  std::vector<uint16_t> words;
  Bytes span;
  ShiftProbe probe;
};

Probe MakeProbe(const Bytes& a, const Bytes& capture, int64_t windowFrame, int32_t frameBytes) {
  Probe p;
  const int64_t start = windowFrame * frameBytes;
  int64_t windowBytes = std::min<int64_t>(SHIFT_WINDOW_BYTES, static_cast<int64_t>(a.size()) - start);
  windowBytes -= windowBytes % frameBytes;
  p.window.assign(a.begin() + start, a.begin() + start + windowBytes);
  p.words.resize(SHIFT_WINDOW_BYTES / 2);
  const int32_t wordCount = SignalWords(p.window.data(), static_cast<int32_t>(windowBytes), frameBytes, p.words.data());
  const int64_t room = int64_t{SHIFT_SEARCH_FRAMES} * frameBytes;
  const int64_t lead = std::min(start, room);
  const int64_t spanStart = std::min<int64_t>(start - lead, static_cast<int64_t>(capture.size()));
  const int64_t spanEnd = std::min<int64_t>(start + windowBytes + room, static_cast<int64_t>(capture.size()));
  p.span.assign(capture.begin() + spanStart, capture.begin() + std::max(spanStart, spanEnd));
  p.probe = ShiftProbe{p.window.data(), static_cast<int32_t>(p.window.size()), p.words.data(), wordCount,
                       p.span.data(), static_cast<int32_t>(p.span.size()), static_cast<int32_t>(lead), frameBytes};
  return p;
}

// Changes every n-th word of samples from word first on.
Bytes Disturbed(Bytes samples, size_t every) {
  for (size_t at = 0; at + 1 < samples.size(); at += 2 * every) samples[at] ^= 0x5A;
  return samples;
}

TEST(ShiftSearch, ZeroShiftOfTheSameSamplesIsInPlaceAndNotSearched) {
  const Bytes a = Signal(1, 20000, 2);
  const Probe p = MakeProbe(a, a, 8000, 4);
  const WindowShift r = FindShift(p.probe);
  EXPECT_EQ(r.verdict, WINDOW_IN_PLACE);
  EXPECT_EQ(r.zeroPermille, 1000);
  // A damaged but aligned capture stays in place.
  const Bytes damaged = Disturbed(a, 3);  // a third of its words changed
  const WindowShift d = FindShift(MakeProbe(a, damaged, 8000, 4).probe);
  EXPECT_EQ(d.verdict, WINDOW_IN_PLACE);
  EXPECT_EQ(d.zeroPermille, 666);
}

struct ShiftCase {
  const char* name;
  int32_t channels;
  int64_t shiftFrames;     // applied to the capture
  size_t disturbEvery;     // 0: an exact copy, else every n-th word changed
  bool found;
  int32_t bestPermille;    // when found
};

class ShiftSearchCases : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftSearchCases, FindsTheShiftWithinTheSearchRange) {
  const ShiftCase& c = GetParam();
  const int32_t frameBytes = 2 * c.channels;
  const Bytes a = Signal(7, 30000, c.channels);
  Bytes capture = Shifted(a, c.shiftFrames, frameBytes, 99);
  if (c.disturbEvery > 0) capture = Disturbed(capture, c.disturbEvery);
  const WindowShift r = FindShift(MakeProbe(a, capture, 12000, frameBytes).probe);
  EXPECT_LT(r.zeroPermille, 50);
  EXPECT_EQ(r.verdict, c.found ? WINDOW_SHIFTED : WINDOW_UNDECIDED);
  if (c.found) {
    EXPECT_EQ(r.shiftFrames, c.shiftFrames);
    EXPECT_EQ(r.bestPermille, c.bestPermille);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftSearchCases,
    ::testing::Values(ShiftCase{"late_588_stereo", 2, 588, 0, true, 1000},
                      ShiftCase{"early_588_stereo", 2, -588, 0, true, 1000},
                      ShiftCase{"late_one_frame", 2, 1, 0, true, 1000},
                      ShiftCase{"at_the_limit", 2, SHIFT_SEARCH_FRAMES, 0, true, 1000},
                      ShiftCase{"at_the_negative_limit", 2, -SHIFT_SEARCH_FRAMES, 0, true, 1000},
                      ShiftCase{"past_the_limit", 2, SHIFT_SEARCH_FRAMES + 1, 0, false, 0},
                      ShiftCase{"past_the_negative_limit", 2, -SHIFT_SEARCH_FRAMES - 1, 0, false, 0},
                      // Damaged and shifted: with every 20th word changed, 410
                      // of the window's 8,192 words differ, 94.9 % agree.
                      ShiftCase{"shifted_and_damaged", 2, 300, 20, true, 949},
                      // Every 8th word: 87.5 %, below the 90 % it takes.
                      ShiftCase{"too_damaged_to_tell", 2, 300, 8, false, 0},
                      ShiftCase{"mono", 1, -1000, 0, true, 1000},
                      ShiftCase{"six_channels", 6, 77, 0, true, 1000}),
    CaseName());

TEST(ShiftSearch, AnotherRecordingIsUndecided) {
  const Bytes a = Signal(7, 30000, 2);
  const WindowShift r = FindShift(MakeProbe(a, Signal(8, 30000, 2), 12000, 4).probe);
  EXPECT_EQ(r.verdict, WINDOW_UNDECIDED);
}

TEST(ShiftSearch, OfEquallyGoodShiftsTheSmallestAndThenThePositiveWins) {
  // A signal repeating every 10 frames, the capture 15 frames late: it
  // agrees fully at 5, -5, 15, -15 ... frames.
  const Bytes period = Signal(3, 10, 2);
  Bytes a;
  for (int i = 0; i < 3000; ++i) a.insert(a.end(), period.begin(), period.end());
  const WindowShift r = FindShift(MakeProbe(a, Shifted(a, 15, 4, 5), 12000, 4).probe);
  EXPECT_EQ(r.verdict, WINDOW_SHIFTED);
  EXPECT_EQ(r.shiftFrames, 5);
  // A shift another window showed is taken when it agrees, unsearched; one
  // that does not agree is passed over.
  const int32_t earlier[] = {-7, 15};
  const WindowShift e = FindShift(MakeProbe(a, Shifted(a, 15, 4, 5), 12000, 4).probe, earlier, 2);
  EXPECT_EQ(e.verdict, WINDOW_SHIFTED);
  EXPECT_EQ(e.shiftFrames, 15);
}

TEST(ShiftSearch, AgreementNeedsHalfTheWindowInTheCapture) {
  const Bytes a = Signal(7, 30000, 2);
  const Probe p = MakeProbe(a, a, 12000, 4);
  EXPECT_EQ(ShiftAgreement(p.probe, 0), 1000);
  // Shifted so far that the window lies beyond the stretch read.
  EXPECT_EQ(ShiftAgreement(p.probe, SHIFT_SEARCH_FRAMES + SHIFT_WINDOW_BYTES / 4), -1);
  // A stretch that ends a quarter into the window: still compared, on what it holds.
  ShiftProbe cut = p.probe;
  cut.spanBytes = cut.spanLead + cut.windowBytes / 4;
  EXPECT_EQ(ShiftAgreement(cut, 0), -1);
  cut.spanBytes = cut.spanLead + 3 * cut.windowBytes / 4;
  EXPECT_EQ(ShiftAgreement(cut, 0), 1000);
  // A capture that holds nothing there: the window is not used at all.
  cut.spanBytes = 0;
  EXPECT_EQ(FindShift(cut).verdict, WINDOW_UNUSED);
}

TEST(ShiftSearch, OnlyTheWordsWithSignalAreCompared) {
  // b shifted by 6 frames of stereo whose right channel is silent: at zero
  // shift half of all words (the silent ones) agree, none of those compared.
  Bytes a = Signal(4, 30000, 2);
  capture_signal::Silence(a, 1, 4, 2);
  const Probe p = MakeProbe(a, Shifted(a, 6, 4, 3), 12000, 4);
  EXPECT_EQ(p.probe.wordCount, SHIFT_WINDOW_BYTES / 4);
  const WindowShift r = FindShift(p.probe);
  EXPECT_LT(r.zeroPermille, 50);
  EXPECT_EQ(r.verdict, WINDOW_SHIFTED);
  EXPECT_EQ(r.shiftFrames, 6);
}

struct SignalCase {
  const char* name;
  int32_t channels;
  int32_t sampleBytes;
  uint32_t silentChannels;  // bit c: channel c is digital silence
  int32_t expectedWords;    // of a 16 KiB window
};

class SignalWordCases : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalWordCases, LeaveOutSilentChannels) {
  const SignalCase& c = GetParam();
  const int32_t frameBytes = c.channels * c.sampleBytes;
  Bytes samples = Signal(2, 20000, c.channels, c.sampleBytes);
  for (int32_t ch = 0; ch < c.channels; ++ch) {
    if ((c.silentChannels >> ch) & 1u) capture_signal::Silence(samples, ch, frameBytes, c.sampleBytes);
  }
  const int32_t bytes = SHIFT_WINDOW_BYTES - SHIFT_WINDOW_BYTES % frameBytes;
  std::vector<uint16_t> words(SHIFT_WINDOW_BYTES / 2);
  const int32_t count = SignalWords(samples.data(), bytes, frameBytes, words.data());
  EXPECT_EQ(count, c.expectedWords);
  EXPECT_TRUE(std::is_sorted(words.begin(), words.begin() + count));
  // Every word left out of a silent channel's 16-bit samples is silence.
  if (c.sampleBytes == 2) {
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_FALSE((c.silentChannels >> (words[static_cast<size_t>(i)] % frameBytes / 2)) & 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalWordCases,
    ::testing::Values(SignalCase{"stereo", 2, 2, 0, 8192},
                      SignalCase{"stereo_right_silent", 2, 2, 0b10, 4096},
                      SignalCase{"mono", 1, 2, 0, 8192},
                      SignalCase{"silent", 2, 2, 0b11, 0},
                      // A 5.1 upmix of a stereo source: only front left and right.
                      SignalCase{"six_channels_four_silent", 6, 2, 0b111100, 2730},
                      // 16,380 bytes of 8-bit stereo: a word is a frame.
                      SignalCase{"eight_bit_stereo", 2, 1, 0, 8192},
                      // 8-bit mono: a word is two frames.
                      SignalCase{"eight_bit_mono", 1, 1, 0, 8192},
                      // 24-bit stereo, 2,730 frames of 3 words: the word of
                      // the left channel's top and the right's bottom byte
                      // changes with the right channel. With the right one
                      // silent only the left's bottom word changes often
                      // enough: its top byte alone follows the music slowly.
                      SignalCase{"24_bit_stereo", 2, 3, 0, 8190},
                      SignalCase{"24_bit_stereo_right_silent", 2, 3, 0b10, 2730}),
    CaseName());

TEST(ShiftSearch, SignalIsNotSilenceOrAConstant) {
  const Bytes silence(16384, 0);
  std::vector<uint16_t> words(SHIFT_WINDOW_BYTES / 2);
  EXPECT_EQ(SignalWords(silence.data(), 16384, 4, words.data()), 0);
  Bytes constant(16384, 0);
  for (size_t i = 0; i < constant.size(); i += 2) constant[i] = 7;
  EXPECT_EQ(SignalWords(constant.data(), 16384, 4, words.data()), 0);
  // A slow square wave, 50 frames high and 50 low: it changes twice in 100 frames.
  Bytes square(16384, 0);
  for (size_t i = 0; i < square.size(); i += 4) square[i] = square[i + 2] = (i / 4) % 100 < 50 ? 100 : 0;
  EXPECT_EQ(SignalWords(square.data(), 16384, 4, words.data()), 0);
  // The same wave every other frame is a tone at half the sample rate.
  for (size_t i = 0; i < square.size(); i += 4) square[i] = square[i + 2] = (i / 4) % 2 == 0 ? 100 : 0;
  EXPECT_EQ(SignalWords(square.data(), 16384, 4, words.data()), 8192);
}

// --- the check on capture files -------------------------------------------------

struct FileCase {
  const char* name;
  int64_t frames;            // of the clean signal
  int32_t channels;
  int32_t sampleBytes;
  bool withFormat;           // false: a RIFF file without "fmt ", taken as 2-byte frames
  uint32_t silentChannels;   // bit c: channel c is digital silence in every capture
  bool silent;               // every capture digital silence
  int64_t signalFrom;        // before this frame the signal is silent
  CaptureMake make[3];       // a, b, c
  bool checked;              // b and c
  int64_t expectedShift[3];  // in the check's frames; 0: not found
};

// The centre of window w of the check: the odd sixteenths of the frames.
int64_t WindowCentre(int64_t frames, int32_t w) { return frames * (2 * w + 1) / 16; }

class CaptureShiftFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(CaptureShiftFiles, ChecksEveryCaptureAgainstTheOthers) {
  const FileCase& c = GetParam();
  const int32_t frameBytes = c.channels * c.sampleBytes;
  TempFolder folder;
  Bytes clean = Signal(11, c.frames, c.channels, c.sampleBytes);
  if (c.silent) clean.assign(clean.size(), 0);
  capture_signal::Fill(clean, 0, c.signalFrom * frameBytes, 0);
  for (int32_t ch = 0; ch < c.channels; ++ch) {
    if ((c.silentChannels >> ch) & 1u) capture_signal::Silence(clean, ch, frameBytes, c.sampleBytes);
  }
  PlatformFile* sources[3];
  WavLayout layouts[3];
  for (int k = 0; k < 3; ++k) {
    const Bytes samples = capture_signal::MakeCapture(clean, c.make[k], frameBytes, 12 + static_cast<uint64_t>(k));
    const std::string path = folder.Join(std::string(1, static_cast<char>('a' + k)) + ".wav");
    ASSERT_TRUE(WriteFileBytes(path, WaveFile(samples, c.channels, 44100, c.withFormat, c.sampleBytes)));
    sources[k] = PlatformOpenRead(path.c_str());
    ASSERT_NE(sources[k], nullptr);
    layouts[k] = FindSamples(sources[k]);
  }
  ShiftResult results[3];
  CheckCaptureShifts(sources, 3, layouts, results);
  for (PlatformFile* source : sources) PlatformClose(source);
  EXPECT_EQ(results[0].windowCount, 0);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    if (k > 0) {
      EXPECT_EQ(results[k].checked, c.checked);
    }
    EXPECT_EQ(results[k].found, c.expectedShift[k] != 0);
    EXPECT_EQ(results[k].shiftFrames, c.expectedShift[k]);
  }
  // A burst of 800 frames or more leaves its window undecided, a short one
  // does not; either way the other windows decide.
  for (int k = 1; k < 3; ++k) {
    const CaptureMake& make = c.make[k];
    if (make.burstFrames == 0) continue;
    int32_t hit = 0;
    for (int32_t w = 0; w < results[k].windowCount; ++w) {
      const ShiftWindow& window = results[k].windows[w];
      const int64_t at = window.firstFrame + make.shiftFrames;  // in the capture's frames
      const int64_t overlap =
          std::min(make.burstFrame + make.burstFrames, at + window.frames) - std::max(make.burstFrame, at);
      if (overlap <= 0) continue;
      ++hit;
      const int32_t expected = overlap < 800 ? (make.shiftFrames != 0 ? WINDOW_SHIFTED : WINDOW_IN_PLACE)
                                             : WINDOW_UNDECIDED;
      EXPECT_EQ(window.shift.verdict, expected) << w;
    }
    EXPECT_EQ(hit, 1);
  }
}

// b and c of a stereo file shifted alike, and the frame at which a burst
// starts to cover window 3 whole.
constexpr int64_t FRAMES = 200000;
constexpr int64_t BURST_AT = FRAMES * 7 / 16 - 2048 - 100;
constexpr CaptureMake IN_PLACE{};
constexpr CaptureMake LATE_6{6};

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureShiftFiles,
    ::testing::Values(
        FileCase{"stereo_late_588", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {588}}, true, {0, 0, 588}},
        FileCase{"stereo_early_588", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-588}}, true, {0, 0, -588}},
        FileCase{"in_place", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, IN_PLACE}, true, {0, 0, 0}},
        FileCase{"at_the_limit", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {4096}}, true, {0, 0, 4096}},
        FileCase{"at_the_negative_limit", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-4096}}, true,
                 {0, 0, -4096}},
        FileCase{"one_frame", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-1}}, true, {0, 0, -1}},
        // Without a format chunk a frame is one 16-bit word: 588 stereo
        // frames are 1,176 of them.
        FileCase{"no_format_chunk", FRAMES, 2, 2, false, 0, false, 0, {IN_PLACE, IN_PLACE, {588}}, true,
                 {0, 0, 1176}},
        // Other formats: frames are the block align's bytes, odd ones included.
        FileCase{"mono_16_bit", FRAMES, 1, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-3001}}, true, {0, 0, -3001}},
        FileCase{"six_channels_16_bit", FRAMES, 6, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {77}}, true,
                 {0, 0, 77}},
        FileCase{"mono_8_bit", FRAMES, 1, 1, true, 0, false, 0, {IN_PLACE, IN_PLACE, {1}}, true, {0, 0, 1}},
        FileCase{"stereo_8_bit", FRAMES, 2, 1, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-4095}}, true,
                 {0, 0, -4095}},
        FileCase{"six_channels_8_bit", FRAMES, 6, 1, true, 0, false, 0, {IN_PLACE, IN_PLACE, {333}}, true,
                 {0, 0, 333}},
        FileCase{"mono_24_bit", FRAMES, 1, 3, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-7}}, true, {0, 0, -7}},
        FileCase{"stereo_24_bit", FRAMES, 2, 3, true, 0, false, 0, {IN_PLACE, IN_PLACE, {4096}}, true,
                 {0, 0, 4096}},
        FileCase{"six_channels_24_bit", FRAMES, 6, 3, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-1001}}, true,
                 {0, 0, -1001}},
        // Shorter than the window and the search room: what there is is compared.
        FileCase{"shorter_than_the_stretch", 3000, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {300}}, true,
                 {0, 0, 300}},
        FileCase{"shorter_than_the_stretch_early", 3000, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-300}}, true,
                 {0, 0, -300}},
        FileCase{"too_short_to_judge", 100, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {10}}, false, {0, 0, 0}},
        // Digital silence agrees at every shift: not checked, nothing found.
        FileCase{"silent", FRAMES, 2, 2, true, 0, true, 0, {IN_PLACE, IN_PLACE, {588}}, false, {0, 0, 0}},
        // Silent up to the last sixteenth: the last window decides alone.
        FileCase{"signal_only_at_the_end", FRAMES, 2, 2, true, 0, false, 185000, {IN_PLACE, IN_PLACE, {-588}}, true,
                 {0, 0, -588}},
        // A silent channel neither helps nor hinders.
        FileCase{"stereo_one_channel_silent", FRAMES, 2, 2, true, 0b10, false, 0, {IN_PLACE, IN_PLACE, LATE_6}, true,
                 {0, 0, 6}},
        FileCase{"stereo_one_channel_silent_in_place", FRAMES, 2, 2, true, 0b01, false, 0,
                 {IN_PLACE, IN_PLACE, IN_PLACE}, true, {0, 0, 0}},
        FileCase{"six_channels_four_silent", FRAMES, 6, 2, true, 0b111100, false, 0, {IN_PLACE, IN_PLACE, {-6}}, true,
                 {0, 0, -6}},
        FileCase{"24_bit_stereo_one_channel_silent", FRAMES, 2, 3, true, 0b01, false, 0, {IN_PLACE, IN_PLACE, LATE_6},
                 true, {0, 0, 6}},
        // Bursts of damage inside window 3 of c; 800 frames and more leave
        // it undecided, the other seven show the shift.
        FileCase{"burst_100", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {6, BURST_AT + 1000, 100}}, true,
                 {0, 0, 6}},
        FileCase{"burst_800", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {6, BURST_AT + 1000, 800}}, true,
                 {0, 0, 6}},
        FileCase{"burst_5000", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {6, BURST_AT, 5000}}, true,
                 {0, 0, 6}},
        FileCase{"burst_5000_in_place", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {0, BURST_AT, 5000}},
                 true, {0, 0, 0}},
        FileCase{"burst_5000_six_channels", FRAMES, 6, 2, true, 0, false, 0, {IN_PLACE, IN_PLACE, {-6, BURST_AT, 5000}},
                 true, {0, 0, -6}},
        // The burst in capture a hides that window from every capture.
        FileCase{"burst_5000_in_a", FRAMES, 2, 2, true, 0, false, 0, {{0, BURST_AT, 5000}, IN_PLACE, LATE_6}, true,
                 {0, 0, 6}},
        // b cut to 30 % of a: checked on the windows it holds.
        FileCase{"b_cut_to_30_percent", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, {6, 0, 0, 30}, IN_PLACE}, true,
                 {0, 6, 0}},
        FileCase{"b_cut_to_30_percent_early", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, {-6, 0, 0, 30}, IN_PLACE},
                 true, {0, -6, 0}},
        FileCase{"b_cut_to_30_percent_in_place", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, {0, 0, 0, 30}, LATE_6},
                 true, {0, 0, 6}},
        // a is the shifted one: b and c agree with each other, and each
        // with a at the same shift.
        FileCase{"a_late_667", FRAMES, 2, 2, true, 0, false, 0, {{667}, IN_PLACE, IN_PLACE}, true, {667, 0, 0}},
        FileCase{"a_early_667", FRAMES, 2, 2, true, 0, false, 0, {{-667}, IN_PLACE, IN_PLACE}, true, {-667, 0, 0}},
        FileCase{"a_late_one_channel_silent", FRAMES, 2, 2, true, 0b01, false, 0, {LATE_6, IN_PLACE, IN_PLACE}, true,
                 {6, 0, 0}},
        // b and c shifted against a, but not alike: each on its own.
        FileCase{"b_and_c_shifted_differently", FRAMES, 2, 2, true, 0, false, 0, {IN_PLACE, {100}, {-100}}, true,
                 {0, 100, -100}}),
    CaseName());

TEST(CaptureShiftWindows, SpreadOverTheFileWithTheirPositions) {
  TempFolder folder;
  const Bytes clean = Signal(13, FRAMES, 2);
  PlatformFile* sources[3];
  WavLayout layouts[3];
  for (int k = 0; k < 3; ++k) {
    const std::string path = folder.Join(std::string(1, static_cast<char>('a' + k)) + ".wav");
    ASSERT_TRUE(WriteFileBytes(path, WaveFile(Shifted(clean, k == 2 ? 40 : 0, 4, 1), 2, 44100)));
    sources[k] = PlatformOpenRead(path.c_str());
    layouts[k] = FindSamples(sources[k]);
  }
  ShiftResult results[3];
  CheckCaptureShifts(sources, 3, layouts, results);
  for (PlatformFile* source : sources) PlatformClose(source);
  ASSERT_EQ(results[2].windowCount, SHIFT_WINDOW_COUNT);
  for (int32_t w = 0; w < SHIFT_WINDOW_COUNT; ++w) {
    SCOPED_TRACE(w);
    const ShiftWindow& window = results[2].windows[w];
    EXPECT_EQ(window.frames, 4096);
    EXPECT_EQ(window.firstFrame, WindowCentre(FRAMES, w) - 2048);
    EXPECT_EQ(window.shift.verdict, WINDOW_SHIFTED);
    EXPECT_EQ(window.shift.shiftFrames, 40);
    EXPECT_EQ(results[1].windows[w].firstFrame, window.firstFrame);
    EXPECT_EQ(results[1].windows[w].shift.verdict, WINDOW_IN_PLACE);
  }
}

}  // namespace
