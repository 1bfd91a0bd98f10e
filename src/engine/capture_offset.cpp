#include "engine/capture_offset.h"

#include <algorithm>
#include <initializer_list>

#include "engine/sample_words.h"

namespace {

// Capture a's windows and their words with signal, and one other
// capture's stretch, fixed for the life of the process.
uint8_t WindowBuffers[SHIFT_WINDOW_COUNT][SHIFT_WINDOW_BYTES];
uint16_t SignalBuffers[SHIFT_WINDOW_COUNT][SHIFT_WINDOW_BYTES / 2];
uint8_t SpanBuffer[SHIFT_SPAN_CAPACITY];

// Where a window of capture a lies and what of it is compared.
struct WindowOfA {
  int64_t frame;
  int32_t bytes;
  int32_t wordCount;  // 0: too little signal to be judged
};

// AgreementAtLeast's answers besides an agreement.
constexpr int32_t NOT_COMPARED = -1;  // fewer than half the words held at that shift
constexpr int32_t BELOW = -2;         // compared, below the threshold

// The agreement at shiftFrames when it is threshold or more, else BELOW or
// NOT_COMPARED. The comparison stops as soon as too many words differ for
// threshold to be reached: at a wrong shift of real audio that is after about
// a tenth of the window, which keeps a full search to a few million
// comparisons.
int32_t AgreementAtLeast(const ShiftProbe& probe, int32_t shiftFrames, int32_t threshold) {
  const int64_t offset = probe.spanLead + static_cast<int64_t>(shiftFrames) * probe.frameBytes;
  // The words at window bytes i with both span bytes i + offset, i + offset + 1 held.
  const uint16_t* begin = probe.words;
  const uint16_t* end = probe.words + probe.wordCount;
  if (offset < 0) begin = std::lower_bound(begin, end, -offset);
  if (probe.spanBytes - offset - 2 < probe.windowBytes) end = std::upper_bound(begin, end, probe.spanBytes - offset - 2);
  const int64_t compared = end - begin;
  if (compared <= 0 || 2 * compared < probe.wordCount) return NOT_COMPARED;
  const int64_t needed = (threshold * compared + 999) / 1000;
  const int64_t allowed = compared - needed;  // mismatches that still reach threshold
  if (allowed < 0) return BELOW;
  int64_t mismatches = 0;
  for (const uint16_t* word = begin; word < end; ++word) {
    if (WordAtByte(probe.window, *word) != WordAtByte(probe.span, *word + offset) && ++mismatches > allowed) {
      return BELOW;
    }
  }
  return static_cast<int32_t>((compared - mismatches) * 1000 / compared);
}

}  // namespace

int32_t SignalWords(const uint8_t* bytes, int32_t count, int32_t frameBytes, uint16_t* words) {
  // A place repeats every period bytes: a frame, or two where a frame has an
  // odd number of bytes and its words fall alternately on its even and odd bytes.
  const int32_t period = frameBytes % 2 == 0 ? frameBytes : 2 * frameBytes;
  const int32_t places = period / 2;
  int32_t compared[SHIFT_MAX_FRAME_BYTES] = {};
  int32_t changed[SHIFT_MAX_FRAME_BYTES] = {};
  for (int32_t i = period; i + 2 <= count; i += 2) {
    const int32_t place = i % period / 2;
    ++compared[place];
    changed[place] += WordAtByte(bytes, i) != WordAtByte(bytes, i - period);
  }
  bool signal[SHIFT_MAX_FRAME_BYTES];
  for (int32_t p = 0; p < places; ++p) signal[p] = compared[p] > 0 && 4 * changed[p] >= 3 * compared[p];
  int32_t found = 0;
  for (int32_t i = 0; i + 2 <= count; i += 2) {
    if (signal[i % period / 2]) words[found++] = static_cast<uint16_t>(i);
  }
  return found;
}

bool AgreesAtLeast(const ShiftProbe& probe, int32_t shiftFrames, int32_t threshold) {
  return AgreementAtLeast(probe, shiftFrames, threshold) >= 0;
}

int32_t ShiftAgreement(const ShiftProbe& probe, int32_t shiftFrames) {
  const int32_t agreement = AgreementAtLeast(probe, shiftFrames, 0);
  return agreement < 0 ? -1 : agreement;
}

