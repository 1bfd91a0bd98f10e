#include "engine/capture_offset.h"

#include <initializer_list>

namespace {

// Capture a's window and one other capture's stretch, fixed for the life of
// the process.
uint8_t WindowBuffer[SHIFT_WINDOW_BYTES];
uint8_t SpanBuffer[SHIFT_SPAN_CAPACITY];

int32_t LoadWord(const uint8_t* bytes, int64_t at) { return bytes[at] | bytes[at + 1] << 8; }

// The agreement at shiftFrames when it is threshold or more, else -1. The
// comparison stops as soon as too many words differ for threshold to be
// reached: at a wrong shift of real audio that is after about a tenth of the
// window, which keeps a full search to a few million comparisons.
int32_t AgreementAtLeast(const ShiftProbe& probe, int32_t shiftFrames, int32_t threshold) {
  const int64_t offset = probe.spanLead + static_cast<int64_t>(shiftFrames) * probe.frameBytes;
  // Window words at even bytes i with both span bytes i + offset, i + offset + 1 held.
  int64_t first = offset < 0 ? -offset : 0;
  first += first & 1;
  int64_t last = probe.windowBytes - 2;
  if (probe.spanBytes - offset - 2 < last) last = probe.spanBytes - offset - 2;
  if (last < first) return -1;
  const int64_t compared = (last - first) / 2 + 1;
  if (2 * compared < probe.windowBytes / 2) return -1;  // less than half the window's words
  const int64_t needed = (threshold * compared + 999) / 1000;
  const int64_t allowed = compared - needed;  // mismatches that still reach threshold
  if (allowed < 0) return -1;
  int64_t mismatches = 0;
  for (int64_t i = first; i <= last; i += 2) {
    if (LoadWord(probe.window, i) != LoadWord(probe.span, i + offset) && ++mismatches > allowed) return -1;
  }
  return static_cast<int32_t>((compared - mismatches) * 1000 / compared);
}

}  // namespace

int32_t ShiftAgreement(const ShiftProbe& probe, int32_t shiftFrames) {
  return AgreementAtLeast(probe, shiftFrames, 0);
}

ShiftResult FindShift(const ShiftProbe& probe) {
  ShiftResult result{true, false, 0, 0, 0};
  const int32_t zero = ShiftAgreement(probe, 0);
  result.zeroPermille = zero < 0 ? 0 : zero;
  if (result.zeroPermille >= SHIFT_IN_PLACE_PERMILLE) return result;
  // Smaller shifts first and only a strictly better one replaces the best,
  // so ties go to the smaller shift, and to the positive of two.
  for (int32_t size = 1; size <= SHIFT_SEARCH_FRAMES && result.bestPermille < 1000; ++size) {
    for (const int32_t shift : {size, -size}) {
      const int32_t threshold = result.found ? result.bestPermille + 1 : SHIFT_FOUND_PERMILLE;
      const int32_t agreement = AgreementAtLeast(probe, shift, threshold);
      if (agreement < 0) continue;
      result.found = true;
      result.shiftFrames = shift;
      result.bestPermille = agreement;
    }
  }
  return result;
}

bool HasSignal(const uint8_t* bytes, int32_t count, int32_t frameBytes) {
  int32_t compared = 0;
  int32_t changed = 0;
  for (int32_t i = frameBytes; i + 2 <= count; i += 2) {
    ++compared;
    changed += LoadWord(bytes, i) != LoadWord(bytes, i - frameBytes);
  }
  return compared > 0 && 4 * changed >= 3 * compared;
}

int32_t FrameBytesOf(const WavLayout& layout) {
  return layout.hasFormat && layout.blockAlign > 0 ? layout.blockAlign : 2;
}

void CheckCaptureShifts(PlatformFile* const* sources, int32_t sourceCount, const WavLayout* layouts,
                        ShiftResult* results) {
  for (int32_t k = 0; k < sourceCount; ++k) results[k] = ShiftResult{false, false, 0, 0, 0};
  const int32_t frameBytes = FrameBytesOf(layouts[0]);
  if (frameBytes > SHIFT_MAX_FRAME_BYTES) return;
  const int64_t totalFrames = layouts[0].dataSize / static_cast<uint32_t>(frameBytes);
  int64_t windowFrames = SHIFT_WINDOW_BYTES / frameBytes;
  if (totalFrames < windowFrames) windowFrames = totalFrames;
  if (windowFrames * frameBytes < SHIFT_MIN_WINDOW_BYTES) return;

  // A window with signal: digital silence agrees at every shift.
  static const int32_t SIXTEENTHS[] = {8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  int64_t windowFrame = -1;
  int32_t windowBytes = 0;
  for (const int32_t sixteenth : SIXTEENTHS) {
    int64_t frame = totalFrames * sixteenth / 16 - windowFrames / 2;
    if (frame > totalFrames - windowFrames) frame = totalFrames - windowFrames;
    if (frame < 0) frame = 0;
    const auto want = static_cast<int32_t>(windowFrames * frameBytes);
    const int32_t got = PlatformSeek(sources[0], layouts[0].dataStart + frame * frameBytes)
                            ? PlatformRead(sources[0], WindowBuffer, want)
                            : 0;
    const int32_t whole = got - got % frameBytes;
    if (whole >= SHIFT_MIN_WINDOW_BYTES && HasSignal(WindowBuffer, whole, frameBytes)) {
      windowFrame = frame;
      windowBytes = whole;
      break;
    }
  }
  if (windowFrame < 0) return;

  const int32_t room = SHIFT_SEARCH_FRAMES * frameBytes;
  for (int32_t k = 1; k < sourceCount; ++k) {
    const int64_t windowStart = windowFrame * frameBytes;
    const auto lead = static_cast<int32_t>(windowStart < room ? windowStart : room);
    const int32_t got =
        PlatformSeek(sources[k], layouts[k].dataStart + windowStart - lead)
            ? PlatformRead(sources[k], SpanBuffer, lead + windowBytes + room)
            : 0;
    results[k] = FindShift(ShiftProbe{WindowBuffer, windowBytes, SpanBuffer, got, lead, frameBytes});
  }
}