WindowShift FindShift(const ShiftProbe& probe, const int32_t* tryFirst, int32_t tryCount) {
  WindowShift result{WINDOW_UNUSED, 0, -1, 0};
  result.zeroPermille = ShiftAgreement(probe, 0);
  bool compared = result.zeroPermille >= 0;
  if (result.zeroPermille >= SHIFT_IN_PLACE_PERMILLE) {
    result.verdict = WINDOW_IN_PLACE;
    return result;
  }
  for (int32_t t = 0; t < tryCount; ++t) {
    if (tryFirst[t] == 0) continue;
    const int32_t agreement = AgreementAtLeast(probe, tryFirst[t], SHIFT_FOUND_PERMILLE);
    if (agreement < 0) continue;
    return WindowShift{WINDOW_SHIFTED, tryFirst[t], result.zeroPermille, agreement};
  }
  // A lower bound of the best agreement first, from the window's first
  // quarter: at a wrong shift a comparison gives up after a tenth of the
  // words compared, so a quarter of them searches four times as fast. The
  // shift it finds, taken on the whole window, bounds the best from below,
  // and the search of every shift below then gives up as soon as a shift
  // cannot reach that bound: a tie or better than it is all that can win.
  // The outcome is that of the plain search (it is the plain search with a
  // higher first threshold, which only a worse shift fails).
  int32_t floor = SHIFT_FOUND_PERMILLE;
  ShiftProbe quarter = probe;
  quarter.windowBytes = probe.windowBytes / 4;
  quarter.wordCount = static_cast<int32_t>(
      std::lower_bound(probe.words, probe.words + probe.wordCount, quarter.windowBytes - 1) - probe.words);
  for (int32_t size = 1; size <= SHIFT_SEARCH_FRAMES && floor == SHIFT_FOUND_PERMILLE &&
                         quarter.wordCount >= SHIFT_MIN_SIGNAL_WORDS / 4;
       ++size) {
    for (const int32_t shift : {size, -size}) {
      if (AgreementAtLeast(quarter, shift, SHIFT_FOUND_PERMILLE) < 0) continue;
      const int32_t whole = AgreementAtLeast(probe, shift, SHIFT_FOUND_PERMILLE);
      if (whole > floor) floor = whole;
      break;
    }
  }
  // Smaller shifts first and only a strictly better one replaces the best,
  // so ties go to the smaller shift, and to the positive of two.
  for (int32_t size = 1; size <= SHIFT_SEARCH_FRAMES && result.bestPermille < 1000; ++size) {
    for (const int32_t shift : {size, -size}) {
      const bool found = result.verdict == WINDOW_SHIFTED;
      const int32_t threshold = found ? result.bestPermille + 1 : floor;
      const int32_t agreement = AgreementAtLeast(probe, shift, threshold);
      compared = compared || agreement != NOT_COMPARED;
      if (agreement < 0) continue;
      result.verdict = WINDOW_SHIFTED;
      result.shiftFrames = shift;
      result.bestPermille = agreement;
    }
  }
  if (result.verdict != WINDOW_SHIFTED && compared) result.verdict = WINDOW_UNDECIDED;
  return result;
}

int32_t FrameBytesOf(const WavLayout& layout) {
  return layout.hasFormat && layout.blockAlign > 0 ? layout.blockAlign : 2;
}

namespace {

// A capture's shift from its windows: the one shown by more than half of
// those in place or shifted. Sets checked, found and shiftFrames.
void DecideShift(ShiftResult& result) {
  int32_t verdicts = 0;
  for (int32_t w = 0; w < result.windowCount; ++w) {
    const int32_t verdict = result.windows[w].shift.verdict;
    result.checked = result.checked || verdict != WINDOW_UNUSED;
    verdicts += verdict == WINDOW_IN_PLACE || verdict == WINDOW_SHIFTED;
  }
  for (int32_t w = 0; w < result.windowCount; ++w) {
    const WindowShift& shift = result.windows[w].shift;
    if (shift.verdict != WINDOW_SHIFTED) continue;
    int32_t same = 0;
    for (int32_t v = 0; v < result.windowCount; ++v) {
      same += result.windows[v].shift.verdict == WINDOW_SHIFTED &&
              result.windows[v].shift.shiftFrames == shift.shiftFrames;
    }
    if (2 * same > verdicts) {
      result.found = true;
      result.shiftFrames = shift.shiftFrames;
      return;
    }
  }
}

// When every other capture that was compared is shifted by the same shift,
// and there are two or more of them, they agree with each other and a is
// the one shifted against them.
void BlameCaptureA(ShiftResult* results, int32_t sourceCount) {
  int32_t shifted = 0;
  int32_t shift = 0;
  for (int32_t k = 1; k < sourceCount; ++k) {
    if (!results[k].checked) continue;
    if (!results[k].found || (shifted > 0 && results[k].shiftFrames != shift)) return;
    shift = results[k].shiftFrames;
    ++shifted;
  }
  if (shifted < 2) return;
  results[0].checked = true;
  results[0].found = true;
  results[0].shiftFrames = -shift;
  for (int32_t k = 1; k < sourceCount; ++k) {
    results[k].found = false;
    results[k].shiftFrames = 0;
  }
}

}  // namespace

namespace {

// The check one file at a time: capture a's windows first (ProbeCaptureA),
// then each other capture against them (ProbeCapture, which sets its result
// whole), then what only all captures together tell: is a the shifted one?

// Capture a's windows, from ProbeCaptureA on, for the captures probed after.
WindowOfA Windows[SHIFT_WINDOW_COUNT];
int32_t WindowCount;
int32_t FrameBytes;

void ProbeCaptureA(PlatformFile* a, const WavLayout& layout, int64_t spanFrames) {
  WindowCount = 0;
  FrameBytes = FrameBytesOf(layout);
  if (FrameBytes > SHIFT_MAX_FRAME_BYTES) return;
  int64_t totalFrames = layout.dataSize / static_cast<uint32_t>(FrameBytes);
  if (spanFrames > 0 && spanFrames < totalFrames) totalFrames = spanFrames;
  int64_t windowFrames = SHIFT_WINDOW_BYTES / FrameBytes;
  if (totalFrames < windowFrames) windowFrames = totalFrames;
  if (windowFrames * FrameBytes < 2 * SHIFT_MIN_SIGNAL_WORDS) return;
  int64_t nextFree = 0;  // the first frame after the last window
  for (int32_t w = 0; w < SHIFT_WINDOW_COUNT; ++w) {
    int64_t frame = totalFrames * (2 * w + 1) / (2 * SHIFT_WINDOW_COUNT) - windowFrames / 2;
    if (frame > totalFrames - windowFrames) frame = totalFrames - windowFrames;
    if (frame < nextFree) continue;
    nextFree = frame + windowFrames;
    const auto want = static_cast<int32_t>(windowFrames * FrameBytes);
    uint8_t* bytes = WindowBuffers[WindowCount];
    const int32_t got = ReadSampleBytes(a, layout, frame * FrameBytes, want, bytes);
    const int32_t whole = got - got % FrameBytes;
    const int32_t words = SignalWords(bytes, whole, FrameBytes, SignalBuffers[WindowCount]);
    Windows[WindowCount++] = WindowOfA{frame, whole, words < SHIFT_MIN_SIGNAL_WORDS ? 0 : words};
  }
}

void ProbeCapture(PlatformFile* source, const WavLayout& layout, ShiftResult& result) {
  result = ShiftResult{};
  const int32_t frameBytes = FrameBytes;
  const int32_t room = SHIFT_SEARCH_FRAMES * frameBytes;
  for (int32_t w = 0; w < WindowCount; ++w) {
    const WindowOfA& a = Windows[w];
    ShiftWindow& window = result.windows[result.windowCount++];
    window = ShiftWindow{a.frame, a.bytes / frameBytes, WindowShift{WINDOW_UNUSED, 0, -1, 0}};
    if (a.wordCount == 0) continue;
    const int64_t windowStart = a.frame * frameBytes;
    const auto lead = static_cast<int32_t>(windowStart < room ? windowStart : room);
    const int32_t spanBytes = ReadSampleBytes(source, layout, windowStart - lead, lead + a.bytes + room, SpanBuffer);
    // The shifts earlier windows of this capture showed, tried first.
    int32_t earlier[SHIFT_WINDOW_COUNT];
    int32_t earlierCount = 0;
    for (int32_t v = 0; v < w; ++v) {
      const WindowShift& shown = result.windows[v].shift;
      if (shown.verdict != WINDOW_SHIFTED) continue;
      if (std::find(earlier, earlier + earlierCount, shown.shiftFrames) == earlier + earlierCount) {
        earlier[earlierCount++] = shown.shiftFrames;
      }
    }
    const ShiftProbe probe{WindowBuffers[w], a.bytes, SignalBuffers[w], a.wordCount, SpanBuffer, spanBytes, lead,
                           frameBytes};
    window.shift = FindShift(probe, earlier, earlierCount);
  }
  DecideShift(result);
}

void DecideCaptureShifts(ShiftResult* results, int32_t sourceCount) {
  results[0] = ShiftResult{};
  BlameCaptureA(results, sourceCount);
}

}  // namespace

void CheckCaptureShifts(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                        ShiftResult* results, int64_t spanFrames) {
  ProbeCaptureA(sources[0], layouts[0], spanFrames);
  for (int32_t k = 1; k < sourceCount; ++k) ProbeCapture(sources[k], layouts[k], results[k]);
  DecideCaptureShifts(results, sourceCount);
}
